/*
 * Takes the host setting apart and puts host and port together again, for URLs as well as for the
 * key of a server; the key is the authority of the lower-cased host, so spellings differing only
 * in ASCII case share one.
 */
#include "net/server_host.h"

#include <string_view>

#include "net/ascii_text.h"
#include "settings/text_codec.h"

namespace net {

namespace {

constexpr std::string_view kTlsScheme = "https://";

}  // namespace

ServerHost splitServerHost(const std::wstring& setting) {
    std::string text = toUtf8(setting);
    ServerHost result;
    // Only a lower-cased copy of the front is compared; the host keeps its spelling.
    if (text.size() >= kTlsScheme.size() &&
        lowerAscii(std::string_view(text).substr(0, kTlsScheme.size())) == kTlsScheme) {
        result.tls = true;
        text.erase(0, kTlsScheme.size());
    }
    result.host = std::move(text);
    return result;
}

bool plainHost(const std::string& host) {
    if (host.empty()) {
        return false;
    }
    for (unsigned char c : host) {
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' ||
            c == '%') {
            return false;
        }
    }
    return true;
}

std::string authority(const std::string& host, std::uint16_t port) {
    std::string h = host;
    // A colon marks an IPv6 literal: "::1" and 80 give "[::1]:80".
    if (h.find(':') != std::string::npos && h.front() != '[') {
        h = "[" + h + "]";
    }
    return h + ":" + std::to_string(port);
}

std::string serverKey(const std::string& host, std::uint16_t port) {
    return authority(lowerAscii(host), port);
}

}  // namespace net
