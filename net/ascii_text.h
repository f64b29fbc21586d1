// ASCII helpers for protocol text (header names and values, proxy lists): case folding and
// trimming of white space. Bytes outside ASCII pass through unchanged.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace net {

inline std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// `text` without leading and trailing spaces, tabs, CRs and LFs.
inline std::string_view trimView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace net
