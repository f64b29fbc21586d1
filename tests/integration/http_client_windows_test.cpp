// What only the Windows HTTP client does: a request target that does not begin with a slash
// goes with one in front, as WinHTTP sends every object name; it still goes to the configured
// host and port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http.h"
#include "net/response_body.h"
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
    auto connection = net::connect(net::openSession(L"Ovisto"), L"127.0.0.1", server.port());
    for (const Case& c : cases) {
        auto request = net::openRequest(connection, c.target);
        ASSERT_TRUE(request->send() && request->receiveResponse()) << request->lastError();
        std::string body;
        net::readResponseBody(
            *request, [&](const char* data, std::uint32_t n) { body.append(data, n); },
            [](std::uint32_t) {});
        EXPECT_EQ(body, "body of " + c.wire);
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
