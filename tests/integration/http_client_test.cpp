// The HTTP client against scripted servers on loopback: what goes on the wire, headers,
// keep-alive, broken and stalled responses, redirects, handle lifetime and a proxy. What only
// one system's client does is in http_client_linux_test.cpp and http_client_windows_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "net/proxy.h"
#include "net/request_target.h"
#include "net/response_body.h"
#include "support/http_fetch.h"
#include "support/scripted_server.h"
#include "support/stdout_capture.h"
#include "support/waiting.h"
#include "support/wine.h"

namespace {

using namespace std::chrono_literals;

// Echoes the target as it came over the wire, so a test can compare the body with the encoded form
// it expects.
void answerOk(const ScriptedRequest& request, ScriptedConnection& c) {
    c.respond(200, "body of " + request.target);
}

// Headers within 400 ms, 4096 bytes of body in any 400 ms (10 KiB/s), 3 s in all.
constexpr net::RequestDeadlines kShortDeadlines{400, 400, 4096, 3000};

// All cases run over one connection handle, each with the target as the caller gives it and the
// form expected on the wire.
TEST(HttpClient, SendsTheTargetAsBuiltToTheConfiguredHostAndPort) {
    ScriptedServer server(answerOk);
    auto connection = connectTo(server);
    struct Case {
        std::wstring target;
        std::string wire;
    };
    // What is already legal stays: "%41", "&amp;" and "#frag" are neither decoded, encoded again
    // nor cut off. The space becomes %20 and CR LF becomes %0D%0A, so the text after the line
    // break stays inside the request line and starts no header. Other characters go as the escaped
    // bytes of their UTF-8 form, К as %D0%9A. An empty target becomes "/".
    const std::vector<Case> cases = {
        {L"/?username=chief&password=", "/?username=chief&password="},
        {L"/c?id=1&amp;x=%41#frag&size=320x240", "/c?id=1&amp;x=%41#frag&size=320x240"},
        {L"", "/"},
        {L"/a b\r\nX-Injected: 1\r\n", "/a%20b%0D%0AX-Injected:%201%0D%0A"},
        {L"/Камера 1", "/%D0%9A%D0%B0%D0%BC%D0%B5%D1%80%D0%B0%201"},
    };
    for (const auto& c : cases) {
        const Fetched result = fetch(connection, c.target);
        EXPECT_TRUE(result.received);
        EXPECT_EQ(result.body, "body of " + c.wire);
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The raw text up to the first line break is compared, so nothing the scripted server does
        // while parsing can hide a difference.
        EXPECT_EQ(seen[i].raw.substr(0, seen[i].raw.find("\r\n")),
                  "GET " + cases[i].wire + " HTTP/1.1");
        EXPECT_EQ(seen[i].method, "GET");
        EXPECT_EQ(seen[i].header("Host"), server.authority());
        EXPECT_EQ(seen[i].header("User-Agent"), "Ovisto");
        EXPECT_EQ(seen[i].headerCount("Host"), 1);
        // libcurl sends an Accept header of its own unless it is told not to, so its absence has
        // to be arranged by the client.
        EXPECT_FALSE(seen[i].hasHeader("Accept"));
        EXPECT_FALSE(seen[i].hasHeader("X-Injected"));
        EXPECT_FALSE(seen[i].hasHeader("Proxy-Authorization"));
    }
}

TEST(HttpClient, AHostThatWouldRewriteTheAddressIsRefused) {
    ScriptedServer server(answerOk);
    auto session = net::openSession(L"Ovisto");
    const std::wstring port = std::to_wstring(server.port());
    // Each of these, pasted into a URL, would reach the server under another meaning
    // (user information, a path, a query) instead of naming a host.
    const std::vector<std::wstring> hosts = {L"someone@127.0.0.1", L"127.0.0.1:" + port + L"/x?",
                                             L"127.0.0.1#", L"127.0.0.1 x", L"127.0.0.1\r\n"};
    for (const std::wstring& host : hosts) {
        auto request = net::openRequest(net::connect(session, host, server.port()), L"/");
        EXPECT_FALSE(request->send());
        EXPECT_EQ(request->lastError(), 3u);
    }
    // The refusal comes before any connection is opened, not from an answer of the server.
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

// Each header is queried twice, as a caller would: first without a buffer to learn the length,
// then with one to get the value.
TEST(HttpClient, QueriesResponseHeadersWithoutRegardToCase) {
    ScriptedServer server([](const ScriptedRequest&, ScriptedConnection& c) {
        c.respond(200, "x",
                  {{"sIgNaL", "0"},
                   {"X-Long", "  12 cameras  "},
                   {"X-Twice", "first"},
                   {"x-twice", "second"},
                   {"X-Empty", ""}});
    });
    auto connection = connectTo(server);
    auto request = net::openRequest(connection, L"/");
    ASSERT_TRUE(request->send());
    ASSERT_TRUE(request->receiveResponse());

    struct Case {
        std::wstring name;
        std::optional<std::wstring> value;  // none: absent
    };
    // The lookup ignores case, strips the blanks around "12 cameras" and takes the first of two
    // headers whose names differ only in case. A header that is there but empty is found, with an
    // empty value, while "Sign" must not match as the beginning of "Signal".
    const std::vector<Case> cases = {
        {L"Signal", L"0"},       {L"SIGNAL", L"0"},
        {L"signal", L"0"},       {L"x-long", L"12 cameras"},
        {L"X-Twice", L"first"},  {L"X-Empty", L""},
        {L"Sign", std::nullopt}, {L"X-Missing", std::nullopt},
    };
    for (const auto& c : cases) {
        std::size_t length = 0;
        const net::HeaderQuery probe = request->queryHeader(c.name, nullptr, length);
        if (!c.value) {
            EXPECT_EQ(probe, net::HeaderQuery::Absent);
            continue;
        }
        ASSERT_EQ(probe, net::HeaderQuery::LengthReported);
        // The length is in bytes of two-byte characters and counts the terminating zero: "0" gives
        // (1 + 1) * 2 = 4 and "12 cameras" gives (10 + 1) * 2 = 22. The factor is a plain 2
        // because wchar_t has four bytes on Linux.
        EXPECT_EQ(length, (c.value->size() + 1) * 2);
        std::wstring value;
        // `length` still holds what the probe reported and goes in as the room the caller has.
        EXPECT_EQ(request->queryHeader(c.name, &value, length), net::HeaderQuery::Read);
        EXPECT_EQ(value, *c.value);
    }

    // Two bytes hold the terminator alone, while this header needs 22. The query fails instead of
    // handing over a shortened value.
    std::size_t tooSmall = 2;
    std::wstring value;
    EXPECT_EQ(request->queryHeader(L"X-Long", &value, tooSmall), net::HeaderQuery::Failed);
}

TEST(HttpClient, TrailersAfterAChunkedBodyAreNoResponseHeaders) {
    // Headers, body and trailers in one write, so they all arrive before the first query.
    ScriptedServer server([](const ScriptedRequest&, ScriptedConnection& c) {
        // The chunk "4" carries the body, the chunk "0" ends it, and the three lines after that
        // are trailers. X-Early is in both places with different values, so the query below shows
        // which one is used.
        c.write(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: Signal, X-Late\r\n"
            "X-Early: 1\r\n\r\n"
            "4\r\nbody\r\n0\r\nSignal: 0\r\nX-Early: 2\r\nX-Late: 3\r\n\r\n");
    });
    auto connection = connectTo(server);
    auto request = net::openRequest(connection, L"/");
    ASSERT_TRUE(request->send());
    ASSERT_TRUE(request->receiveResponse());

    std::size_t length = 0;
    // Nothing of the body has been read yet, but the trailers may already have arrived together
    // with the headers.
    EXPECT_EQ(request->queryHeader(L"Signal", nullptr, length), net::HeaderQuery::Absent);
    EXPECT_EQ(request->queryHeader(L"X-Late", nullptr, length), net::HeaderQuery::Absent);
    ASSERT_EQ(request->queryHeader(L"X-Early", nullptr, length), net::HeaderQuery::LengthReported);
    std::wstring value;
    ASSERT_EQ(request->queryHeader(L"X-Early", &value, length), net::HeaderQuery::Read);
    EXPECT_EQ(value, L"1");

    std::string body;
    net::readResponseBody(
        *request, [&](const char* data, std::uint32_t count) { body.append(data, count); },
        [](std::uint32_t) { ADD_FAILURE() << "the body query failed"; });
    EXPECT_EQ(body, "body");
    // Reading the body to its end takes the trailers in; they stay out of the headers.
    EXPECT_EQ(request->queryHeader(L"Signal", nullptr, length), net::HeaderQuery::Absent);
}

// The three calls are made on a request that was opened and not sent; each has to report failure
// instead of waiting or crashing.
TEST(HttpClient, HeadersCanNotBeQueriedBeforeAResponse) {
    ScriptedServer server(answerOk);
    auto request = net::openRequest(connectTo(server), L"/");
    std::size_t length = 0;
    EXPECT_EQ(request->queryHeader(L"Signal", nullptr, length), net::HeaderQuery::Failed);
    // Starts at a value other than zero, so that the check below shows the failed call clearing
    // it.
    std::uint32_t available = 7;
    EXPECT_FALSE(request->queryDataAvailable(available));
    EXPECT_EQ(available, 0u);
    EXPECT_FALSE(request->receiveResponse());  // not sent yet
}

// A request whose answers are scripted, to watch the body loop itself.
class ScriptedRequestStub final : public net::HttpRequest {
  public:
    // One turn of the body loop: what the query for available data answers, then what the read
    // after it does.
    struct Step {
        bool queryOk;
        std::uint32_t available;
        bool readOk;
        std::string bytes;  // what a read delivers
    };
    explicit ScriptedRequestStub(std::vector<Step> steps) : steps_(std::move(steps)) {}

    bool setProxyUsername(const std::wstring&) override { return true; }
    bool setProxyPassword(const std::wstring&) override { return true; }
    bool send() override { return true; }
    bool receiveResponse() override { return true; }
    net::HeaderQuery queryHeader(const std::wstring&, std::wstring*, std::size_t&) override {
        return net::HeaderQuery::Absent;
    }
    // Looks at the current step without moving on; `readData` does that. Past the last step it
    // succeeds with 0 available, which ends the loop under test, so a script needs no closing
    // step.
    bool queryDataAvailable(std::uint32_t& available) override {
        available = 0;
        if (next_ >= steps_.size()) {
            return true;
        }
        const Step& step = steps_[next_];
        if (!step.queryOk) {
            error_ = 12002;
            return false;  // the read that follows takes this step
        }
        available = step.available;
        return true;
    }
    // Takes the current step and moves on, also when the read is scripted to fail. Without that a
    // failing step would come up again on each turn.
    bool readData(void* buffer, std::uint32_t count, std::uint32_t& read) override {
        read = 0;
        // Noted before the outcome is decided, so failed reads and reads of zero bytes are in the
        // list as well.
        reads.push_back(count);
        if (next_ >= steps_.size()) {
            return true;
        }
        const Step& step = steps_[next_++];
        if (!step.readOk) {
            error_ = 12030;
            return false;
        }
        // Never delivers more than was asked for, which keeps the copy inside the caller's buffer.
        // After a failed query the count is 0, so nothing is copied whatever the step holds. Bytes
        // of a step beyond the count are dropped, not kept for the next read.
        read = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(step.bytes.size()));
        std::memcpy(buffer, step.bytes.data(), read);
        return true;
    }
    std::uint32_t lastError() const override { return error_; }
    long statusCode() const override { return 200; }

    // The counts the loop asked for, in order.
    std::vector<std::uint32_t> reads;

  private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    // Keeps the code of the latest failure; a later success does not clear it.
    std::uint32_t error_ = 0;
};

TEST(ReadResponseBody, GoesOnAfterAFailedReadAndStopsAfterAFailedQuery) {
    // The loop reads 3 bytes, fails to read 2, reads 4, and then meets the failing query. The
    // fifth step must stay untouched, as its text would turn up in `chunks` if the loop went on.
    ScriptedRequestStub request({
        {true, 3, true, "abc"},
        {true, 2, false, ""},  // a failed read is reported and the loop goes on
        {true, 4, true, "defg"},
        {false, 0, true, ""},  // the query fails: reported by the caller, the loop ends
        {true, 5, true, "never"},
    });
    std::vector<std::string> chunks;
    std::vector<std::uint32_t> queryErrors;
    // Captures only the loop's own output: it is finished before the first check, since a failing
    // check prints to stdout too.
    StdoutCapture capture;
    net::readResponseBody(
        request, [&](const char* data, std::uint32_t count) { chunks.emplace_back(data, count); },
        [&](std::uint32_t error) { queryErrors.push_back(error); });
    const std::string out = capture.finish();

    EXPECT_EQ(out, "Error 12030 in WinHttpReadData.\n");
    // The callback gets the query's error alone. The failed read, 12030, went to stdout and not
    // here.
    EXPECT_EQ(queryErrors, std::vector<std::uint32_t>{12002});
    // After the failed query the loop still makes its read, of nothing.
    EXPECT_EQ(chunks, (std::vector<std::string>{"abc", "defg", ""}));
    EXPECT_EQ(request.reads, (std::vector<std::uint32_t>{3, 2, 4, 0}));
}

// The third step has data that must not be reached: a successful query with 0 available means the
// end of the body.
TEST(ReadResponseBody, EndsAtAnAvailableCountOfZero) {
    ScriptedRequestStub request({{true, 2, true, "ab"}, {true, 0, true, ""}, {true, 3, true, "x"}});
    std::string body;
    int appends = 0;
    net::readResponseBody(
        request,
        [&](const char* data, std::uint32_t count) {
            body.append(data, count);
            ++appends;
        },
        [](std::uint32_t) { FAIL(); });
    EXPECT_EQ(body, "ab");
    EXPECT_EQ(appends, 2);  // the last, empty read is handed over too
}

// Each fetch is a request of its own on the same connection handle, and the socket beneath it has
// to be kept between them.
TEST(HttpClient, ReusesOneConnectionForSeveralRequests) {
    ScriptedServer server(answerOk);
    auto connection = connectTo(server);
    for (int i = 0; i < 5; ++i) {
        const Fetched result = fetch(connection, L"/n" + std::to_wstring(i));
        EXPECT_EQ(result.body, "body of /n" + std::to_string(i));
    }
    EXPECT_EQ(server.connectionsAccepted(), 1);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 5u);
    // The index counts from 0, so the fifth request on one connection has 4.
    EXPECT_EQ(seen.back().indexOnConnection, 4);
}

