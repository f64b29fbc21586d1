// The system proxy from the environment and the no_proxy matching (net/proxy.h).
#include "net/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "net/ascii_text.h"
#include "settings/text_codec.h"

namespace net {

namespace {

bool ipv4InRange(const std::string& host, const std::string& cidr) {
    const std::size_t slash = cidr.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    in_addr address{};
    in_addr network{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1 ||
        inet_pton(AF_INET, cidr.substr(0, slash).c_str(), &network) != 1) {
        return false;
    }
    char* end = nullptr;
    const long bits = std::strtol(cidr.c_str() + slash + 1, &end, 10);
    if (end == cidr.c_str() + slash + 1 || *end != '\0' || bits < 0 || bits > 32) {
        return false;
    }
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (ntohl(address.s_addr) & mask) == (ntohl(network.s_addr) & mask);
}

}  // namespace

bool bypassesProxy(const std::string& hostIn, const std::string& bypass) {
    std::string host = lowerAscii(hostIn);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    std::size_t start = 0;
    while (start < bypass.size()) {
        std::size_t end = bypass.find_first_of(",; \t", start);
        if (end == std::string::npos) {
            end = bypass.size();
        }
        std::string entry = lowerAscii(bypass.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) {
            continue;
        }
        if (entry == "*") {
            return true;
        }
        if (entry == "<local>") {
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) {
                return true;
            }
            continue;
        }
        if (entry.find('/') != std::string::npos) {
            if (ipv4InRange(host, entry)) {
                return true;
            }
            continue;
        }
        if (entry.size() > 2 && entry.front() == '[') {
            const std::size_t close = entry.find(']');
            entry = close == std::string::npos ? entry : entry.substr(1, close - 1);
        } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
            entry = entry.substr(0, entry.find(':'));  // a port in the entry is not compared
        }
        if (entry.rfind("*.", 0) == 0) {
            entry.erase(0, 1);
        }
        if (!entry.empty() && entry.front() == '.') {
            entry.erase(0, 1);
        }
        if (host == entry ||
            (host.size() > entry.size() &&
             host.compare(host.size() - entry.size(), std::string::npos, entry) == 0 &&
             host[host.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

std::optional<ProxyConfig> systemProxyConfig() {
    auto variable = [](const char* lower, const char* upper) -> std::string {
        const char* value = std::getenv(lower);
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
