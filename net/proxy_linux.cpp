// The system proxy from the desktop's environment (net/proxy.h).
#include "net/proxy.h"

#include <cstdlib>

#include "net/ascii_text.h"
#include "settings/text_codec.h"

namespace net {

// Reads the proxy and its bypass list from the environment, trying each lower-case name first;
// without a proxy the bypass list is not looked at.
std::optional<ProxyConfig> systemProxyConfig() {
    auto variable = [](const char* lower, const char* upper) -> std::string {
        const char* value = std::getenv(lower);
        // Set but empty counts as unset, so the upper-case name gets its turn.
        if (value == nullptr || *value == '\0') {
            value = std::getenv(upper);
        }
        return value == nullptr ? std::string() : std::string(value);
    };
    const std::string proxy(trimView(variable("http_proxy", "HTTP_PROXY")));
    if (proxy.empty()) {
        return std::nullopt;
    }
    return ProxyConfig{fromUtf8(proxy), fromUtf8(variable("no_proxy", "NO_PROXY"))};
}

}  // namespace net
