// Points the application's configuration file at a private temporary folder for one test,
// and the per-user key folder (XDG_CONFIG_HOME) with it, so tests never share or touch real files.
#pragma once

#include <optional>
#include <string>

#include "support/temp_dir.h"

// The user's own folders of the program (the trust store, autostart) go below `folder`: on
// Linux through XDG_CONFIG_HOME, on Windows in place of the application data folder.
void pointUserFolderAt(const std::string& folder);

class ScopedConfigFile {
  public:
    // Without content no configuration file exists; with it, the file holds exactly those bytes.
    explicit ScopedConfigFile(std::optional<std::string> content = std::nullopt);
    ~ScopedConfigFile();

    std::string path() const { return dir_.file("ovisto.cfg"); }
    std::string read() const;
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
};
