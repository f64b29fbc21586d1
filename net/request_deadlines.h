// How long a request may take once its connection is up, apart from any HTTP library: the
// caller reports what happens with a monotonic clock in milliseconds of its own and asks
// whether a bound has passed, so that a stalled or trickling server cannot hold a request
// for ever while a large body over a slow but steady link still arrives. Connecting is not
// bounded here (it keeps the connect time-out).
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <utility>

namespace net {

// The bounds on a request once its connection is up.
struct RequestDeadlines {
    // From the request being sent to the end of the response headers; restarts on every hop
    // of a redirect.
    std::int32_t headersMs = 10000;
    // After the headers, every window of windowMs (the first starting when the headers
    // arrived) brings at least minWindowBytes of body: 1 KiB/s over any 10 s by default.
    // 0 bytes: no bound on the rate.
    std::int32_t windowMs = 10000;
    std::int64_t minWindowBytes = 10240;
    // The whole request, from its first connection being up, across all redirects.
    std::int32_t totalMs = 60000;
};

enum class PassedDeadline {
    None,
    Headers,   // the response headers are late
    BodyRate,  // a window of the body brought too little
    Total,     // the whole request took too long
};

// The bounds applied to one request (all of its redirect hops). What has arrived by the time
// the caller looks counts: a caller late to look, or one that stopped taking the body because
// its reader was behind (paused), is not the server's fault.
class RequestDeadlinePolicy {
  public:
    // msUntilNextCheck while no bound runs (before the connection is up).
    static constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

    explicit RequestDeadlinePolicy(const RequestDeadlines& bounds = {}) : bounds_(bounds) {}

    // The connection is up and the request is being written: a hop begins (the first one
    // starts the total).
    void started(std::int64_t nowMs);
    // A redirect's next hop is connecting: until started() again only the total runs.
    void awaitingConnection();
    void headersArrived(std::int64_t nowMs);
    // `count` bytes of body arrived (bytes before the headers imply them).
    void bodyBytes(std::int64_t nowMs, std::int64_t count);
    // The caller stopped taking the body (its reader is behind) and took it up again; the
    // rate bound stands still meanwhile.
    void paused(std::int64_t nowMs);
    void resumed(std::int64_t nowMs);

    // The bound that has passed at `nowMs` (the earliest of them), or None.
    PassedDeadline expired(std::int64_t nowMs) const;
    // How long the caller may wait before it has to look again: 0 once a bound has passed,
    // kNoDeadline while none runs.
    std::int64_t msUntilNextCheck(std::int64_t nowMs) const;

  private:
    // Time on the body's clock, which stands still while the transfer is paused.
    std::int64_t bodyClock(std::int64_t nowMs) const;
    // The first moment on the body's clock at which the window ending there holds too little,
    // if no more bytes come; the maximum when the rate is not bounded now.
    std::int64_t rateDeadline() const;
    // The earliest bound that runs, in caller time, with the one it is.
    std::pair<std::int64_t, PassedDeadline> nextDeadline(std::int64_t nowMs) const;

    RequestDeadlines bounds_;
    bool running_ = false;    // the first hop's connection is up
    bool connected_ = false;  // the current hop's connection is up
    std::int64_t firstStart_ = 0;
    std::int64_t hopStart_ = 0;
    bool headers_ = false;
    std::int64_t headersAt_ = 0;  // body clock
    bool paused_ = false;
    std::int64_t pausedSince_ = 0;  // caller time
    std::int64_t pausedFor_ = 0;    // ms paused so far in this hop
    // The latest arrivals (body clock, bytes), only as many as hold minWindowBytes together;
    // the window stays filled for as long as it still reaches back to the first of them.
    std::deque<std::pair<std::int64_t, std::int64_t>> arrivals_;
    std::int64_t arrivalBytes_ = 0;
};

}  // namespace net