// A server may close an idle connection just as the client uses it again. The three cases are the
// ways this can look to the client, and in each the caller must see an ordinary answer to the
// second request.
TEST(HttpClient, RetriesOnceWhenTheServerDroppedAKeptConnection) {
    struct Case {
        const char* what;
        ScriptedHandler handler;
    };
    const std::vector<Case> cases = {
        {"closed right after the first answer",
         [](const ScriptedRequest& r, ScriptedConnection& c) {
             // The answer goes out before the close, so the first fetch succeeds and the loss
             // concerns the second one.
             answerOk(r, c);
             if (r.indexOnConnection == 0) {
                 c.close();
             }
         }},
        {"closed when the second request arrived, without an answer",
         [](const ScriptedRequest& r, ScriptedConnection& c) {
             // The index counts per connection. The retry comes in on a new one as request 0, so
             // it passes this branch and is answered.
             if (r.indexOnConnection == 1) {
                 c.close();
                 return;
             }
             answerOk(r, c);
         }},
        {"reset when the second request arrived",
         [](const ScriptedRequest& r, ScriptedConnection& c) {
             if (r.indexOnConnection == 1) {
                 // The client sees a connection error here where the case above gives it a plain
                 // end of stream; both have to lead to the retry.
                 c.reset();
                 return;
             }
             answerOk(r, c);
         }},
    };
    for (const auto& c : cases) {
        // A new server for each case, so that its count of connections starts from zero.
        ScriptedServer server(c.handler);
        auto connection = connectTo(server);
        EXPECT_EQ(fetch(connection, L"/first").body, "body of /first") << c.what;
        const Fetched second = fetch(connection, L"/second");
        EXPECT_TRUE(second.received) << c.what;
        EXPECT_EQ(second.body, "body of /second") << c.what;
        // One connection that was lost and one for the retry; a third would mean that the client
        // tried more than once.
        EXPECT_EQ(server.connectionsAccepted(), 2) << c.what;
    }
}

