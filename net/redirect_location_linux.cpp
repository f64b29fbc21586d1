// Resolving a redirect's Location with libcurl's URL parser (net/redirect_location.h).
#include "net/redirect_location.h"

#include <curl/curl.h>

#include <cstdlib>

#include "net/ascii_text.h"
#include "net/request_target.h"
#include "net/server_host.h"

namespace net {

// Leaves the resolving to libcurl: the current URL is set on a handle, then the Location on the
// same handle, which resolves it against what it already holds. The parts are read out as strings
// of their own, copied into the result and freed together with the handle before the outcome is
// judged, so both results leave through the same clean-up.
std::optional<RedirectDestination> resolveRedirect(const std::string& scheme,
                                                   const std::string& host, std::uint16_t port,
                                                   const std::string& target,
                                                   const std::string& location) {
    CURLU* base = curl_url();
    if (base == nullptr) {
        return std::nullopt;
    }
    const std::string current = scheme + "://" + authority(host, port) +
                                (target.empty() || target.front() != '/' ? "/" : "");
    const std::string baseUrl = current + encodeTargetBytes(target);
    CURLUcode uc = curl_url_set(base, CURLUPART_URL, baseUrl.c_str(), 0);
    if (uc != CURLUE_OK) {
        // When the full URL is rejected, the base without the target still serves a Location that
        // is absolute or begins with a slash.
        uc = curl_url_set(base, CURLUPART_URL, current.c_str(), 0);
    }
    const std::string encodedLocation = encodeTargetBytes(location);
    if (uc == CURLUE_OK) {
        uc = curl_url_set(base, CURLUPART_URL, encodedLocation.c_str(), 0);
    }
    char* newScheme = nullptr;
    char* newHost = nullptr;
    char* newPort = nullptr;
    char* path = nullptr;
    char* query = nullptr;
    if (uc == CURLUE_OK) {
        curl_url_get(base, CURLUPART_SCHEME, &newScheme, 0);
        curl_url_get(base, CURLUPART_HOST, &newHost, 0);
        // Asks for the scheme's own port when the URL names none, such as "443" for https;
        // otherwise newPort would stay null and the result would count as incomplete.
        curl_url_get(base, CURLUPART_PORT, &newPort, CURLU_DEFAULT_PORT);
        curl_url_get(base, CURLUPART_PATH, &path, 0);
        curl_url_get(base, CURLUPART_QUERY, &query, 0);
    }
    const bool complete =
        newScheme != nullptr && newHost != nullptr && newPort != nullptr && path != nullptr;
    RedirectDestination next;
    long nextPort = 0;
    if (complete) {
        next.scheme = lowerAscii(newScheme);
        next.host = newHost;
        if (next.host.size() > 2 && next.host.front() == '[' && next.host.back() == ']') {
            next.host = next.host.substr(1, next.host.size() - 2);
        }
        nextPort = std::strtol(newPort, nullptr, 10);
        next.target = path;
        if (query != nullptr) {
            next.target += "?" + std::string(query);
        }
    }
    curl_free(newScheme);
    curl_free(newHost);
    curl_free(newPort);
    curl_free(path);
    curl_free(query);
    curl_url_cleanup(base);
    // The range is checked on the long, before the cast: 65536 would wrap to port 0.
    if (uc != CURLUE_OK || !complete || nextPort <= 0 || nextPort > 65535) {
        return std::nullopt;
    }
    next.port = static_cast<std::uint16_t>(nextPort);
    return next;
}

}  // namespace net
