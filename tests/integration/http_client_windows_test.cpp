// What only the Windows HTTP client does: a request target that does not begin with a slash
// goes with one in front, as WinHTTP sends every object name; it still goes to the configured
// host and port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http.h"
#include "support/http_fetch.h"
#include "support/scripted_server.h"

namespace {

TEST(HttpClient, ATargetThatDoesNotBeginWithASlashGetsOne) {
    ScriptedServer server([](const ScriptedRequest& r, ScriptedConnection& c) {
        c.respond(200, "body of " + r.target);
    });
    struct Case {
        std::wstring target;
        std::string wire;
    };
    // A link naming another host still goes to this server.
    const std::vector<Case> cases = {
        {L"http://elsewhere.invalid:81/c?id=2&size=0",
         "/http://elsewhere.invalid:81/c?id=2&size=0"},
        {L"&size=0", "/&size=0"},
    };
    auto connection = connectTo(server);
    for (const Case& c : cases) {
        const Fetched result = fetch(connection, c.target);
        ASSERT_TRUE(result.received) << result.error;
        EXPECT_EQ(result.body, "body of " + c.wire);
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i].raw.substr(0, seen[i].raw.find("\r\n")),
                  "GET " + cases[i].wire + " HTTP/1.1");
        EXPECT_EQ(seen[i].header("Host"), server.authority());
    }
}

}  // namespace
