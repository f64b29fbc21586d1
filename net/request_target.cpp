// Request-target encoding (net/request_target.h).
#include "net/request_target.h"

#include "settings/text_codec.h"

namespace net {

// Encodes byte by byte, so a character of several UTF-8 bytes becomes as many triplets: C3 A9
// gives "%C3%A9".
std::string encodeTargetBytes(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    // Unsigned, since a negative char would index outside the hex digits.
    for (unsigned char c : bytes) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string encodeRequestTarget(const std::wstring& target) {
    return encodeTargetBytes(toUtf8(target));
}

}  // namespace net
