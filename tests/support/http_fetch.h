// One whole GET the way the viewer makes it (send, receive, then the body loop), and a
// connection to a scripted server on loopback, for the HTTP client's tests on both systems.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/http.h"
#include "support/scripted_server.h"

struct Fetched {
    bool sent = false;
    bool received = false;  // sent, and the response's headers came
    long status = 0;
    std::string body;
    std::vector<std::uint32_t> queryErrors;  // what the body loop's queries failed with
    std::uint32_t error = 0;                 // the request's error when nothing was received
};

Fetched fetch(const std::shared_ptr<net::HttpConnection>& connection, const std::wstring& target);

// A connection to the scripted server's port on 127.0.0.1, in a session of its own unless one
// is given.
std::shared_ptr<net::HttpConnection> connectTo(const ScriptedServer& server,
                                               std::shared_ptr<net::HttpSession> session = {});

std::wstring widen(const std::string& ascii);
