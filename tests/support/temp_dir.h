// A temporary folder removed with everything in it when the object goes.
#pragma once

#include <string>
#include <vector>

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Removes the folders of every TempDir still alive. Test processes end with _Exit, which runs
// no destructors, so whatever a test left alive (a static, an object handed to code that
// outlives the test, a child that ends directly) is removed here just before that.
void removeRemainingTempDirs();

// A new, empty folder of the tests' own in the system's temporary folder ("ovisto-test-" and a
// random part); empty when none can be made. temp_dir_linux.cpp, temp_dir_windows.cpp.
std::string makeTempFolder();

// Paths are the file system's bytes on Linux and UTF-8 on Windows.
std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
// The names of what `folder` holds, sorted, in the same form as the paths.
std::vector<std::string> folderEntries(const std::string& folder);
