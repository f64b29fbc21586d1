/*
 * Carries one request through its stages and records how far it got, so a test can tell a failed
 * send from a failed receive or a failed body query.
 */
#include "support/http_fetch.h"

#include <utility>

#include "net/response_body.h"

Fetched fetch(const std::shared_ptr<net::HttpConnection>& connection, const std::wstring& target) {
    Fetched out;
    auto request = net::openRequest(connection, target);
    if (!request) {
        return out;
    }
    out.sent = request->send();
    // receiveResponse() is not called after a failed send; lastError() then serves either failure.
    out.received = out.sent && request->receiveResponse();
    if (!out.received) {
        out.error = request->lastError();
        return out;
    }
    out.status = request->statusCode();
    net::readResponseBody(
        *request, [&](const char* data, std::uint32_t count) { out.body.append(data, count); },
        [&](std::uint32_t error) { out.queryErrors.push_back(error); });
    return out;
}

std::shared_ptr<net::HttpConnection> connectTo(const ScriptedServer& server,
                                               std::shared_ptr<net::HttpSession> session) {
    if (!session) {
        // No session given: a new one is opened for this connection alone.
        session = net::openSession(L"Ovisto");
    }
    return net::connect(std::move(session), L"127.0.0.1", server.port());
}

std::wstring widen(const std::string& ascii) {
    // Each byte becomes one wide character with no decoding, which is right for ASCII only.
    return std::wstring(ascii.begin(), ascii.end());
}
