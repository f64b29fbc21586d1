// The user's system proxy: what the desktop's environment names (http_proxy, no_proxy), and
// which hosts its no_proxy rules reach directly. No auto-detection, no PAC.
#pragma once

#include <optional>
#include <string>

namespace net {

// The user's system proxy as the desktop's environment names it.
struct ProxyConfig {
    std::wstring proxy;   // "host:port" or "http://host:port"
    std::wstring bypass;  // no_proxy list, comma separated
};

// The current user's system proxy from http_proxy/HTTP_PROXY and no_proxy/NO_PROXY;
// nothing when none is named.
std::optional<ProxyConfig> systemProxyConfig();

// Whether the no_proxy list `bypass` (UTF-8) sends `host` (UTF-8, IPv6 literals with or
// without brackets) past the proxy: "*" for every host; a name matches itself and every name
// below it ("example.com" and ".example.com" both cover "cam.example.com"); an IPv4 range in
// CIDR form; "<local>" for names without a dot. Separators: comma, semicolon, white space.
bool bypassesProxy(const std::string& host, const std::string& bypass);

}  // namespace net
