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
#include "net/http_impl.h"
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

// Agent and proxy in UTF-8, as libcurl takes them.
class HttpSession : public SessionState<SessionSettings<std::string>> {
  public:
    using Options = SessionSettings<std::string>;
    explicit HttpSession(std::string agent) { settings.agent = std::move(agent); }
};

// A connection with its pool of transfer slots.
class CurlConnection : public HttpConnection {
  public:
    using HttpConnection::HttpConnection;
    ~CurlConnection() override;

    // An idle slot of the pool, or a new one; null when none can be made.
    std::unique_ptr<TransferSlot> takeSlot();
    // Back into the pool after a complete response, so its socket serves the next request
    // (unless the connection's requests were aborted: then it goes).
    void giveBack(std::unique_ptr<TransferSlot> slot);
    // A request's slot among the running ones, for abortRequests to wake; false (and not
    // listed) once the connection's requests are aborted.
    bool enlist(TransferSlot& slot);
    void delist(TransferSlot& slot);

    // Guarded by mutex (pinnedKey empty: CA verification).
    std::vector<std::unique_ptr<TransferSlot>> idle;
    std::vector<TransferSlot*> running;  // their multi handles get woken by abortRequests
};

}  // namespace net
