/*
 * Passes one test's configuration file through saveSettings and loadSettings, so that a test can
 * compare the bytes on disk as well as the settings that come back.
 */
#include "support/settings_file_fixture.h"

#include "settings/text_codec.h"
#include "support/temp_dir.h"

std::wstring wide(const std::string& path) {
    return fromUtf8(path);
}

Settings SettingsFileTest::loadFrom(const std::string& bytes) {
    writeFileBytes(config.path(), bytes);
    Settings settings;
    loadSettings(settings, wide(config.path()));
    return settings;
}

std::string SettingsFileTest::saved(const Settings& settings) {
    saveSettings(settings, wide(config.path()));
    return config.read();
}

Settings SettingsFileTest::roundTrip(const Settings& settings) {
    saveSettings(settings, wide(config.path()));
    Settings back;
    loadSettings(back, wide(config.path()));
    return back;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\r\nb\r\n" gives "a" and "b" and leaves start at 6, the size; text after the last CR LF is
    // not returned.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the file must end with CR LF";
    return lines;
}
