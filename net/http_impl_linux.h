// What net/http_linux.cpp and net/http_request_linux.cpp share behind net/http.h: the
// session's options, the connection with its pool of transfer slots, and the slot itself (a
// multi handle with one easy handle; the multi handle owns the kept-alive TCP connection).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/tls_trust.h"

namespace net {

struct TransferSlot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // Filled inside the handshake of the slot's connection; lives as long as that connection
    // (the multi handle, which closes it, goes first).
    CertificateCapture capture;

    TransferSlot() : multi(curl_multi_init()), easy(curl_easy_init()) {}
    ~TransferSlot() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);  // closes the connection it kept
        }
    }
    TransferSlot(const TransferSlot&) = delete;
    TransferSlot& operator=(const TransferSlot&) = delete;
    bool valid() const { return multi != nullptr && easy != nullptr; }
};

class HttpSession {
  public:
    explicit HttpSession(std::string agent);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // What a request needs of its session, copied once per request.
    struct Options {
        std::string agent;
        bool hasProxy = false;
        std::string proxy;
        std::string bypass;
        long connectTimeoutMs = 0;
        RequestDeadlines deadlines;
    };
    Options options() const {
        std::lock_guard<std::mutex> lock(mutex);
        return settings;
    }

    mutable std::mutex mutex;
    Options settings;  // guarded by mutex
};

class HttpConnection {
  public:
    HttpConnection(std::shared_ptr<HttpSession> sessionArg, std::string hostArg,
                   std::uint16_t portArg, bool tlsArg);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // An idle slot of the pool, or a new one; null when none can be made.
    std::unique_ptr<TransferSlot> takeSlot();
    // Back into the pool after a complete response, so its socket serves the next request
    // (unless the connection's requests were aborted: then it goes).
    void giveBack(std::unique_ptr<TransferSlot> slot);
    // A request's slot among the running ones, for abortRequests to wake; false (and not
    // listed) once the connection's requests are aborted.
    bool enlist(TransferSlot& slot);
    void delist(TransferSlot& slot);

    const std::shared_ptr<HttpSession> session;
    const std::string host;  // UTF-8
    const std::uint16_t port;
    const bool tls;
    std::mutex mutex;
    std::vector<std::unique_ptr<TransferSlot>> idle;
    std::string pinnedKey;              // guarded by mutex; empty: CA verification
    std::optional<TlsRefusal> refusal;  // guarded by mutex; the last handshake refused
    // Set once by abortRequests; a running request looks at it whenever its wait ends.
    std::atomic<bool> aborted{false};
    std::vector<TransferSlot*> running;  // guarded by mutex; their multi handles get woken
};

}  // namespace net
