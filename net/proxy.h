// The user's system proxy: on Linux what the desktop's environment names (http_proxy,
// no_proxy), on Windows the current user's proxy settings; and which hosts its bypass rules
// reach directly. No auto-detection, no PAC.
#pragma once

#include <optional>
#include <string>

namespace net {

// The user's system proxy as the system names it.
struct ProxyConfig {
    // "host:port" or "http://host:port"; on Windows also the per-scheme form
    // "http=host:port;https=host:port" of the user's settings.
    std::wstring proxy;
    // Linux: the no_proxy list, comma separated; Windows: the settings' bypass list, ';' or
    // white space between the entries.
    std::wstring bypass;
};

// The current user's system proxy: Linux from http_proxy/HTTP_PROXY and no_proxy/NO_PROXY,
// Windows from WinHttpGetIEProxyConfigForCurrentUser (its automatic detection and
// configuration script are not used); nothing when none is named.
std::optional<ProxyConfig> systemProxyConfig();

// Whether the no_proxy list `bypass` (UTF-8) sends `host` (UTF-8, IPv6 literals with or
// without brackets) past the proxy: "*" for every host; a name matches itself and every name
// below it ("example.com" and ".example.com" both cover "cam.example.com"); an IPv4 range in
// CIDR form; "<local>" for names without a dot. Separators: comma, semicolon, white space.
bool bypassesProxy(const std::string& host, const std::string& bypass);

}  // namespace net
