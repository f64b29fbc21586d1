// What only the Linux HTTP client does: the system proxy from the desktop's environment,
// tinyproxy in front of a scripted server, and request targets sent exactly as they stand.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/proxy.h"
#include "support/http_fetch.h"
#include "support/scoped_env.h"
#include "support/scripted_server.h"
#include "support/tinyproxy.h"

namespace {

// The request line is checked twice: through the body, which echoes the target as the server
// parsed it, and through the raw bytes. For "&size=0" the line has to be "GET &size=0 HTTP/1.1",
// with no slash put in front.
TEST(HttpClient, SendsATargetThatDoesNotBeginWithASlashAsItStands) {
    ScriptedServer server([](const ScriptedRequest& r, ScriptedConnection& c) {
        c.respond(200, "body of " + r.target);
    });
    // A link naming another host still goes to this server, as it stands.
    const std::vector<std::string> targets = {"http://elsewhere.invalid:81/c?id=2&size=0",
                                              "&size=0"};
    for (const std::string& target : targets) {
        EXPECT_EQ(fetch(connectTo(server), widen(target)).body, "body of " + target);
    }
    const auto seen = server.requests();
    // An ASSERT, because the loop below indexes `seen` with the positions of `targets`.
    ASSERT_EQ(seen.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(seen[i].raw.substr(0, seen[i].raw.find("\r\n")),
                  "GET " + targets[i] + " HTTP/1.1");
        // The Host header comes from the connection and not from the target, even where the target
        // names elsewhere.invalid:81.
        EXPECT_EQ(seen[i].header("Host"), server.authority());
    }
}

// The two servers answer with different bodies, so the body alone tells which way the request
// went.
TEST(HttpProxy, ANameBelowABypassedOneGoesDirect) {
    // libcurl takes every name below "localhost" for the loopback address, so one of them can
    // stand for a name below a bypassed domain.
    ScriptedServer proxy(
        [](const ScriptedRequest&, ScriptedConnection& c) { c.respond(200, "proxy"); });
    ScriptedServer direct(
        [](const ScriptedRequest&, ScriptedConnection& c) { c.respond(200, "direct"); });
    auto session = net::openSession(L"Ovisto");
    net::setSessionProxy(*session, {widen(proxy.authority()), L".localhost"});
    EXPECT_EQ(fetch(net::connect(session, L"cam.localhost", direct.port()), L"/").body, "direct");
    EXPECT_EQ(proxy.requestCount(), 0u);
}

// The lower-case variable wins over the upper-case one, and the upper-case one is the fallback.
// Each block sets both spellings, since the machine running the test may have either, and its
// guards end with the block before the next one sets the same names.
TEST(SystemProxyConfig, ReadsTheEnvironment) {
    {
        ScopedEnv a("http_proxy", nullptr), b("HTTP_PROXY", nullptr);
        EXPECT_FALSE(net::systemProxyConfig().has_value());
    }
    {
        ScopedEnv a("http_proxy", "http://127.0.0.1:3128"), b("HTTP_PROXY", "http://upper:1");
        ScopedEnv c("no_proxy", "localhost,.lan"), d("NO_PROXY", "ignored");
        const auto config = net::systemProxyConfig();
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->proxy, L"http://127.0.0.1:3128");
        EXPECT_EQ(config->bypass, L"localhost,.lan");
    }
    {
        // The values come back unparsed: "upper:8080" gets no scheme added.
        ScopedEnv a("http_proxy", nullptr), b("HTTP_PROXY", "upper:8080");
        ScopedEnv c("no_proxy", nullptr), d("NO_PROXY", "10.0.0.0/8");
        const auto config = net::systemProxyConfig();
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->proxy, L"upper:8080");
        EXPECT_EQ(config->bypass, L"10.0.0.0/8");
    }
}

TEST(HttpProxy, TinyproxySeesTheRequestsOnlyWhenTheSystemProxyIsInstalled) {
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.ready());
    ScriptedServer server([](const ScriptedRequest& r, ScriptedConnection& c) {
        // A proxy adds a Via header to what it forwards, so its presence tells the server which
        // way the request came.
        c.respond(200, r.hasHeader("Via") ? "proxied" : "direct");
    });
    // Both bypass variables are cleared, or a list from the outer environment that covers the
    // loopback address would send the first request direct.
    ScopedEnv a("http_proxy", tinyproxy.url().c_str()), b("no_proxy", nullptr),
        c("NO_PROXY", nullptr);

    const auto config = net::systemProxyConfig();
    ASSERT_TRUE(config.has_value());
    auto withProxy = net::openSession(L"Ovisto");
    net::setSessionProxy(*withProxy, *config);
    EXPECT_EQ(fetch(connectTo(server, withProxy), L"/?username=x").body, "proxied");

    // The environment alone does not make a session use it.
    auto without = net::openSession(L"Ovisto");
    // `http_proxy` is still set here, as the guards last until the test ends.
    EXPECT_EQ(fetch(connectTo(server, without), L"/?username=y").body, "direct");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/?username=x");
    EXPECT_TRUE(seen[0].hasHeader("Via"));
    EXPECT_FALSE(seen[1].hasHeader("Via"));
}

TEST(HttpProxy, CredentialsAreOfferedWhenTheProxyAsks) {
    Tinyproxy tinyproxy("BasicAuth viewer s3cret\n");
    ASSERT_TRUE(tinyproxy.ready());
    ScriptedServer server(
        [](const ScriptedRequest&, ScriptedConnection& c) { c.respond(200, "ok"); });
    auto session = net::openSession(L"Ovisto");
    net::setSessionProxy(*session, {widen(tinyproxy.url()), L""});
    auto connection = connectTo(server, session);

    // An empty optional means the setter is not called at all, which is a different case from
    // setting an empty string.
    struct Case {
        std::optional<std::wstring> user;
        std::optional<std::wstring> password;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {L"viewer", L"s3cret", true},
        {std::nullopt, std::nullopt, false},
        {L"viewer", L"wrong", false},
        {L"", L"", false},
    };
    // All cases share one connection handle and the admitted one runs first, so the refusals after
    // it also show that its credentials do not carry over to later requests.
    for (const auto& c : cases) {
        auto request = net::openRequest(connection, L"/");
        if (c.password) {
            request->setProxyPassword(*c.password);
        }
        if (c.user) {
            request->setProxyUsername(*c.user);
        }
        // A refusal by the proxy fails neither the send nor the receive; it shows in the status
        // alone.
        ASSERT_TRUE(request->send());
        ASSERT_TRUE(request->receiveResponse());
        // The proxy's refusal is its own answer (407, or 401 from this proxy for bad
        // credentials) and is handed over like any response.
        if (c.admitted) {
            EXPECT_EQ(request->statusCode(), 200);
        } else {
            EXPECT_TRUE(request->statusCode() == 407 || request->statusCode() == 401)
                << request->statusCode();
        }
    }
    // Four cases ran but one request got through: the proxy answers its own challenge and the
    // refusals without troubling the server.
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