// The counterpart of the test above: on a new connection the loss can not be put down to an old
// one having gone stale, so the caller is told.
TEST(HttpClient, DoesNotRetryAFreshConnectionThatFails) {
    ScriptedServer server([](const ScriptedRequest&, ScriptedConnection& c) { c.close(); });
    const Fetched result = fetch(connectTo(server), L"/");
    // Sending succeeds, as the request did reach the server; the failure belongs to the receive.
    EXPECT_TRUE(result.sent);
    EXPECT_FALSE(result.received);
    EXPECT_EQ(result.error, 52u);  // nothing came back
    // The server closes on every request, so a retry would show up here as a second one.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpClient, ReportsABodyCutShortAfterWhatDidArrive) {
    const std::string part(30000, 'j');
    const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + part;
    // 0x7530 is the part's length: a whole chunk, then the connection goes before the last.
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7530\r\n" + part + "\r\n";
    // 0xea60 is 60000, twice the length of the part, so the connection goes in the middle of the
    // chunk.
    const std::string midChunk =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nea60\r\n" + part;
    struct Case {
        const char* what;
        // A reference, not a copy: the check for Wine below tells the cases apart by the address
        // of the string they refer to. A copy would have an address of its own, and under Wine the
        // sized cases would be skipped too.
        const std::string& sent;
        bool reset;
        std::uint32_t error;
    };
    const std::vector<Case> cases = {
        {"short of its length, closed", sized, false, 18},
        {"short of its length, reset", sized, true, 56},
        {"chunked, closed between chunks", chunked, false, 18},
        {"chunked, reset between chunks", chunked, true, 56},
        {"chunked, closed inside a chunk", midChunk, false, 18},
    };
    for (const Case& c : cases) {
        if (runningUnderWine() && &c.sent != &sized) {
            // Wine's WinHTTP ends a chunked body at a close as if it were whole, and drops what
            // it had of the chunk at a reset: neither is the client's to see there.
            continue;
        }
        ScriptedServer server([&](const ScriptedRequest&, ScriptedConnection& conn) {
            conn.write(c.sent);
            // Let the part reach the client before the connection goes.
            conn.sleepFor(200ms);
            c.reset ? conn.reset() : conn.close();
        });
        const Fetched result = fetch(connectTo(server), L"/");
        ASSERT_TRUE(result.received) << c.what;
        // All 30000 bytes are handed over first and the error comes after them, even when they are
        // only half of an announced chunk.
        EXPECT_EQ(result.body.size(), part.size()) << c.what;
        ASSERT_EQ(result.queryErrors.size(), 1u) << c.what;
        EXPECT_EQ(result.queryErrors[0], c.error) << c.what;
    }
}

