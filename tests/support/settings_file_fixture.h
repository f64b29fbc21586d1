// The configuration file's tests on both systems: a private file (and key folder) for every
// test, saved and loaded by the settings' own functions, and the saved file's lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/app_config.h"

// A UTF-8 path as the settings' functions take it.
std::wstring wide(const std::string& path);

// Every test gets a private key folder (XDG_CONFIG_HOME) and a private configuration file.
class SettingsFileTest : public ::testing::Test {
  protected:
    // Loaded from a file of exactly these bytes.
    Settings loadFrom(const std::string& bytes);
    // The file's bytes once saved.
    std::string saved(const Settings& settings);
    // Saved and loaded back.
    Settings roundTrip(const Settings& settings);

    ScopedConfigFile config;
};

// The file's lines without their CR LF; fails the test unless the last one ends with one.
std::vector<std::string> linesOf(const std::string& text);
