// The configuration file: how its lines are read, the exact bytes written, what survives a
// write and a read, sealed passwords, and a save that never leaves a broken file behind. The
// same on every system; what only one system has is in settings_file_linux_test.cpp and
// settings_file_windows_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/sealed_secret.h"
#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/app_config.h"
#include "support/settings_file_fixture.h"
#include "support/temp_dir.h"

namespace {

TEST(DecimalTest, ParsesLikeTheDialogAndTheFileExpect) {
    struct Case {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"-5", -5},
        {"+7", 7},
        {" \t\r\n42", 42},
        {"-", 0},
        {"+-3", 0},
        {"1 2", 1},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999999", INT32_MIN},
        {"4294967297", INT32_MAX},  // not wrapped modulo 2^32
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDecimal(std::string(c.text)), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(parseDecimal(fromUtf8(c.text)), c.expected) << '"' << c.text << "\" (wide)";
    }
    // Only ASCII digits count: a full-width digit is not one.
    EXPECT_EQ(parseDecimal(std::wstring(L"4\uFF15")), 4);
}

TEST(DecimalTest, FormatsPlainDecimal) {
    struct Case {
        long long value;
        const wchar_t* expected;
    } cases[] = {
        {0, L"0"},
        {7, L"7"},
        {-5, L"-5"},
        {65535, L"65535"},
        {INT32_MIN, L"-2147483648"},
        {LLONG_MAX, L"9223372036854775807"},
        {LLONG_MIN, L"-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDecimal(c.value), c.expected) << c.value;
    }
}

TEST_F(SettingsFileTest, LeavesTheFieldsAloneWithoutAReadableFile) {
    Settings changed;
    changed.host = L"camera-server";
    changed.port = 1;
    changed.alwaystop = false;
    const Settings before = changed;
    loadSettings(changed, wide(config.path()));  // no file
    EXPECT_EQ(changed, before);
    loadSettings(changed, wide(config.dir().path()));  // a folder, not a file
    EXPECT_EQ(changed, before);

    for (const char* text : {"", "Host x\r\nPORT 1\r\ndebug 1\r\nnothing\r\n \tport 5\r\n"}) {
        EXPECT_EQ(loadFrom(text), Settings()) << text;
    }
}

TEST_F(SettingsFileTest, ReadsEachLineByItsRules) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(Settings&)> expect;  // applied to the defaults
    } cases[] = {
        {"letters give 0", "port abc\r\n", [](Settings& s) { s.port = 0; }},
        {"digits then letters", "port 12abc\r\n", [](Settings& s) { s.port = 12; }},
        {"minus", "port -5\r\n", [](Settings& s) { s.port = -5; }},
        {"clamped", "port 99999999999\r\n", [](Settings& s) { s.port = INT32_MAX; }},
        {"hotkey wraps", "hotkey 65536\r\n", [](Settings& s) { s.hotkey = 0; }},
        {"hotkey -1", "hotkey_switching -1\r\n", [](Settings& s) { s.hotkey_switching = 65535; }},
        {"ON is not on", "alwaystop ON\r\n", [](Settings& s) { s.alwaystop = false; }},
        {"On, 1, true, empty",
         "maxSize on\r\nproxyIE on\r\nmaxSize On\r\nproxyIE 1\r\nalwaystop true\r\n",
         [](Settings& s) { s.alwaystop = false; }},
        {"on with trailing blanks", "maxSize on  \t\r\n", [](Settings& s) { s.maxSize = true; }},
        {"empty flag value", "alwaystop \r\n", [](Settings& s) { s.alwaystop = false; }},
        {"key alone", "host\r\n", [](Settings&) {}},
        {"key and one space", "host \r\n", [](Settings& s) { s.host = L""; }},
        {"blanks around a value", "host\t  two words  \r\n",
         [](Settings& s) { s.host = L"two words"; }},
        {"inner tab kept", "username a\tb\t\r\n", [](Settings& s) { s.username = L"a\tb"; }},
        {"key case", "Host x\r\nFREQ 9\r\n", [](Settings&) {}},
        {"leading blank", " freq 9\r\n\tfreq 8\r\n", [](Settings&) {}},
        {"debug", "debug 5\r\n", [](Settings&) {}},
        {"last one wins", "freq 3\r\nfreq 4\r\n", [](Settings& s) { s.freq = 4; }},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "freq 9\r\nport 1\r\n",
         [](Settings& s) { s.port = 1; }},
        {"0x1A ends the file", "freq 5\r\n\x1Aport 1\r\n", [](Settings& s) { s.freq = 5; }},
        {"0x1A mid-line",
         "freq 5\x1A"
         "7\r\nport 1\r\n",
         [](Settings& s) { s.freq = 5; }},
        {"lone LF", "freq 5\nport 6\n", [](Settings& s) { s.freq = 5, s.port = 6; }},
        {"no final line end", "freq 5\r\nport 6", [](Settings& s) { s.freq = 5, s.port = 6; }},
        {"lone CR ends nothing", "port 5\rfreq 6\r\n", [](Settings& s) { s.port = 5; }},
        {"inner CR kept", "username a\rb\r\r\n", [](Settings& s) { s.username = L"a\rb"; }},
        {"Latin-1 bytes", "host caf\xE9\r\n", [](Settings& s) { s.host = L"caf\u00E9"; }},
        {"NUL kept", std::string("username a\0b\r\n", 14),
         [](Settings& s) { s.username = std::wstring(L"a\0b", 3); }},
        {"plain secrets of older files", "password hunter2\r\nproxypass  p w \r\n",
         [](Settings& s) { s.password = L"hunter2", s.proxypass = L"p w"; }},
        {"every field",
         "switching_time 30000\r\ntimeout 0\r\nalwaystop off\r\nhotkey_switching 1\r\n"
         "hotkey 2\r\nheight 3\r\nwidth 4\r\ny -5\r\nx -6\r\ncamera 7\r\nmaxSize on\r\n"
         "alpha 50\r\nproxypass pp\r\nproxyuser pu\r\nproxy px\r\nproxyIE on\r\nfreq 10\r\n"
         "password pw\r\nusername un\r\nport 80\r\nhost h\r\n",
         [](Settings& s) {
             s.switching_time = 30000, s.timeout = 0, s.alwaystop = false;
             s.hotkey_switching = 1, s.hotkey = 2, s.height = 3, s.width = 4, s.y = -5, s.x = -6;
             s.camera = 7, s.maxSize = true, s.alpha = 50, s.proxypass = L"pp";
             s.proxyuser = L"pu", s.proxy = L"px", s.proxyIE = true, s.freq = 10;
             s.password = L"pw", s.username = L"un", s.port = 80, s.host = L"h";
         }},
    };
    for (const auto& c : cases) {
        Settings expected;
        c.expect(expected);
        EXPECT_EQ(loadFrom(c.text), expected) << c.name;
        Settings fromText;
        readSettingsText(fromText, c.text);
        EXPECT_EQ(fromText, expected) << c.name << " (from text)";
    }
}

