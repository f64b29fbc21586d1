// Where a redirect's Location leads, resolved against the URL of the response that carried it:
// the same table for both systems' resolvers (libcurl's URL parser on Linux, our own on
// Windows).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/redirect_location.h"

namespace {

// The parts of the address to request next, as the resolver must return them: the port is filled
// in even when the URL names none, and the target is the path and query already percent-encoded.
struct Expected {
    std::string scheme;
    std::string host;
    std::uint16_t port;
    std::string target;
};

// An empty `next` means the resolver must refuse the location and give no address.
struct Case {
    const char* what;
    std::string baseTarget;  // on http://cam.example:8080
    std::string location;
    std::optional<Expected> next;
};

TEST(RedirectLocation, ResolvesAgainstTheResponsesUrlAsABrowserWould) {
    // A relative name replaces what follows the last slash of the base path, so "b" against
    // "/relative/a" gives "/relative/b". In that row Ж becomes its two UTF-8 bytes, %D0%96, and
    // the space %20. For "../up/./x" against "/a/b/c" the start is "/a/b/", ".." drops "b" and "."
    // drops out, which leaves "/a/up/x".
    const std::vector<Case> cases = {
        {"a name beside the current one, encoded for the wire", "/relative/a", "b?q=Ж 1",
         Expected{"http", "cam.example", 8080, "/relative/b?q=%D0%96%201"}},
        {"another server", "/", "http://other.example:81/there?x=1",
         Expected{"http", "other.example", 81, "/there?x=1"}},
        {"another scheme takes its default port", "/", "https://cam.example/",
         Expected{"https", "cam.example", 443, "/"}},
        {"the scheme's default port", "/", "http://other.example/p",
         Expected{"http", "other.example", 80, "/p"}},
        {"without a scheme, the current one", "/a", "//other.example/p",
         Expected{"http", "other.example", 80, "/p"}},
        {"an absolute path", "/a/b", "/c/d?e", Expected{"http", "cam.example", 8080, "/c/d?e"}},
        {"dot segments go", "/a/b/c", "../up/./x",
         Expected{"http", "cam.example", 8080, "/a/up/x"}},
        {"dot segments of an absolute path", "/", "/x/../y/./z",
         Expected{"http", "cam.example", 8080, "/y/z"}},
        {"a query alone keeps the path", "/list?page=1", "?page=2",
         Expected{"http", "cam.example", 8080, "/list?page=2"}},
        {"a fragment is never sent", "/", "/p?q#frag",
         Expected{"http", "cam.example", 8080, "/p?q"}},
        {"user information is no part of the host", "/", "http://user:pw@other.example:90/p",
         Expected{"http", "other.example", 90, "/p"}},
        {"an IPv6 literal, without its brackets", "/", "http://[::1]:8081/v6",
         Expected{"http", "::1", 8081, "/v6"}},
        {"a target the request sent without a slash", "&size=0", "x",
         Expected{"http", "cam.example", 8080, "/x"}},
        {"a port out of range", "/", "http://other.example:99999/", std::nullopt},
        {"port 0", "/", "http://other.example:0/", std::nullopt},
        {"no server at all", "/", "mailto:someone", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto next =
            net::resolveRedirect("http", "cam.example", 8080, c.baseTarget, c.location);
        // Must come before the field checks: it ends the test on a mismatch, so past it both
        // optionals are filled or both are empty, and reading `c.next` below is valid.
        ASSERT_EQ(next.has_value(), c.next.has_value()) << c.what;
        if (!next) {
            continue;
        }
        EXPECT_EQ(next->scheme, c.next->scheme) << c.what;
        EXPECT_EQ(next->host, c.next->host) << c.what;
        EXPECT_EQ(next->port, c.next->port) << c.what;
        EXPECT_EQ(next->target, c.next->target) << c.what;
    }
}

// The host goes in without brackets, so its own colons must not be read as the start of a port.
// 8443 is not the https default, so a port lost on the way would show up as 443.
TEST(RedirectLocation, AnHttpsServerOnAnIpv6AddressKeepsItsPort) {
    const auto next = net::resolveRedirect("https", "fd00::5", 8443, "/a", "b");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->scheme, "https");
    EXPECT_EQ(next->host, "fd00::5");
    EXPECT_EQ(next->port, 8443);
    EXPECT_EQ(next->target, "/b");
}

}  // namespace