// Part of the body is waiting before the first read and the rest comes in while the client waits,
// so both ways of getting data feed the same body and their order matters.
TEST(HttpClient, ABodyPartlyThereThenTrickledComesOutWholeAndInOrder) {
    // Bytes that tell their place: a piece out of order or read twice changes the body.
    std::string body;
    for (int i = 0; body.size() < 40000; ++i) {
        body += std::to_string(i) + ",";
    }
    const std::size_t atOnce = 20000;  // several of the client's reads, there before the first
    ScriptedServer server([&](const ScriptedRequest&, ScriptedConnection& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body.substr(0, atOnce));
        // The rest in pieces of 1 to 3000 bytes, 30 ms apart: most come while the client waits.
        std::size_t at = atOnce;
        // The pieces run 1, 7, 49, 343, 2401, 1802, 610 and so on. 3001 is a prime, so the
        // remainder is never 0 and each turn sends at least one byte.
        for (std::size_t piece = 1; at < body.size(); piece = piece * 7 % 3001) {
            c.sleepFor(30ms);
            // The last piece is cut to what is left, to keep to the announced Content-Length.
            const std::size_t n = std::min(piece, body.size() - at);
            if (!c.write(body.substr(at, n))) {
                return;
            }
            at += n;
        }
    });
    const Fetched result = fetch(connectTo(server), L"/");
    ASSERT_TRUE(result.received);
    EXPECT_TRUE(result.queryErrors.empty());
    EXPECT_EQ(result.body.size(), body.size());
    // Compared inside EXPECT_TRUE, so that a failure does not print both bodies of some 40000
    // characters.
    EXPECT_TRUE(result.body == body) << "the body came out of order";
}

// The connection is made by `send`, not by `connect`, which gives a handle even for a port where
// nobody listens.
TEST(HttpClient, RefusedConnectionFailsTheSend) {
    auto session = net::openSession(L"Ovisto");
    auto connection = net::connect(session, L"127.0.0.1", closedLoopbackPort());
    auto request = net::openRequest(connection, L"/");
    EXPECT_FALSE(request->send());
    EXPECT_EQ(request->lastError(), 7u);
}