TEST_F(SettingsFileTest, TakesTheFirst1023CharactersOfALongLineAndDropsTheRest) {
    // The part beyond the limit would read as a line of its own ("freq 9") if it were kept.
    const std::string longValue(1023 - 5, 'a');
    const std::string text = "host " + longValue + "freq 9\r\nport 7\r\n" + "username " +
                             std::string(1023 - 9, 'b') + "\r\nfreq 3\r\n";
    Settings expected;
    expected.host = fromLatin1(longValue);
    expected.port = 7;
    expected.username = std::wstring(1023 - 9, L'b');  // exactly the limit: whole
    expected.freq = 3;
    EXPECT_EQ(loadFrom(text), expected);
}

TEST_F(SettingsFileTest, ReadsLinesThatCrossTheReaderBuffer) {
    // The file is read in pieces of a few kilobytes; the lines after the padding land across a
    // piece boundary at each of their bytes in turn, the CR LF included.
    for (std::size_t pad = 4080; pad <= 4100; ++pad) {
        const std::string text =
            "note " + std::string(pad - 7, 'x') + "\r\nport 4321\r\nfreq 7\r\n";
        const Settings loaded = loadFrom(text);
        EXPECT_EQ(loaded.port, 4321) << pad;
        EXPECT_EQ(loaded.freq, 7) << pad;
    }
}

