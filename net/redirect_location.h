// Where a redirect's Location leads: resolved against the URL of the response that carried
// it, as a browser would, and taken apart into what the next hop needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace net {

struct RedirectDestination {
    std::string scheme;  // lower case
    std::string host;    // an IPv6 literal without its brackets
    std::uint16_t port = 0;
    std::string target;  // path and query as resolved, not yet encoded for the wire
};

// `location` against scheme://host:port followed by `target` (both encoded for the wire
// first). Nothing when the result is no complete URL or its port is out of range.
std::optional<RedirectDestination> resolveRedirect(const std::string& scheme,
                                                   const std::string& host, std::uint16_t port,
                                                   const std::string& target,
                                                   const std::string& location);

}  // namespace net
