// Resolving a redirect's Location as RFC 3986 resolves a reference against its base URL
// (net/redirect_location.h).
#include "net/redirect_location.h"

#include <cstdlib>

#include "net/ascii_text.h"
#include "net/request_target.h"
#include "net/server_host.h"

namespace net {

namespace {

// Splits the current URL and the Location into parts, fills what the Location lacks from the
// current URL, and only then takes the authority apart into host and port. The optional parts tell
// a missing part from an empty one: a Location of "?" has an empty query that replaces the current
// one, while an empty Location has none and inherits it. A result without scheme, authority, host
// or usable port is given up as a whole.
struct Reference {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
};

bool schemeCharacter(char c, bool first) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// Splits a URL reference into its parts (RFC 3986, appendix B); the fragment is left out.
Reference split(std::string_view text) {
    Reference r;
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        text = text.substr(0, hash);
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon && scheme; ++i) {
            scheme = schemeCharacter(text[i], i == 0);
        }
        // Without a slash or question mark the search gives npos, which is greater than any colon
        // position, so the scheme stands. "cam:8080/x" therefore reads as scheme "cam" with path
        // "8080/x"; having no authority, it is refused later by resolveRedirect.
        if (scheme && text.find_first_of("/?") > colon) {
            r.scheme = lowerAscii(text.substr(0, colon));
            text.remove_prefix(colon + 1);
        }
    }
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        const std::size_t end = text.find_first_of("/?");
        r.authority = std::string(text.substr(0, end));
        // remove_prefix must not go beyond the view's end, so npos is turned into the whole
        // length.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    const std::size_t question = text.find('?');
    r.path = std::string(text.substr(0, question));
    if (question != std::string_view::npos) {
        r.query = std::string(text.substr(question + 1));
    }
    return r;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string input) {
    std::string output;
    // Every round shortens the input, so the loop ends. For "/a/b/../c", "/a" and "/b" move to the
    // output, "/../c" becomes "/c" and takes "/b" back off, and the result is "/a/c".
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            input = input == "/.." ? "/" : input.substr(3);
            const std::size_t slash = output.rfind('/');
            // With nothing left to take back, the output stays empty, so "/../x" ends as "/x" and
            // cannot climb above the root.
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // Searching from 1 keeps the leading slash with its segment; from 0 it would find that
            // same slash, erase nothing and loop for ever.
            const std::size_t next = input.find('/', 1);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

// RFC 3986, 5.2.3.
std::string merge(const Reference& base, const std::string& path) {
    if (base.authority && base.path.empty()) {
        return "/" + path;
    }
    const std::size_t slash = base.path.rfind('/');
    // Keeps the base path through its last slash: "/live/cam" with "next" gives "/live/next".
    return (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + path;
}

// A scheme not listed has no default, so resolveRedirect takes it only with an explicit port.
std::optional<std::uint16_t> defaultPort(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    if (scheme == "ftps") {
        return 990;
    }
    return std::nullopt;
}

}  // namespace

std::optional<RedirectDestination> resolveRedirect(const std::string& scheme,
                                                   const std::string& host, std::uint16_t port,
                                                   const std::string& target,
                                                   const std::string& location) {
    // The added slash keeps a target such as "live" from running into the port number.
    const std::string current = scheme + "://" + authority(host, port) +
                                (target.empty() || target.front() != '/' ? "/" : "");
    const Reference base = split(current + encodeTargetBytes(target));
    const Reference reference = split(encodeTargetBytes(location));

    // RFC 3986, 5.2.2.
    Reference resolved;
    if (reference.scheme) {
        resolved = reference;
        resolved.path = removeDotSegments(reference.path);
    } else {
        resolved.scheme = base.scheme;
        if (reference.authority) {
            resolved.authority = reference.authority;
            resolved.path = removeDotSegments(reference.path);
            resolved.query = reference.query;
        } else {
            resolved.authority = base.authority;
            // A Location such as "?n=2" keeps the current path and changes the query alone.
            if (reference.path.empty()) {
                resolved.path = base.path;
                resolved.query = reference.query ? reference.query : base.query;
            } else {
                resolved.path = removeDotSegments(
                    reference.path.front() == '/' ? reference.path : merge(base, reference.path));
                resolved.query = reference.query;
            }
        }
    }
    if (!resolved.scheme || !resolved.authority) {
        return std::nullopt;
    }

    // The authority: user information is no part of the host; an IPv6 literal goes without its
    // brackets.
    std::string_view rest(*resolved.authority);
    // User information may hold a colon itself, so it has to go before the port is looked for:
    // "user:pw@cam:81" leaves "cam:81".
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    RedirectDestination next;
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        next.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        // After the closing bracket only a port may follow; "[::1]8080" is refused.
        if (!rest.empty() && rest.front() != ':') {
            return std::nullopt;
        }
        portText = rest.empty() ? std::string_view() : rest.substr(1);
    } else {
        const std::size_t colon = rest.find(':');
        next.host = std::string(rest.substr(0, colon));
        portText = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (next.host.empty()) {
        return std::nullopt;
    }
    next.scheme = *resolved.scheme;
    // A colon with nothing after it, as in "cam:", counts as no port given.
    if (portText.empty()) {
        const auto standard = defaultPort(next.scheme);
        if (!standard) {
            return std::nullopt;
        }
        next.port = *standard;
    } else {
        // Five digits at most keep strtol far from overflow; "99999" passes here and fails the
        // range check below.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const long value = std::strtol(std::string(portText).c_str(), nullptr, 10);
        if (value <= 0 || value > 65535) {
            return std::nullopt;
        }
        next.port = static_cast<std::uint16_t>(value);
    }
    next.target = resolved.path.empty() ? "/" : resolved.path;
    if (resolved.query) {
        next.target += "?" + *resolved.query;
    }
    return next;
}

}  // namespace net