TEST_F(SettingsFileTest, WritesTheDefaultsAsExactly21Lines) {
    const std::string expected =
        "host localhost\r\n"
        "port 9786\r\n"
        "username chief\r\n"
        "password \r\n"
        "freq 2\r\n"
        "proxyIE off\r\n"
        "proxy \r\n"
        "proxyuser \r\n"
        "proxypass \r\n"
        "alpha 100\r\n"
        "maxSize off\r\n"
        "camera 0\r\n"
        "x 100\r\n"
        "y 200\r\n"
        "width 330\r\n"
        "height 250\r\n"
        "hotkey 593\r\n"
        "hotkey_switching 594\r\n"
        "alwaystop on\r\n"
        "timeout 15000\r\n"
        "switching_time 0\r\n";
    // Exactly these bytes on every system: CR LF written as they are, never translated.
    EXPECT_EQ(saved(Settings()), expected);
}

TEST_F(SettingsFileTest, WritesBackWhatItReadInItsOwnForm) {
    Settings loaded =
        loadFrom("debug 1\r\nhotkey -1\r\nport +0080\r\nalwaystop yes\r\nhost  spaced out \r\n");
    const std::vector<std::string> lines = linesOf(saved(loaded));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "host spaced out");
    EXPECT_EQ(lines[1], "port 80");
    EXPECT_EQ(lines[16], "hotkey 65535");
    EXPECT_EQ(lines[18], "alwaystop off");
    for (const auto& line : lines) {
        EXPECT_FALSE(line.starts_with("debug")) << line;
    }
}

TEST_F(SettingsFileTest, ComesBackEqualAfterAWriteAndARead) {
    Settings latin1;
    latin1.host = L"caf\u00E9.example";
    latin1.port = -1;
    latin1.username = L"\u00FFuser name";
    latin1.password = L"pass word";
    latin1.freq = 0;
    latin1.proxyIE = true;
    latin1.proxy = L"proxy:3128";
    latin1.proxyuser = L"pu\tx";
    latin1.proxypass = L"\u00E9t\u00E9";
    latin1.hotkey = 65535;
    latin1.hotkey_switching = 0;
    latin1.alpha = INT32_MIN;
    latin1.maxSize = true;
    latin1.camera = 12;
    latin1.x = -1920;
    latin1.y = INT32_MAX;
    latin1.width = 1;
    latin1.height = 0;
    latin1.alwaystop = false;
    latin1.timeout = 0;
    latin1.switching_time = 5000;

    Settings wideText = latin1;
    wideText.host = L"\u043A\u0430\u043C\u0435\u0440\u044B.\u0440\u0444";
    wideText.username = L"\u0412\u0430\u0441\u044F \U0001F600";
    wideText.password = L"\u043F\u0430\u0440\u043E\u043B\u044C";
    wideText.proxy = L" 100% \u2014 edge blanks kept ";
    wideText.proxyuser = L"utf8:looks marked";  // a plain value that starts like the mark

    Settings breaks = latin1;
    breaks.host = L"a\nport 1";  // would otherwise split into a line of its own
    breaks.proxyuser = L"x\r\nhost evil";
    breaks.username = std::wstring(
        L"eof\x1A"
        L"after");
    breaks.proxypass = L"two\nlines";

    struct Case {
        const char* name;
        Settings settings;
    } cases[] = {{"defaults", Settings()},
                 {"Latin-1", latin1},
                 {"above U+00FF", wideText},
                 {"line breaks", breaks}};
    for (const auto& c : cases) {
        const Settings back = roundTrip(c.settings);
        EXPECT_EQ(back, c.settings) << c.name;
        EXPECT_EQ(linesOf(config.read()).size(), 21u) << c.name;
    }
}

