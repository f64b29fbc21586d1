// The user's proxy settings on Windows, as the settings' "LAN" connection holds them (the
// binary value DefaultConnectionSettings): a proxy with its bypass list is taken; automatic
// detection and a configuration script are not used. The value is put back afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy.h"

namespace {

const wchar_t* const kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The value's layout as of IE 7: version, a counter, the flags (1 direct, 2 a proxy, 4 a
// script, 8 detection), then the proxy, the bypass list and the script's URL, each a length
// and its bytes.
std::vector<BYTE> settings(DWORD flags, const std::string& proxy, const std::string& bypass,
                           const std::string& script) {
    std::vector<BYTE> bytes;
    const auto word = [&bytes](DWORD value) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
        }
    };
    const auto text = [&](const std::string& s) {
        word(static_cast<DWORD>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    };
    word(0x46);
    word(1);
    word(flags);
    text(proxy);
    text(bypass);
    text(script);
    bytes.resize(bytes.size() + 32, 0);
    return bytes;
}

class UserProxySettings : public ::testing::Test {
  protected:
    UserProxySettings() {
        RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &key_, nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr, nullptr,
                             &size) == ERROR_SUCCESS) {
            saved_.emplace(size);
            RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr, saved_->data(),
                             &size);
        }
    }
    ~UserProxySettings() override {
        if (saved_) {
            RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY, saved_->data(),
                           static_cast<DWORD>(saved_->size()));
        } else {
            RegDeleteValueW(key_, L"DefaultConnectionSettings");
        }
        RegCloseKey(key_);
    }
    void set(const std::vector<BYTE>& value) {
        ASSERT_EQ(RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY, value.data(),
                                 static_cast<DWORD>(value.size())),
                  ERROR_SUCCESS);
    }
    HKEY key_ = nullptr;
    std::optional<std::vector<BYTE>> saved_;
};

TEST_F(UserProxySettings, TakesTheProxyAndItsBypassListAndNothingAutomatic) {
    struct Case {
        const char* what;
        std::vector<BYTE> value;
        std::optional<net::ProxyConfig> expected;
    };
    const std::vector<Case> cases = {
        {"a proxy with a bypass list", settings(1 | 2, "proxy.lan:3128", "<local>;*.cams.lan", ""),
         net::ProxyConfig{L"proxy.lan:3128", L"<local>;*.cams.lan"}},
        {"a proxy for each scheme", settings(1 | 2, "http=a.lan:80;https=b.lan:443", "", ""),
         net::ProxyConfig{L"http=a.lan:80;https=b.lan:443", L""}},
        {"no proxy", settings(1, "", "", ""), std::nullopt},
        {"a configuration script only", settings(1 | 4, "", "", "http://wpad.lan/proxy.pac"),
         std::nullopt},
        {"detection only", settings(1 | 8, "", "", ""), std::nullopt},
    };
    for (const Case& c : cases) {
        set(c.value);
        const auto config = net::systemProxyConfig();
        ASSERT_EQ(config.has_value(), c.expected.has_value()) << c.what;
        if (config) {
            EXPECT_EQ(config->proxy, c.expected->proxy) << c.what;
            EXPECT_EQ(config->bypass, c.expected->bypass) << c.what;
        }
    }
}

}  // namespace
