// The bounds on a request once connected (net/request_deadlines.h).
//
// The body's rate is judged on windows that end at the moment looked at: the window
// [t - windowMs, t] must hold minWindowBytes for every t from windowMs after the headers on.
// With no more bytes, the window stays filled for as long as it reaches back to the arrival
// at which the latest minWindowBytes begin, so only those arrivals are kept.
#include "net/request_deadlines.h"

#include <algorithm>

namespace net {

void RequestDeadlinePolicy::started(std::int64_t nowMs) {
    if (!running_) {
        running_ = true;
        firstStart_ = nowMs;
    }
    connected_ = true;
    hopStart_ = nowMs;
    headers_ = false;
    paused_ = false;
    pausedFor_ = 0;
    arrivals_.clear();
    arrivalBytes_ = 0;
}

void RequestDeadlinePolicy::awaitingConnection() {
    connected_ = false;
    headers_ = false;
    paused_ = false;
    arrivals_.clear();
    arrivalBytes_ = 0;
}

void RequestDeadlinePolicy::headersArrived(std::int64_t nowMs) {
    if (headers_) {
        return;
    }
    headers_ = true;
    headersAt_ = bodyClock(nowMs);
    arrivals_.clear();
    arrivalBytes_ = 0;
}

void RequestDeadlinePolicy::bodyBytes(std::int64_t nowMs, std::int64_t count) {
    if (count <= 0) {
        return;
    }
    headersArrived(nowMs);
    if (bounds_.minWindowBytes <= 0) {
        return;
    }
    const std::int64_t at = bodyClock(nowMs);
    if (!arrivals_.empty() && arrivals_.back().first == at) {
        arrivals_.back().second += count;
    } else {
        arrivals_.emplace_back(at, count);
    }
    arrivalBytes_ += count;
    while (arrivals_.size() > 1 &&
           arrivalBytes_ - arrivals_.front().second >= bounds_.minWindowBytes) {
        arrivalBytes_ -= arrivals_.front().second;
        arrivals_.pop_front();
    }
}

void RequestDeadlinePolicy::paused(std::int64_t nowMs) {
    if (!paused_) {
        paused_ = true;
        pausedSince_ = nowMs;
    }
}

void RequestDeadlinePolicy::resumed(std::int64_t nowMs) {
    if (paused_) {
        pausedFor_ += nowMs - pausedSince_;
        paused_ = false;
    }
}

std::int64_t RequestDeadlinePolicy::bodyClock(std::int64_t nowMs) const {
    return nowMs - pausedFor_ - (paused_ ? nowMs - pausedSince_ : 0);
}

std::int64_t RequestDeadlinePolicy::rateDeadline() const {
    if (!headers_ || paused_ || bounds_.minWindowBytes <= 0) {
        return kNoDeadline;
    }
    if (arrivalBytes_ < bounds_.minWindowBytes) {
        return headersAt_ + bounds_.windowMs;
    }
    return arrivals_.front().first + bounds_.windowMs + 1;
}

std::pair<std::int64_t, PassedDeadline> RequestDeadlinePolicy::nextDeadline(
    std::int64_t nowMs) const {
    std::pair<std::int64_t, PassedDeadline> next{kNoDeadline, PassedDeadline::None};
    const auto consider = [&next](std::int64_t at, PassedDeadline which) {
        if (at < next.first) {
            next = {at, which};
        }
    };
    if (connected_ && !headers_) {
        consider(hopStart_ + bounds_.headersMs, PassedDeadline::Headers);
    }
    const std::int64_t rate = rateDeadline();
    if (rate != kNoDeadline) {
        consider(nowMs + (rate - bodyClock(nowMs)), PassedDeadline::BodyRate);
    }
    if (running_) {
        consider(firstStart_ + bounds_.totalMs, PassedDeadline::Total);
    }
    return next;
}

PassedDeadline RequestDeadlinePolicy::expired(std::int64_t nowMs) const {
    const auto [at, which] = nextDeadline(nowMs);
    return which != PassedDeadline::None && nowMs >= at ? which : PassedDeadline::None;
}

std::int64_t RequestDeadlinePolicy::msUntilNextCheck(std::int64_t nowMs) const {
    const auto [at, which] = nextDeadline(nowMs);
    if (which == PassedDeadline::None) {
        return kNoDeadline;
    }
    return std::max<std::int64_t>(0, at - nowMs);
}

}  // namespace net
