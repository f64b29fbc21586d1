// Requests over libcurl (openRequest of net/http.h).
//
// A request takes a transfer slot from its connection's pool and drives the slot's multi
// handle itself, so headers can be looked at after the response arrived and the body read
// in pieces; the write callback pauses the transfer when the caller has not taken what was
// buffered, so a large body never piles up in memory. After a complete response the slot
// goes back to the pool and its socket serves the next request. Once connected, the
// request's bounds (net/request_deadlines.h) are checked whenever a wait ends, and every wait
// ends by the next of them; abortRequests wakes the waits of its connection's requests.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "net/ascii_text.h"
#include "net/http.h"
#include "net/http_impl.h"
#include "net/http_impl_linux.h"
#include "net/http_tls_linux.h"
#include "net/proxy.h"
#include "net/redirect_location.h"
#include "net/request_deadlines.h"
#include "net/request_target.h"
#include "net/server_host.h"
#include "settings/text_codec.h"

namespace net {

static_assert(CURLE_ABORTED_BY_CALLBACK == kRequestAborted);
static_assert(CURLE_UNSUPPORTED_PROTOCOL == http_error::kUnsupportedScheme &&
              CURLE_URL_MALFORMAT == http_error::kMalformedHost &&
              CURLE_COULDNT_RESOLVE_HOST == http_error::kCannotResolve &&
              CURLE_COULDNT_CONNECT == http_error::kRefused &&
              CURLE_WEIRD_SERVER_REPLY == http_error::kWeirdReply &&
              CURLE_PARTIAL_FILE == http_error::kBodyCutShort &&
              CURLE_OUT_OF_MEMORY == http_error::kOutOfMemory &&
              CURLE_OPERATION_TIMEDOUT == http_error::kTimedOut &&
              CURLE_SSL_CONNECT_ERROR == http_error::kTlsHandshake &&
              CURLE_BAD_FUNCTION_ARGUMENT == http_error::kOutOfOrder &&
              CURLE_TOO_MANY_REDIRECTS == http_error::kTooManyRedirects &&
              CURLE_GOT_NOTHING == http_error::kEmptyReply &&
              CURLE_SEND_ERROR == http_error::kSendFailed &&
              CURLE_RECV_ERROR == http_error::kReset &&
              CURLE_PEER_FAILED_VERIFICATION == http_error::kCertificateRefused &&
              CURLE_SSL_PINNEDPUBKEYNOTMATCH == http_error::kKeyNotPinned);

namespace {

// Bytes a request buffers ahead of its reader before the transfer is paused.
constexpr std::size_t kBufferLimit = 256 * 1024;
constexpr int kPollMs = 1000;

std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class CurlRequest final : public RequestCore {
  public:
    CurlRequest(std::shared_ptr<HttpConnection> connectionArg, std::string targetArg)
        : RequestCore(connectionArg->host, connectionArg->port, std::move(targetArg)),
          connection(std::static_pointer_cast<CurlConnection>(std::move(connectionArg))) {}

    ~CurlRequest() override { finishTransfer(); }

    bool setProxyUsername(const std::wstring& user) override {
        proxyUser = toUtf8(user);
        return true;
    }
    bool setProxyPassword(const std::wstring& password) override {
        proxyPassword = toUtf8(password);
        return true;
    }

    bool send() override {
        if (state != State::Created) {
            return fail(CURLE_BAD_FUNCTION_ARGUMENT);
        }
        if (!plainHost(host)) {
            return fail(CURLE_URL_MALFORMAT);
        }
        if (withdrawn()) {
            return fail(CURLE_ABORTED_BY_CALLBACK);
        }
        options = connection->session->options();
        deadlines = RequestDeadlinePolicy(options.deadlines);
        {
            std::lock_guard<std::mutex> lock(connection->mutex);
            pinnedKey = connection->pinnedKey;
        }
        slot = connection->takeSlot();
        if (!slot) {
            return fail(CURLE_OUT_OF_MEMORY);
        }
        if (!connection->enlist(*slot)) {
            slot.reset();  // aborted meanwhile: its socket is not kept
            return fail(CURLE_ABORTED_BY_CALLBACK);
        }
        listed = true;
        if (!startTransfer()) {
            return false;
        }
        // Sent once the connection is up and the request is on its way; a failure before that
        // (refused, unreachable, connect time-out, aborted) is a failed send.
        pumpUntil([this] { return connected || headersComplete; });
        if (!connected && !headersComplete && done && result != CURLE_OK) {
            if (connection->tls && !brokenOff) {
                recordRefusal();
            }
            return fail(result);
        }
        state = State::Sent;
        return true;
    }

    bool receiveResponse() override {
        if (state != State::Sent) {
            return fail(CURLE_BAD_FUNCTION_ARGUMENT);
        }
        if (withdrawn()) {
            return fail(CURLE_ABORTED_BY_CALLBACK);
        }
        for (;;) {
            pumpUntil([this] { return headersComplete; });
            if (!headersComplete) {
                if (!done || result != CURLE_OK) {
                    return fail(done ? result : CURLE_RECV_ERROR);
                }
                headersComplete = true;  // a response without body whose end came first
            }
            const std::string location = headers.value("location");
            const bool redirect = isRedirectStatus(status) && !location.empty();
            if (!redirect) {
                break;
            }
            if (redirects >= kMaxRedirects) {
                return fail(CURLE_TOO_MANY_REDIRECTS);
            }
            if (!followRedirect(location)) {
                return false;
            }
        }
        state = State::Received;
        return true;
    }

    bool queryDataAvailable(std::uint32_t& available) override {
        available = 0;
        if (state != State::Received) {
            return fail(CURLE_BAD_FUNCTION_ARGUMENT);
        }
        if (withdrawn()) {
            return fail(CURLE_ABORTED_BY_CALLBACK);
        }
        waitForData();
        const std::size_t buffered = body.size() - bodyOffset;
        if (buffered > 0) {
            available = static_cast<std::uint32_t>(std::min<std::size_t>(buffered, UINT32_MAX));
            return true;
        }
        if (result != CURLE_OK) {
            return fail(result);
        }
        return true;  // the end of the body
    }

    bool readData(void* out, std::uint32_t count, std::uint32_t& read) override {
        read = 0;
        if (state != State::Received) {
            return fail(CURLE_BAD_FUNCTION_ARGUMENT);
        }
        if (count == 0) {
            return true;
        }
        if (withdrawn()) {
            return fail(CURLE_ABORTED_BY_CALLBACK);
        }
        waitForData();
        const std::size_t buffered = body.size() - bodyOffset;
        if (buffered == 0) {
            return result == CURLE_OK ? true : fail(result);
        }
        const std::size_t n = std::min<std::size_t>(buffered, count);
        std::memcpy(out, body.data() + bodyOffset, n);
        bodyOffset += n;
        if (bodyOffset == body.size()) {
            body.clear();
            bodyOffset = 0;
        }
        read = static_cast<std::uint32_t>(n);
        return true;
    }

    long statusCode() const override { return status; }

  private:
    // True once the connection's requests are aborted; a transfer still open is broken off.
    bool withdrawn() {
        if (!connection->aborted.load()) {
            return false;
        }
        if (slot && !(brokenOff && result == CURLE_ABORTED_BY_CALLBACK)) {
            breakOff(CURLE_ABORTED_BY_CALLBACK);
        }
        return true;
    }

    // Ends the transfer from our side (a bound passed, or aborted). Removed from its multi
    // handle while still running, the transfer's connection is closed at once, and the slot
    // is not given back.
    void breakOff(CURLcode code) {
        done = true;
        result = code;
        brokenOff = true;
        if (added) {
            curl_multi_remove_handle(slot->multi, slot->easy);
            added = false;
        }
    }

    std::string scheme() const { return connection->tls ? "https" : "http"; }

    void recordRefusal() {
        auto refusal = refusalOf(result, slot->capture, pinnedKey, serverKey(host, port));
        if (refusal) {
            std::lock_guard<std::mutex> lock(connection->mutex);
            connection->refusal = std::move(refusal);
        }
    }

    bool startTransfer() {
        CURL* easy = slot->easy;
        curl_easy_reset(easy);
        resetResponse();
        connected = false;
        done = false;
        result = CURLE_OK;
        deadlines.awaitingConnection();

        const std::string hostPort = authority(host, port);
        url = scheme() + "://" + hostPort + "/";
        const bool viaProxy = options.hasProxy && !bypassesProxy(host, options.bypass);
        std::string wireTarget = target.empty() ? std::string("/") : target;
        if (viaProxy && !connection->tls) {
            // A proxy takes the absolute form; it names the configured host, whatever the
            // target holds. Over TLS the proxy only opens a tunnel (CONNECT) and the request
            // inside it keeps its own form.
            wireTarget = "http://" + hostPort + (wireTarget.front() == '/' ? "" : "/") + wireTarget;
        }
        requestTarget = wireTarget;

        bool ok = true;
        auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
        set(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
        set(curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, requestTarget.c_str()));
        set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, scheme().c_str()));
        if (connection->tls) {
            slot->capture = {};
            set(setTlsOptions(easy, pinnedKey, &slot->capture) ? CURLE_OK
                                                               : CURLE_BAD_FUNCTION_ARGUMENT);
            // The proxy's answer to CONNECT is no response of the server's.
            set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
        }
        set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
        set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
        set(curl_easy_setopt(easy, CURLOPT_USERAGENT, options.agent.c_str()));
        // No proxy unless one was installed: the environment is not consulted behind our back.
        set(curl_easy_setopt(easy, CURLOPT_PROXY, viaProxy ? options.proxy.c_str() : ""));
        set(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
        if (viaProxy && proxyUser) {
            set(curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser->c_str()));
        }
        if (viaProxy && proxyPassword) {
            set(curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword->c_str()));
        }
        // Credentials go only to a proxy that asks for them.
        set(curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY)));
        if (options.connectTimeoutMs > 0) {
            set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                                 static_cast<long>(options.connectTimeoutMs)));
        }
        // No list of accepted types: no Accept header.
        set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, noAccept()));
        set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlRequest::onHeader));
        set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
        set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlRequest::onBody));
        set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
        set(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlRequest::onPrereq));
        set(curl_easy_setopt(easy, CURLOPT_PREREQDATA, this));
        if (!ok) {
            return fail(CURLE_BAD_FUNCTION_ARGUMENT);
        }
        if (curl_multi_add_handle(slot->multi, easy) != CURLM_OK) {
            return fail(CURLE_FAILED_INIT);
        }
        added = true;
        return true;
    }

    static curl_slist* noAccept() {
        // Built once and never freed: every transfer of the process points at it.
        static curl_slist* const list = curl_slist_append(nullptr, "Accept:");
        return list;
    }

    void resetResponse() {
        headers.clear();
        status = 0;
        headersComplete = false;
        headerSectionEnded = false;
        discardBody = false;
        body.clear();
        bodyOffset = 0;
        paused = false;
    }

    // Removes the easy handle from its multi handle and hands the slot back when its socket
    // can serve the next request; a transfer broken off early is dropped with its socket.
    void finishTransfer() {
        if (!slot) {
            return;
        }
        if (added) {
            curl_multi_remove_handle(slot->multi, slot->easy);
            added = false;
        }
        if (listed) {
            connection->delist(*slot);
            listed = false;
        }
        if (done && !brokenOff) {
            connection->giveBack(std::move(slot));
        }
        slot.reset();
    }

    bool followRedirect(const std::string& location) {
        const auto next = resolveRedirect(scheme(), host, port, target, location);
        if (!next) {
            return fail(CURLE_URL_MALFORMAT);
        }
        if (const std::uint32_t refused = redirectRefusal(connection->tls, host, port, *next);
            refused != 0 && refused != http_error::kMalformedHost) {
            // A malformed host is refused below, after the redirect's own body was read.
            return fail(static_cast<CURLcode>(refused));
        }

        // Read the redirect's own body to its end so that the socket can be reused.
        discardBody = true;
        resume();
        pumpUntil([] { return false; });
        if (brokenOff) {
            return fail(result);
        }
        curl_multi_remove_handle(slot->multi, slot->easy);
        added = false;

        ++redirects;
        host = next->host;
        port = next->port;
        target = encodeTargetBytes(next->target);
        if (!plainHost(host)) {
            return fail(CURLE_URL_MALFORMAT);
        }
        if (!startTransfer()) {
            return false;
        }
        pumpUntil([this] { return connected || headersComplete; });
        return true;
    }

    // Drives the transfer until `condition` holds or the transfer has ended. Each wait is
    // bounded by the poll interval and the next deadline; connecting by the connect time-out.
    template <typename Condition>
    void pumpUntil(Condition condition) {
        while (!done && !condition()) {
            if (withdrawn()) {
                break;
            }
            int running = 0;
            if (curl_multi_perform(slot->multi, &running) != CURLM_OK) {
                done = true;
                result = CURLE_RECV_ERROR;
                break;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(slot->multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == slot->easy) {
                    done = true;
                    result = message->data.result;
                }
            }
            if (done) {
                break;
            }
            const std::int64_t now = monotonicMs();
            if (deadlines.expired(now) != PassedDeadline::None) {
                breakOff(CURLE_OPERATION_TIMEDOUT);
                break;
            }
            if (condition() || paused) {
                break;  // paused: nothing moves until the reader has taken what is buffered
            }
            const std::int64_t wait =
                std::min<std::int64_t>(kPollMs, deadlines.msUntilNextCheck(now));
            curl_multi_poll(slot->multi, nullptr, 0, static_cast<int>(wait), nullptr);
        }
    }

    void resume() {
        if (paused) {
            paused = false;
            deadlines.resumed(monotonicMs());
            // May call onBody at once with what libcurl held back.
            curl_easy_pause(slot->easy, CURLPAUSE_CONT);
        }
    }

    void waitForData() {
        if (body.size() > bodyOffset || done) {
            return;
        }
        resume();
        pumpUntil([this] { return body.size() > bodyOffset; });
    }

    static int onPrereq(void* user, char*, char*, int, int) {
        auto* self = static_cast<CurlRequest*>(user);
        self->connected = true;
        self->deadlines.started(monotonicMs());
        return CURL_PREREQFUNC_OK;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlRequest*>(user);
        const std::size_t total = size * count;
        std::string_view line(data, total);
        const bool statusLine = line.rfind("HTTP/", 0) == 0;
        if (self->headerSectionEnded &&
            (!statusLine || (self->status >= 200 && self->status != 407))) {
            // Trailers after a chunked body are no response headers: taking them in would let
            // a late "Signal" count or not depending on how the bytes happened to arrive.
            return total;
        }
        if (statusLine) {
            // A new response (after a 1xx, or libcurl answering a proxy's challenge).
            self->headers.clear();
            self->headersComplete = false;
            self->headerSectionEnded = false;
            const std::size_t space = line.find(' ');
            self->status =
                space == std::string_view::npos
                    ? 0
                    : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
            return total;
        }
        const std::string_view content = trimView(line);
        if (content.empty()) {
            self->headerSectionEnded = true;
            // End of this response's headers. An informational one is followed by another;
            // after a proxy's 407 libcurl may send the request again with credentials, so
            // that one counts as final only when its body (or its end) arrives.
            if (self->status >= 200 && self->status != 407) {
                self->headersComplete = true;
                self->deadlines.headersArrived(monotonicMs());
            }
            return total;
        }
        self->headers.addLine(line);
        return total;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlRequest*>(user);
        const std::size_t total = size * count;
        const std::int64_t now = monotonicMs();
        if (self->discardBody) {
            self->deadlines.bodyBytes(now, static_cast<std::int64_t>(total));
            return total;
        }
        self->headersComplete = true;
        if (self->body.size() - self->bodyOffset >= kBufferLimit) {
            // Our reader is behind, not the server: libcurl hands these bytes over again
            // once resumed, and they count then.
            self->paused = true;
            self->deadlines.paused(now);
            return CURL_WRITEFUNC_PAUSE;
        }
        self->deadlines.bodyBytes(now, static_cast<std::int64_t>(total));
        if (self->bodyOffset > 0 && self->bodyOffset == self->body.size()) {
            self->body.clear();
            self->bodyOffset = 0;
        }
        self->body.append(data, total);
        return total;
    }

    std::shared_ptr<CurlConnection> connection;
    std::optional<std::string> proxyUser;
    std::optional<std::string> proxyPassword;
    HttpSession::Options options;
    std::string pinnedKey;  // copied from the connection when sent

    std::unique_ptr<TransferSlot> slot;
    std::string url;
    std::string requestTarget;
    bool added = false;
    bool listed = false;  // among the connection's running slots
    bool connected = false;
    bool done = false;
    bool brokenOff = false;  // ended by us (a deadline, aborted), not by the transfer
    CURLcode result = CURLE_OK;
    RequestDeadlinePolicy deadlines;
    int redirects = 0;

    long status = 0;
    bool headersComplete = false;
    bool headerSectionEnded = false;  // the blank line after this response's headers came
    bool discardBody = false;
    std::string body;
    std::size_t bodyOffset = 0;
    bool paused = false;
};

}  // namespace

std::unique_ptr<HttpRequest> openRequest(std::shared_ptr<HttpConnection> connection,
                                         const std::wstring& target) {
    return openRequestOn<CurlRequest>(std::move(connection), target);
}

}  // namespace net