// Whether the receive succeeds depends on the headers being complete. Once they are, a stall is
// reported by the body query instead.
TEST(HttpClient, AStalledResponseFails) {
    struct Case {
        const char* what;
        std::string before;  // what the server sends before it stops
        bool receives;
    };
    const std::vector<Case> cases = {
        {"before any header", "", false},
        {"in the headers", "HTTP/1.1 200 OK\r\nContent-Le", false},
        {"in the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true},
    };
    for (const auto& c : cases) {
        ScriptedServer server([&](const ScriptedRequest&, ScriptedConnection& conn) {
            conn.write(c.before);
            conn.sleepFor(120s);  // woken when the server goes
        });
        auto session = net::openSession(L"Ovisto");
        // The deadlines belong to the session and are set before the connection and its request
        // are made from it.
        ASSERT_TRUE(net::setRequestDeadlines(*session, kShortDeadlines));
        const Fetched result = fetch(connectTo(server, session), L"/");
        EXPECT_EQ(result.received, c.receives) << c.what;
        if (c.receives) {
            // The bytes that came before the stall are handed over, then the error is reported
            // once.
            EXPECT_EQ(result.body, "abc") << c.what;
            ASSERT_EQ(result.queryErrors.size(), 1u) << c.what;
            EXPECT_EQ(result.queryErrors[0], 28u) << c.what;
        } else {
            EXPECT_EQ(result.error, 28u) << c.what;
        }
    }
}

TEST(HttpClient, ASlowServerCanNotHoldARequest) {
    // `chunks` writes of `chunk` bytes `every` apart, under a Content-Length of `length`,
    // for as long as the client takes them.
    const auto body = [](std::size_t length, std::size_t chunk, int chunks,
                         std::chrono::milliseconds every) {
        // Captures by value, because the handler runs long after the call that made it has
        // returned.
        return [=](const ScriptedRequest&, ScriptedConnection& c) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
            // A failed write means that the client has gone. This ends the loop early, which
            // matters for the case with 100000 pauses of 100 ms.
            for (int i = 0; i < chunks && c.write(std::string(chunk, 'b')); ++i) {
                c.sleepFor(every);
            }
        };
    };
    // Each hop answers after 700 ms, well within its headers bound of 1 s; ten of them would
    // take 7 s.
    const ScriptedHandler slowHops = [](const ScriptedRequest& r, ScriptedConnection& c) {
        c.sleepFor(700ms);
        // The number in the target is the hop: "/1" to "/9" redirect to the next one and "/10"
        // gives the final answer.
        const int hop = std::stoi(r.target.substr(1));
        if (hop < 10) {
            c.respond(302, "", {{"Location", "/" + std::to_string(hop + 1)}});
        } else {
            c.respond(200, "arrived");
        }
    };
    struct Case {
        const char* what;
        net::RequestDeadlines deadlines;
        ScriptedHandler handler;
        bool receives;
        std::uint32_t error;  // of the receive, or of the body; 0: the whole body arrives
        std::size_t length;   // the whole body
        // The least number of requests that must have reached the server, to show how far the
        // client got before it gave up.
        std::size_t minRequests;
    };
    // A byte every 100 ms makes about 4 bytes in a window of 400 ms where 4096 are asked for. The
    // steady case sends 2048 every 50 ms, about 16384 in a window, and is done in 24 * 50 ms = 1.2
    // s. The fast one would need 400 * 50 ms = 20 s, against 3 s allowed in all.
    const std::vector<Case> cases = {
        {"a byte every 100 ms", kShortDeadlines, body(100000, 1, 100000, 100ms), true, 28, 100000,
         1},
        // 40 KiB/s, four times the least, for three windows and more.
        {"slow but steady", kShortDeadlines, body(24 * 2048, 2048, 24, 50ms), true, 0, 24 * 2048,
         1},
        {"fast enough, but longer than the whole request may take", kShortDeadlines,
         body(400 * 4096, 4096, 400, 50ms), true, 28, 400 * 4096, 1},
        // The headers bound restarts on every hop, the total does not.
        {"redirects that together take too long",
         {1000, 400, 4096, 3000},
         slowHops,
         false,
         28,
         0,
         3},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.handler);
        auto session = net::openSession(L"Ovisto");
        ASSERT_TRUE(net::setRequestDeadlines(*session, c.deadlines));
        const auto start = std::chrono::steady_clock::now();
        const Fetched result = fetch(connectTo(server, session), L"/1");
        // Only a safety bound: each case ends within seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.what;
        // For the redirects this tells two limits apart. Were the 1000 ms for headers counted over
        // all hops, the request would end during the second hop, at 700 to 1400 ms, with 2
        // requests seen. The total of 3000 ms runs out in the fifth.
        EXPECT_GE(server.requestCount(), c.minRequests) << c.what;
        ASSERT_EQ(result.received, c.receives) << c.what;
        if (!c.receives) {
            EXPECT_EQ(result.error, c.error) << c.what;
        } else if (c.error == 0) {
            EXPECT_TRUE(result.queryErrors.empty()) << c.what;
            EXPECT_EQ(result.body.size(), c.length) << c.what;
        } else {
            ASSERT_EQ(result.queryErrors.size(), 1u) << c.what;
            EXPECT_EQ(result.queryErrors[0], c.error) << c.what;
            // The transfer was cut off, so the caller must not have got the whole body.
            EXPECT_LT(result.body.size(), c.length) << c.what;
        }
    }
}

// The abort comes from the test's thread while others are blocked inside the same connection. It
// has to wake all of them, whichever call they are waiting in, and the connection stays unusable
// afterwards.
TEST(HttpClient, AbortingAConnectionEndsItsRequestsWhereverTheyWait) {
    enum class Stage { Connecting, Headers, Body };
    struct Case {
        const char* what;
        Stage stage;
    };
    const std::vector<Case> cases = {
        {"connecting", Stage::Connecting},
        {"waiting for headers", Stage::Headers},
        {"in the body", Stage::Body},
    };
    constexpr int kRequests = 2;  // at once, each on a thread of its own
    for (const Case& c : cases) {
        ScriptedServer server([](const ScriptedRequest& r, ScriptedConnection& conn) {
            if (r.target == "/body") {
                // The first 1000 bytes let the reader get started. The other 99000 come one every
                // 50 ms, so the body can not end by itself within the test.
                conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                           std::string(1000, 'b'));
                while (conn.sleepFor(50ms) && conn.write("b")) {
                }
            } else if (r.target == "/other") {
                conn.respond(200, "other");
            } else {
                conn.sleepFor(120s);  // woken when the server goes
            }
        });
        // Takes the place of the server in the connecting stage, where the attempt has to stay
        // pending until the abort.
        SilentListener silent;
        auto session = net::openSession(L"Ovisto");
        // Left to themselves, these requests would end only after seconds, with 28.
        net::setConnectTimeout(*session, 20000);
        auto connection = net::connect(
            session, L"127.0.0.1", c.stage == Stage::Connecting ? silent.port() : server.port());
        const std::wstring target = c.stage == Stage::Body ? L"/body" : L"/wait";

        // The number of requests that have got their first bytes of body, raised by the threads
        // and watched by the test.
        std::atomic<int> inBody{0};
        // Sized before the threads start, so the references they take stay valid. Each thread
        // writes to its own element, and the test reads them after the joins, so no lock is
        // needed.
        std::vector<Fetched> results(kRequests);
        std::vector<std::thread> threads;
        for (int i = 0; i < kRequests; ++i) {
            // `i` is captured by value, as the loop changes it while the threads start up.
            threads.emplace_back([&, i] {
                Fetched& out = results[i];
                auto request = net::openRequest(connection, target);
                out.sent = request->send();
                out.received = out.sent && request->receiveResponse();
                if (!out.received) {
                    out.error = request->lastError();
                    return;
                }
                net::readResponseBody(
                    *request,
                    [&](const char* data, std::uint32_t count) {
                        // Checked before the append, so each thread counts itself once, at its
                        // first bytes.
                        if (out.body.empty() && count > 0) {
                            ++inBody;
                        }
                        out.body.append(data, count);
                    },
                    [&](std::uint32_t error) { out.queryErrors.push_back(error); });
            });
        }
        // Waits until the requests have reached the stage being tested; an earlier abort would try
        // a different one. The checks here are EXPECT and not ASSERT, because leaving the test
        // with threads not yet joined would end the whole program.
        switch (c.stage) {
            case Stage::Connecting:
                std::this_thread::sleep_for(200ms);  // nothing to watch: the SYN goes unanswered
                break;
            case Stage::Headers:
                EXPECT_TRUE(server.waitForRequests(kRequests)) << c.what;
                break;
            case Stage::Body:
                EXPECT_TRUE(eventually([&] { return inBody.load() == kRequests; })) << c.what;
                break;
        }
        const auto start = std::chrono::steady_clock::now();
        net::abortRequests(*connection);
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.what;  // safety only
        for (const Fetched& result : results) {
            // In the body the headers had already arrived, so the receive stays a success and the
            // abort shows as an error of the body query. In the other stages it is the error of
            // the request itself.
            if (c.stage == Stage::Body) {
                ASSERT_TRUE(result.received) << c.what;
                ASSERT_EQ(result.queryErrors.size(), 1u) << c.what;
                EXPECT_EQ(result.queryErrors[0], 42u) << c.what;
                EXPECT_LT(result.body.size(), 100000u) << c.what;
            } else {
                EXPECT_FALSE(result.received) << c.what;
                EXPECT_EQ(result.error, 42u) << c.what;
            }
        }

        // A request opened afterwards fails before it reaches the server.
        const std::size_t seen = server.requestCount();
        const int accepted = server.connectionsAccepted();
        const Fetched later = fetch(connection, L"/other");
        EXPECT_FALSE(later.sent) << c.what;
        EXPECT_EQ(later.error, 42u) << c.what;
        EXPECT_EQ(server.requestCount(), seen) << c.what;
        EXPECT_EQ(server.connectionsAccepted(), accepted) << c.what;
        // Another connection of the same session is not touched.
        EXPECT_EQ(fetch(connectTo(server, session), L"/other").body, "other") << c.what;
    }
}