TEST_F(SettingsFileTest, StoresWhatLatin1CannotHoldAsMarkedUtf8) {
    Settings settings;
    settings.host = L"\u043A\u0430\u043C.\u0440\u0444";
    settings.username = L"caf\u00E9";  // Latin-1: stays as it is
    settings.proxy = L"a b\u2014%";
    const std::vector<std::string> lines = linesOf(saved(settings));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "host utf8:%D0%BA%D0%B0%D0%BC.%D1%80%D1%84");
    EXPECT_EQ(lines[2], "username caf\xE9");
    EXPECT_EQ(lines[6], "proxy utf8:a%20b%E2%80%94%25");
}

TEST_F(SettingsFileTest, ReadsOnlyTheExactMarkedFormAsUtf8) {
    // A file from before the mark existed may hold a value that starts the same way; unless
    // it is exactly what the writer makes, it stays verbatim.
    struct Case {
        const char* value;
        std::wstring expected;
    } cases[] = {
        {"utf8:%D0%9A", L"\u041A"},
        {"utf8:utf8:x", L"utf8:x"},
        {"utf8:a%0Ab", L"a\nb"},
        {"utf8:abc", L"utf8:abc"},              // nothing in it needs the mark
        {"utf8:%d0%9a", L"utf8:%d0%9a"},        // not the writer's case of hex
        {"utf8:%D0%9A x", L"utf8:%D0%9A x"},    // a raw space the writer escapes
        {"utf8:%D0", L"utf8:%D0"},              // not UTF-8
        {"utf8:%ZZ%D0%9A", L"utf8:%ZZ%D0%9A"},  // not an escape
        {"utf8:%D0%9", L"utf8:%D0%9"},          // cut short
        {"utf8:", L"utf8:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loadFrom(std::string("proxy ") + c.value + "\r\n").proxy, c.expected) << c.value;
    }
}

// The mark the other system seals under: a value with it was sealed elsewhere.
std::string foreignPrefix() {
    return sealedPrefix() == std::string(kSecretboxPrefix) ? kDpapiPrefix : kSecretboxPrefix;
}

TEST_F(SettingsFileTest, SealsPasswordsAndReadsThemBack) {
    Settings settings;
    settings.password = L"hunter2-\u00E9";
    settings.proxypass = L"pr0xy";
    const std::string file = saved(settings);
    const std::vector<std::string> lines = linesOf(file);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_TRUE(lines[3].starts_with(std::string("password ") + sealedPrefix())) << lines[3];
    EXPECT_TRUE(lines[8].starts_with(std::string("proxypass ") + sealedPrefix())) << lines[8];
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    EXPECT_EQ(file.find("pr0xy"), std::string::npos);

    Settings back;
    loadSettings(back, wide(config.path()));
    EXPECT_EQ(back, settings);

    // The same secrets sealed again look different.
    EXPECT_NE(linesOf(saved(settings))[3], lines[3]);
}

TEST_F(SettingsFileTest, ReadsADamagedSealedValueAsEmpty) {
    Settings settings;
    settings.password = L"secret";
    const std::string sealedLine = linesOf(saved(settings))[3];
    const std::string value = sealedLine.substr(std::string("password ").size());
    // Near the end, where both systems' forms carry what the seal is checked by.
    std::string flipped = value;
    const std::size_t at = flipped.size() - 6;
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    const std::string prefix = sealedPrefix();
    for (const std::string& bad : {flipped, value.substr(0, value.size() - 4), prefix,
                                   prefix + "!!!!", prefix + "AAAA", foreignPrefix() + "AAAA"}) {
        EXPECT_EQ(loadFrom("password " + bad + "\r\n").password, L"") << bad;
    }
    EXPECT_EQ(loadFrom("password " + value + "\r\n").password, L"secret");
}

// A run that cannot open a sealed value (another account or key, a file brought from the other
// system, a damaged value) must not lose it: the file keeps the sealed text until the field is
// set anew.
TEST_F(SettingsFileTest, WritesBackASealedValueItCannotOpenExactlyAsRead) {
    const std::string foreign = foreignPrefix() + "AQIDBAUGBwgJCgsMDQ4PEA==";
    const std::string damaged = std::string(sealedPrefix()) + "AAAA";
    Settings elsewhere =
        loadFrom("password " + foreign + "\r\nproxypass " + damaged + "\r\nport 1\r\n");
    EXPECT_EQ(elsewhere.password, L"");
    EXPECT_EQ(elsewhere.proxypass, L"");
    elsewhere.port = 1234;  // a save for some other reason, such as the window moved
    const std::vector<std::string> lines = linesOf(saved(elsewhere));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[1], "port 1234");
    EXPECT_EQ(lines[3], "password " + foreign);
    EXPECT_EQ(lines[8], "proxypass " + damaged);

    // A field set anew replaces what was kept; the other one stays.
    elsewhere.password = L"typed-anew";
    const std::vector<std::string> replaced = linesOf(saved(elsewhere));
    EXPECT_TRUE(replaced[3].starts_with(std::string("password ") + sealedPrefix())) << replaced[3];
    EXPECT_EQ(replaced[8], "proxypass " + damaged);
    Settings reopened;
    loadSettings(reopened, wide(config.path()));
    EXPECT_EQ(reopened.password, L"typed-anew");
    EXPECT_EQ(reopened.unopened.proxypass, damaged);
}

