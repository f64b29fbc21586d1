// The settings record and its configuration file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/file_io.h"

class Settings {
  public:
    Settings() = default;
    Settings(const Settings&) = default;
    Settings& operator=(const Settings&) = default;
    virtual ~Settings() = default;

    bool operator==(const Settings&) const = default;

    std::wstring host = L"localhost";
    std::int32_t port = 9786;
    std::wstring username = L"chief";
    std::wstring password;
    std::int32_t freq = 2;
    bool proxyIE = false;
    std::wstring proxy;
    std::wstring proxyuser;
    std::wstring proxypass;
    std::uint16_t hotkey = 593;            // 0x0251: Ctrl+Q
    std::uint16_t hotkey_switching = 594;  // 0x0252: Ctrl+R
    std::int32_t alpha = 100;
    bool maxSize = false;
    std::int32_t camera = 0;
    std::int32_t x = 100;
    std::int32_t y = 200;
    std::int32_t width = 330;
    std::int32_t height = 250;
    bool alwaystop = true;
    std::int32_t timeout = 15000;
    std::int32_t switching_time = 0;

    // A sealed password or proxy password that this run cannot open (another account's key,
    // a home not mounted yet) reads as empty; the sealed text itself is kept here, and saving
    // writes it back exactly as it was read for as long as its field stays empty, so the right
    // key still opens it later. A field given a value (typed in the dialog) is sealed anew.
    struct UnopenedSecrets {
        std::string password;
        std::string proxypass;
        bool operator==(const UnopenedSecrets&) const = default;
    } unopened;
};

// Full path of the configuration file of the running executable: "ovisto.cfg" beside it, or
// in the user's configuration folder where the executable's folder is not the user's to write
// and holds no such file (config_location.h). On Linux a wide string as fromFileName gives it;
// on Windows the system's own UTF-16 name.
std::wstring configFilePath();
// "ovisto.cfg" in the folder of `executablePath`: the path cut before its last separator ("/";
// on Windows "\" or "/"); a path without one is itself the folder.
std::wstring configFilePathBeside(const std::wstring& executablePath);

// Paths given to loadSettings and saveSettings reach the file system as settings/file_io.h
// takes them.
// Reads the file into `settings`; keys that do not occur keep their values. A file that
// cannot be opened leaves `settings` unchanged. Reports nothing.
void loadSettings(Settings& settings, const std::wstring& path);
// Writes the 21 lines. The file is replaced atomically where its folder takes a new file (on
// Linux: and its owner can be kept), else written in place; a failed replace leaves the old
// file whole (replaceFile).
SaveResult saveSettings(const Settings& settings, const std::wstring& path);
// The system's error a save of `path` would meet now, found without writing anything: the file may
// not be written, or there is none and its folder takes no new one. 0 when a save can go through
// (in place at worst); a full disk shows only when writing.
int settingsSaveRefusal(const std::wstring& path);

// The file's content without the file: what loadSettings reads from its bytes and the bytes
// saveSettings writes (secrets sealed, so two calls differ in those two lines).
void readSettingsText(Settings& settings, std::string_view bytes);
std::string settingsFileText(const Settings& settings);

// The longest line the reader takes, line end not counted.
inline constexpr std::size_t kMaxSettingsLine = 1023;
// Marks a string value stored as percent-encoded UTF-8, for what ISO 8859-1 cannot hold.
inline constexpr const char* kUtf8ValuePrefix = "utf8:";

// Decimal conversion: leading white space, optional sign, digits up to the first other
// character; 0 when there are none; clamped to the signed 32-bit range.
std::int32_t parseDecimal(const std::wstring& text);
std::int32_t parseDecimal(const std::string& text);
// Plain decimal: "-" for negatives, no "+", no leading zeros.
std::wstring formatDecimal(long long value);