// The status is there for the caller to judge; the client makes no error of it and hands over the
// page as the body.
TEST(HttpClient, AnErrorPageIsAResponseLikeAnyOther) {
    ScriptedServer server([](const ScriptedRequest&, ScriptedConnection& c) {
        c.respond(404, "<html>Not here</html>");
    });
    const Fetched result = fetch(connectTo(server), L"/nothing");
    EXPECT_TRUE(result.received);
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.body, "<html>Not here</html>");
    EXPECT_TRUE(result.queryErrors.empty());
}

TEST(HttpClient, HandsOverChunksWithZeroBytesAsTheyArrive) {
    if (runningUnderWine()) {
        GTEST_SKIP() << "Wine's WinHTTP holds a chunk back until the next chunk's size line has "
                        "come, so the server, which waits for the reader, would wait in vain";
    }
    // Written by the reader and watched by the handler, which runs on another thread.
    std::atomic<int> chunksSeen{0};
    ScriptedServer server([&](const ScriptedRequest&, ScriptedConnection& c) {
        c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // The length is given because the data has a zero byte, where a string made from the
        // literal alone would end: 3 bytes of size line, 5 of data and 2 of line end make 10.
        c.write(std::string("5\r\nab\0cd\r\n", 10));
        // The second piece goes only once the reader has the first: two separate chunks.
        for (int i = 0; i < 3000 && chunksSeen.load() == 0 && c.sleepFor(10ms); ++i) {
        }
        // Sent when the reader has the first chunk, or after 3000 waits of 10 ms, so a client that
        // holds the chunk back fails the test instead of hanging it. The 13 bytes are the chunk, 3
        // + 3 + 2, and the 5 that end the body.
        c.write(std::string("3\r\n\0ef\r\n0\r\n\r\n", 13));
    });
    // The connection handle is a temporary and is gone after this line; the request keeps the
    // connection alive by itself.
    auto request = net::openRequest(connectTo(server), L"/");
    ASSERT_TRUE(request->send());
    ASSERT_TRUE(request->receiveResponse());
    std::vector<std::string> chunks;
    net::readResponseBody(
        *request,
        [&](const char* data, std::uint32_t count) {
            // The body loop also hands over its last, empty read, which is no chunk.
            if (count > 0) {
                chunks.emplace_back(data, count);
                ++chunksSeen;
            }
        },
        [](std::uint32_t error) { FAIL() << "query failed: " << error; });
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], std::string("ab\0cd", 5));
    EXPECT_EQ(chunks[1], std::string("\0ef", 3));
}