// ---- the save that replaces the file ----

// The code the hook fails with; whatever it is, it is what the save reports.
constexpr int kHookError = 28;

struct WriteHook {
    static inline int calls = 0;
    static inline int failAt = 0;

    explicit WriteHook(int failAtCall) {
        calls = 0;
        failAt = failAtCall;
        settings::writeFunction = [](settings::FileHandle file, const void* data, std::size_t size,
                                     int& error) -> std::ptrdiff_t {
            ++calls;
            if (calls >= failAt) {
                error = kHookError;
                return -1;
            }
            // Short writes, so that failing at a later call fails part-way through the file.
            return settings::systemWrite(file, data, size < 16 ? size : 16, error);
        };
    }
    ~WriteHook() { settings::writeFunction = &settings::systemWrite; }
};

TEST(SaveSettingsTest, AFailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.file("ovisto.cfg");
    const std::string old = "host old-server\r\nport 1234\r\ndebug 1\r\n";
    for (int failAt : {1, 2, 5}) {
        writeFileBytes(path, old);
        Settings changed;
        changed.host = L"new-server";
        {
            WriteHook hook(failAt);
            EXPECT_EQ(saveSettings(changed, wide(path)), (SaveResult{kHookError, false}))
                << "failing at write " << failAt;
            EXPECT_EQ(WriteHook::calls, failAt) << "the write stops at the failure";
        }
        EXPECT_EQ(readFileBytes(path), old) << "failing at write " << failAt;
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"ovisto.cfg"})
            << "no temporary file is left behind";
    }
    // Without the hook the same save goes through.
    Settings changed;
    changed.host = L"new-server";
    EXPECT_EQ(saveSettings(changed, wide(path)), SaveResult{});
    EXPECT_TRUE(readFileBytes(path).starts_with("host new-server\r\n"));
}

TEST(SaveSettingsTest, WritesNothingWhereNoFileCanBe) {
    TempDir dir;
    EXPECT_FALSE(saveSettings(Settings(), wide(dir.file("missing/ovisto.cfg"))).saved());
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    std::filesystem::create_directory(dir.file("a-folder.cfg"));
    EXPECT_FALSE(saveSettings(Settings(), wide(dir.file("a-folder.cfg"))).saved());
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a-folder.cfg")));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a-folder.cfg"});
}

}  // namespace
