// The proxy bypass rules (net/proxy.h); where the system proxy comes from is each system's own
// (proxy_linux.cpp, proxy_windows.cpp).
#include "net/proxy.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "net/ascii_text.h"

namespace net {

namespace {

// A dotted-quad IPv4 address as inet_pton takes it: four decimal parts of 0 to 255, none with a
// leading zero, nothing else.
std::optional<std::uint32_t> parseIpv4(const std::string& text) {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        const std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            // Checked at each digit, so value never passes 2559 and can't overflow. A lone "0" is
            // taken, while "01" fails at its second digit.
            if (value > 255 || (i > start && text[start] == '0')) {
                return std::nullopt;
            }
            ++i;
        }
        address = (address << 8) | value;
        if (++parts < 4) {
            if (i >= text.size() || text[i] != '.') {
                return std::nullopt;
            }
            ++i;
        }
    }
    // Refuses anything after the fourth part, such as the last dot of "10.0.0.1.".
    if (i != text.size()) {
        return std::nullopt;
    }
    return address;
}

bool ipv4InRange(const std::string& host, const std::string& cidr) {
    const std::size_t slash = cidr.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    const auto address = parseIpv4(host);
    const auto network = parseIpv4(cidr.substr(0, slash));
    if (!address || !network) {
        return false;
    }
    char* end = nullptr;
    const long bits = std::strtol(cidr.c_str() + slash + 1, &end, 10);
    // Refuses a prefix without digits, with text after it, or outside 0 to 32.
    if (end == cidr.c_str() + slash + 1 || *end != '\0' || bits < 0 || bits > 32) {
        return false;
    }
    // Shifting 32 bits by 32 is undefined, so /0 gets its mask directly and matches every IPv4
    // address.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*address & mask) == (*network & mask);
}

}  // namespace

bool bypassesProxy(const std::string& hostIn, const std::string& bypass) {
    std::string host = lowerAscii(hostIn);
    // Brackets and final dots are removed so that "[::1]" compares as "::1" and "example.com." as
    // "example.com".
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
        // Moved on before any continue below, so the loop always advances.
        start = end + 1;
        if (entry.empty()) {
            continue;
        }
        if (entry == "*") {
            return true;
        }
        if (entry == "<local>") {
            // The colon test keeps IPv6 addresses, which may have no dot, from counting as local
            // names.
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
        // "[::1]:8080" becomes "::1". Without brackets, exactly one colon means host:port; several
        // mean a bare IPv6 address, which is kept whole.
        if (entry.size() > 2 && entry.front() == '[') {
            const std::size_t close = entry.find(']');
            entry = close == std::string::npos ? entry : entry.substr(1, close - 1);
        } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
            entry = entry.substr(0, entry.find(':'));  // a port in the entry is not compared
        }
        // "*.example.com", ".example.com" and "example.com" all end as the last form, so each
        // covers the domain itself and the names below it.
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

}  // namespace net