TEST(HttpClient, ALargeBodyIsReadWholeInPieces) {
    std::string big;
    // 7 and 26 have no common factor, so the text runs through all the letters (a, h, o, v, c and
    // on) before it repeats. A piece that is lost or shifted changes the text unless the distance
    // is a multiple of 26.
    for (int i = 0; i < 3 * 1024 * 1024; ++i) {
        big += static_cast<char>('a' + (i * 7) % 26);
    }
    ScriptedServer server(
        [&](const ScriptedRequest&, ScriptedConnection& c) { c.respond(200, big); });
    auto connection = connectTo(server);
    auto request = net::openRequest(connection, L"/big");
    ASSERT_TRUE(request->send());
    ASSERT_TRUE(request->receiveResponse());
    std::string body;
    std::uint32_t largest = 0;
    net::readResponseBody(
        *request,
        [&](const char* data, std::uint32_t count) {
            body.append(data, count);
            // The largest single piece, for the check that the body was not gathered up first and
            // handed over in one go.
            largest = std::max(largest, count);
        },
        [](std::uint32_t error) { FAIL() << "query failed: " << error; });
    EXPECT_TRUE(body == big);
    // The client never holds the whole body at once for the reader.
    EXPECT_LT(largest, big.size() / 2);
    // The first request is gone before the next begins, so one connection can serve them both in
    // turn.
    request.reset();
    // Read to its end, the connection is kept for the next request.
    EXPECT_EQ(fetch(connection, L"/after").body, big);
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST(HttpClient, FollowsAtMostTenRedirectsOnHttpOnly) {
    // Declared before `server`, whose handler refers to it, and so destroyed after it.
    ScriptedServer other([](const ScriptedRequest& r, ScriptedConnection& c) {
        c.respond(200, "other " + r.target + " " + r.header("Host"));
    });
    ScriptedServer server([&](const ScriptedRequest& r, ScriptedConnection& c) {
        // /hop/N/rest redirects N more times, then to `rest`.
        if (r.target.rfind("/hop/", 0) == 0) {
            // For "/hop/10/end" the search starts behind "/hop/" and finds the slash at 7. That
            // gives 10 for `left` and "/end" for `rest`, so the next address is "/hop/9/end". At 1
            // the next address is "/end" itself.
            const std::size_t slash = r.target.find('/', 5);
            const int left = std::stoi(r.target.substr(5, slash - 5));
            const std::string rest = r.target.substr(slash);
            const std::string next = left > 1 ? "/hop/" + std::to_string(left - 1) + rest : rest;
            const int codes[] = {301, 302, 303, 307, 308};
            // Counting down from 10 uses each of the five codes twice, so the limit is reached
            // with all of them mixed.
            c.respond(codes[left % 5], "moved", {{"Location", next}});
            return;
        }
        if (r.target == "/to-other") {
            // An absolute address on another port: the client has to leave the configured server
            // and name the new one in the Host header.
            c.respond(302, "", {{"Location", "http://" + other.authority() + "/there?x=1"}});
            return;
        }
        if (r.target == "/relative/a") {
            // Tries three things at once: the header name in lower case, an address relative to
            // "/relative/a", and characters that must be encoded. Ж is D0 96 in UTF-8, so the
            // request becomes "/relative/b?q=%D0%96%201".
            c.respond(301, "", {{"location", "b?q=Ж 1"}});
            return;
        }
        if (r.target == "/to-https") {
            c.respond(302, "", {{"Location", "https://" + other.authority() + "/"}});
            return;
        }
        if (r.target == "/no-location") {
            // Without a Location there is nowhere to go, so the 302 itself is the answer the
            // caller gets.
            c.respond(302, "plain 302");
            return;
        }
        c.respond(200, "final " + r.target);
    });
    auto connection = connectTo(server);

    const Fetched ten = fetch(connection, L"/hop/10/end");
    EXPECT_TRUE(ten.received);
    EXPECT_EQ(ten.body, "final /end");
    // Ten redirects and the final page.
    EXPECT_EQ(server.requestCount(), 11u);

    const Fetched eleven = fetch(connection, L"/hop/11/end");
    // With one redirect more the receive fails, and the last redirect is not passed off as a
    // response.
    EXPECT_FALSE(eleven.received);
    EXPECT_EQ(eleven.error, 47u);

    EXPECT_EQ(fetch(connection, L"/to-other").body, "other /there?x=1 " + other.authority());
    EXPECT_EQ(fetch(connection, L"/relative/a").body, "final /relative/b?q=%D0%96%201");

    const Fetched https = fetch(connection, L"/to-https");
    // The switch to https is refused although the host and port are those of a server that is
    // running.
    EXPECT_FALSE(https.received);
    EXPECT_EQ(https.error, 1u);

    const Fetched plain = fetch(connection, L"/no-location");
    EXPECT_TRUE(plain.received);
    EXPECT_EQ(plain.status, 302);
    EXPECT_EQ(plain.body, "plain 302");
}

// Ownership runs from the request to its connection and from there to the session. Dropping the
// published handle closes nothing while a request still uses it.
TEST(HttpClient, AWithdrawnConnectionClosesAfterItsLastRequest) {
    // The counts cover the whole process, so the test compares with the values at its start and
    // not with zero.
    const int sessionsBefore = net::liveSessionCount();
    const int connectionsBefore = net::liveConnectionCount();
    ScriptedServer server([](const ScriptedRequest& r, ScriptedConnection& c) {
        c.respond(200, std::string(100000, 'x'), {{"X-Target", r.target}});
    });
    std::shared_ptr<net::HttpConnection> published = connectTo(server);
    // The test holds the connection alone, yet the session lives: the connection keeps it.
    EXPECT_EQ(net::liveSessionCount(), sessionsBefore + 1);
    EXPECT_EQ(net::liveConnectionCount(), connectionsBefore + 1);

    auto request = net::openRequest(published, L"/held");
    ASSERT_TRUE(request->send());
    ASSERT_TRUE(request->receiveResponse());
    published.reset();  // withdrawn while the request runs
    EXPECT_EQ(net::liveConnectionCount(), connectionsBefore + 1);

    std::string body;
    net::readResponseBody(
        *request, [&](const char* data, std::uint32_t count) { body.append(data, count); },
        [](std::uint32_t) {});
    EXPECT_EQ(body.size(), 100000u);
    // The request was the last owner; with it go the connection and then the session.
    request.reset();
    EXPECT_EQ(net::liveConnectionCount(), connectionsBefore);
    EXPECT_EQ(net::liveSessionCount(), sessionsBefore);
    // Wine's WinHTTP keeps a finished connection in one pool for the whole process until it has
    // been idle for a while, whichever session made it; Windows closes it with its session.
    if (!runningUnderWine()) {
        EXPECT_TRUE(server.waitForIdle());
    }

    // A null parent gives a null handle, so callers can pass on a connection that has been
    // withdrawn and check the result once.
    EXPECT_EQ(net::openRequest(nullptr, L"/"), nullptr);
    EXPECT_EQ(net::connect(nullptr, L"127.0.0.1", server.port()), nullptr);
}

// Models the way a shared handle is used: copy it under the lock, work with the copy outside, and
// let another thread withdraw the original at any moment.
TEST(HttpClient, RequestsOnTwoThreadsShareAConnectionWhileItIsWithdrawn) {
    ScriptedServer server([](const ScriptedRequest& r, ScriptedConnection& c) {
        c.sleepFor(5ms);
        c.respond(200, "answer " + r.target);
    });
    const int connectionsBefore = net::liveConnectionCount();
    std::shared_ptr<net::HttpConnection> published = connectTo(server);
    std::mutex lock;  // stands for frameLock around the published handle
    std::atomic<int> failures{0};
    auto worker = [&](const std::wstring& prefix) {
        for (int i = 0; i < 40; ++i) {
            std::shared_ptr<net::HttpConnection> held;
            {
                std::lock_guard<std::mutex> guard(lock);
                // The lock covers the copy alone. Holding it during the fetch would make the two
                // workers take turns and the withdrawal wait for a whole request.
                held = published;
            }
            // The handle was withdrawn, which is the normal way for a worker to stop before its 40
            // requests are done.
            if (!held) {
                break;
            }
            const std::wstring target = prefix + std::to_wstring(i);
            const Fetched result = fetch(held, target);
            // The server echoes the target as it came over the wire, so the expected text has to
            // be encoded in the same way. An answer meant for the other thread would differ in its
            // prefix.
            if (result.body != "answer " + net::encodeRequestTarget(target)) {
                ++failures;
            }
        }
    };
    std::thread a(worker, L"/a");
    std::thread b(worker, L"/b");
    // The handle is withdrawn after 20 of at most 80 requests, to catch the workers in the middle
    // of their loops.
    ASSERT_TRUE(server.waitForRequests(20));
    {
        std::lock_guard<std::mutex> guard(lock);
        published.reset();
    }
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Both workers have given up their copies by now, so nothing keeps the connection.
    EXPECT_EQ(net::liveConnectionCount(), connectionsBefore);
}

// The time limit for connecting is separate from the request deadlines, and running into it fails
// the send.
TEST(HttpClient, TheConnectTimeoutGivesUpOnAServerThatNeverAccepts) {
    SilentListener silent;
    auto session = net::openSession(L"Ovisto");
    ASSERT_TRUE(net::setConnectTimeout(*session, 300));
    auto request = net::openRequest(net::connect(session, L"127.0.0.1", silent.port()), L"/");
    EXPECT_FALSE(request->send());
    EXPECT_EQ(request->lastError(), 28u);
}

TEST(HttpProxy, AProxyGetsTheAbsoluteFormNamingTheConfiguredHost) {
    // A scripted server standing in for a proxy shows what a proxy is sent.
    ScriptedServer proxy([](const ScriptedRequest& r, ScriptedConnection& c) {
        c.respond(200, "via proxy " + r.target);
    });
    auto session = net::openSession(L"Ovisto");
    ASSERT_TRUE(net::setSessionProxy(*session, {L"http://" + widen(proxy.authority()), L""}));
    // Names under .invalid do not resolve, so an answer shows that the client left the name to the
    // proxy and did not look it up itself.
    auto connection = net::connect(session, L"camera-server.invalid", 8080);
    EXPECT_EQ(fetch(connection, L"/?username=a b").body,
              "via proxy http://camera-server.invalid:8080/?username=a%20b");
    // Behind a proxy the target is appended to the configured address with a slash between, even
    // if it looks like a full URL itself. It can not turn the proxy towards other.invalid.
    EXPECT_EQ(fetch(connection, L"http://other.invalid/c&size=0").body,
              "via proxy http://camera-server.invalid:8080/http://other.invalid/c&size=0");
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Host"), "camera-server.invalid:8080");
    EXPECT_EQ(seen[0].header("User-Agent"), "Ovisto");
    // No credentials were set, so none may be offered.
    EXPECT_FALSE(seen[0].hasHeader("Proxy-Authorization"));
}

// Both servers answer for themselves and the proxy forwards nothing, so the body names the server
// that was contacted.
TEST(HttpProxy, TheBypassListSendsMatchingHostsDirect) {
    ScriptedServer proxy(
        [](const ScriptedRequest&, ScriptedConnection& c) { c.respond(200, "proxy"); });
    ScriptedServer direct(
        [](const ScriptedRequest&, ScriptedConnection& c) { c.respond(200, "direct"); });
    const std::wstring proxyName = widen(proxy.authority());
    struct Case {
        std::wstring bypass;
        std::wstring host;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {L"", L"127.0.0.1", "proxy"},
        {L"127.0.0.1", L"127.0.0.1", "direct"},
        {L"localhost, 127.0.0.0/8", L"127.0.0.1", "direct"},
        {L"10.0.0.0/8", L"127.0.0.1", "proxy"},
        {L"*", L"127.0.0.1", "direct"},
        {L"127.0.0.10", L"127.0.0.1", "proxy"},
        {L"localhost", L"LOCALHOST", "direct"},
        {L".localhost", L"localhost", "direct"},
        {L"<local>", L"localhost", "direct"},
    };
    for (const auto& c : cases) {
        // The proxy and its bypass list are settings of the session, so each case gets a new one
        // and nothing is left over from the case before.
        auto session = net::openSession(L"Ovisto");
        net::setSessionProxy(*session, {proxyName, c.bypass});
        // The address is that of the direct server in each case; the bypass list alone decides
        // whether the request goes there.
        const Fetched result = fetch(net::connect(session, c.host, direct.port()), L"/");
        EXPECT_EQ(result.body, c.expected) << c.expected;
    }
}

}  // namespace
