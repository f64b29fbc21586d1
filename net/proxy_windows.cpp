// The current user's proxy settings (net/proxy.h): the proxy and its bypass list as the user set
// them; their automatic detection and configuration script are not used.
#include "net/proxy.h"

#include <windows.h>
#include <winhttp.h>

namespace net {

namespace {

// Takes a string WinHTTP handed over, which belongs to the caller.
std::wstring taken(LPWSTR text) {
    std::wstring out = text != nullptr ? std::wstring(text) : std::wstring();
    if (text != nullptr) {
        GlobalFree(text);
    }
    return out;
}

bool blank(const std::wstring& text) {
    return text.find_first_not_of(L" \t\r\n") == std::wstring::npos;
}

}  // namespace

std::optional<ProxyConfig> systemProxyConfig() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return std::nullopt;
    }
    taken(config.lpszAutoConfigUrl);
    ProxyConfig proxy{taken(config.lpszProxy), taken(config.lpszProxyBypass)};
    if (blank(proxy.proxy)) {
        return std::nullopt;
    }
    return proxy;
}

}  // namespace net
