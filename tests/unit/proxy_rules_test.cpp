// Which hosts the no_proxy rules send past the proxy: the names, ranges and forms a loopback
// server cannot stand for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/proxy.h"

namespace {

struct BypassCase {
    std::string bypass;
    std::string host;
    bool direct;
};

TEST(ProxyBypass, FollowsTheNoProxyRules) {
    const std::vector<BypassCase> cases = {
        {"", "cam.example.com", false},
        {"*", "cam.example.com", true},
        // A name covers itself and the names below it, never a name that merely ends alike.
        {"example.com", "example.com", true},
        {"example.com", "cam.example.com", true},
        {"example.com", "badexample.com", false},
        {"cam.example.com", "example.com", false},
        {".example.com", "cam.example.com", true},
        {".example.com", "example.com", true},
        {"*.example.com", "cam.example.com", true},
        {"EXAMPLE.com", "Cam.Example.COM", true},
        {"example.com", "cam.example.com.", true},
        {"example.com:8080", "cam.example.com", true},
        // IPv4 ranges; a malformed range matches nothing.
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.7/32", "192.168.1.7", true},
        {"192.168.1.7/32", "192.168.1.8", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"10.0.0.0/x", "10.0.0.1", false},
        {"10.0.0.0/8", "ten.example.com", false},
        // <local>: names without a dot, not addresses.
        {"<local>", "camera", true},
        {"<local>", "camera.lan", false},
        {"<local>", "::1", false},
        // IPv6 literals with and without brackets on either side.
        {"::1", "[::1]", true},
        {"[::1]:8080", "::1", true},
        {"[::1]", "::2", false},
        // Lists: commas, semicolons, white space, empty entries.
        {"a.example; b.example\tc.example", "c.example", true},
        {"a.example,,b.example", "b.example", true},
        {"other.org, example.com", "x.example.com", true},
        {"other.org example.org", "example.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::bypassesProxy(c.host, c.bypass), c.direct)
            << "no_proxy \"" << c.bypass << "\", host " << c.host;
    }
}

}  // namespace
