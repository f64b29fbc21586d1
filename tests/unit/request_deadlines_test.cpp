// The bounds on a request once connected, driven by a fake clock one millisecond at a time:
// which bound passes and exactly when, and that msUntilNextCheck wakes the caller right then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/request_deadlines.h"

namespace {

using net::PassedDeadline;
using net::RequestDeadlinePolicy;

// Each kind stands for one call on the policy, made in apply(). Only Body uses the event's byte
// count.
enum class Kind { Start, Reconnect, Headers, Body, Pause, Resume };

struct Event {
    // Milliseconds on the fake clock, which run() starts at 0. An event with a negative time would
    // never match the clock and would hold back those behind it.
    std::int64_t at;
    Kind kind;
    std::int64_t bytes = 0;
};

struct Script {
    std::vector<Event> events;
    // Events may be added in any order of time, because run() sorts them. For events of the same
    // millisecond the order of the calls is kept and matters.
    Script& at(std::int64_t ms, Kind kind, std::int64_t bytes = 0) {
        events.push_back({ms, kind, bytes});
        return *this;
    }
    // `bytes` every `step` ms from `from` up to and including `to`.
    Script& every(std::int64_t from, std::int64_t to, std::int64_t step, std::int64_t bytes) {
        // The step must be above zero or the loop never ends. `to` gets an event only if the steps
        // land on it: from 600 to 60000 by 500, the last one is at 59600.
        for (std::int64_t t = from; t <= to; t += step) {
            at(t, Kind::Body, bytes);
        }
        return *this;
    }
};

// The defaults are the answer for a script that reaches its horizon with no bound passed, and the
// table rows for such scripts expect exactly None and -1.
struct Outcome {
    PassedDeadline which = PassedDeadline::None;
    std::int64_t at = -1;
};

void apply(RequestDeadlinePolicy& policy, const Event& event) {
    switch (event.kind) {
        case Kind::Start:
            policy.started(event.at);
            break;
        case Kind::Reconnect:
            policy.awaitingConnection();
            break;
        case Kind::Headers:
            policy.headersArrived(event.at);
            break;
        case Kind::Body:
            policy.bodyBytes(event.at, event.bytes);
            break;
        case Kind::Pause:
            policy.paused(event.at);
            break;
        case Kind::Resume:
            policy.resumed(event.at);
            break;
    }
}

// Runs the script to `horizon` and returns the first bound that passed. Between events the
// caller would sleep for msUntilNextCheck; each prediction made after the last event must
// name the very millisecond the bound then passes.
Outcome run(const net::RequestDeadlines& bounds, Script script, std::int64_t horizon,
            const std::string& what) {
    // The sort has to be stable: scripts put Start and Headers both at 0, or Body and Pause both
    // at 10, and the policy must see them in the order written.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const Event& a, const Event& b) { return a.at < b.at; });
    RequestDeadlinePolicy policy(bounds);
    std::size_t next = 0;
    std::optional<std::int64_t> wake;  // where the predictions since the last event point
    bool eventNow = false;
    for (std::int64_t t = 0; t <= horizon; ++t) {
        eventNow = false;
        // Events of this millisecond are applied before the policy is asked, so headers arriving
        // at 10000 still meet a bound that ends at 10000.
        while (next < script.events.size() && script.events[next].at == t) {
            apply(policy, script.events[next++]);
            eventNow = true;
        }
        const PassedDeadline which = policy.expired(t);
        if (which != PassedDeadline::None) {
            EXPECT_EQ(policy.msUntilNextCheck(t), 0) << what;
            // An event in this very millisecond may have moved the bound, so the earlier
            // prediction is held to account only when there was none.
            if (!eventNow && wake) {
                EXPECT_EQ(*wake, t) << what << ": the caller was told to sleep past the bound";
            }
            return {which, t};
        }
        const std::int64_t sleep = policy.msUntilNextCheck(t);
        // A zero here would make a caller spin, since no bound has passed yet.
        EXPECT_GT(sleep, 0) << what << " at " << t;
        // Turned into a point in time so that predictions can be compared: 9900 ms at 100 and 9899
        // ms at 101 both name 10000. The no-deadline mark is not a duration and must not be added
        // to the clock.
        const std::optional<std::int64_t> predicted = sleep == RequestDeadlinePolicy::kNoDeadline
                                                          ? std::nullopt
                                                          : std::optional<std::int64_t>(t + sleep);
        // Without a new event the wake-up point has to stay put. `wake` starts empty, so a script
        // with no events also proves that the policy reports no deadline throughout.
        if (!eventNow && predicted != wake) {
            ADD_FAILURE() << what << ": the next check moved at " << t << " with nothing new";
        }
        wake = predicted;
    }
    return {};
}

TEST(RequestDeadlines, EachBoundPassesExactlyWhenItShould) {
    const net::RequestDeadlines defaults;  // 10 s headers, 10240 bytes a 10 s window, 60 s
    struct Case {
        std::string what;
        std::function<Script()> script;
        // Running on past the body's end would count the silence after it as a server too slow,
        // and the rate bound would pass.
        std::int64_t horizon;  // the body's end, for a request that completes
        PassedDeadline which;
        std::int64_t at;
    };
    using K = Kind;
    // The first rate window ends a full 10000 ms after the headers: with headers at 100 and 100
    // bytes every 100 ms, only 10000 of the 10240 bytes are in by 10100, and the bound passes
    // there. Once a window has been filled, bytes count up to and including 10000 ms after they
    // came, so a burst at 50 holds until 10050 and the bound passes at 10051.
    const std::vector<Case> cases = {
        {"connecting: nothing runs before the connection is up", [] { return Script{}; }, 100000,
         PassedDeadline::None, -1},
        {"headers late", [] { return Script{}.at(0, K::Start); }, 20000, PassedDeadline::Headers,
         10000},
        {"headers in the last millisecond, then a fast body",
         [] {
             return Script{}.at(0, K::Start).at(10000, K::Headers).every(10100, 15000, 100, 2000);
         },
         15000, PassedDeadline::None, -1},
        {"a byte every 500 ms",
         [] { return Script{}.at(0, K::Start).at(100, K::Headers).every(600, 60000, 500, 1); },
         60000, PassedDeadline::BodyRate, 10100},
        {"slow but steady, 1100 bytes/s for 30 s",
         [] { return Script{}.at(0, K::Start).at(100, K::Headers).every(200, 30100, 100, 110); },
         30100, PassedDeadline::None, -1},
        {"steady just under the rate, 1000 bytes/s",
         [] { return Script{}.at(0, K::Start).at(100, K::Headers).every(200, 30100, 100, 100); },
         30100, PassedDeadline::BodyRate, 10100},
        {"a burst, then silence",
         [] { return Script{}.at(0, K::Start).at(0, K::Headers).at(50, K::Body, 1 << 20); }, 60000,
         PassedDeadline::BodyRate, 10051},
        {"the window's bytes in its last millisecond",
         [] { return Script{}.at(0, K::Start).at(0, K::Headers).at(10000, K::Body, 10240); }, 60000,
         PassedDeadline::BodyRate, 20001},
        {"two windows' worth in two bursts: the window lasts from the later one",
         [] {
             // Either burst alone fills a window. When the first stops counting at 11001 the
             // second still carries the rate, until 5000 + 10000 + 1 = 15001.
             return Script{}
                 .at(0, K::Start)
                 .at(0, K::Headers)
                 .at(1000, K::Body, 10240)
                 .at(5000, K::Body, 10240);
         },
         60000, PassedDeadline::BodyRate, 15001},
        {"one byte short in the first window",
         [] { return Script{}.at(0, K::Start).at(0, K::Headers).at(10000, K::Body, 10239); }, 60000,
         PassedDeadline::BodyRate, 10000},
        {"a fast body past the total",
         [] { return Script{}.at(0, K::Start).at(10, K::Headers).every(100, 70000, 100, 10000); },
         70000, PassedDeadline::Total, 60000},
        {"the reader behind: paused time does not count against the server",
         [] {
             // The pause lasts 25000 ms and moves the window's end by as much: 10 + 25000 + 10000
             // + 1 = 35011.
             return Script{}
                 .at(0, K::Start)
                 .at(0, K::Headers)
                 .at(10, K::Body, 300000)
                 .at(10, K::Pause)
                 .at(25010, K::Resume);
         },
         70000, PassedDeadline::BodyRate, 35011},
        {"redirects: the headers bound per hop, the total from the first, none while connecting",
         [] {
             // Each wait for headers is 9000 or 9500 ms, below the bound of 10000, though together
             // they far exceed it. The last hop starts at 55000 and could wait until 65000, so the
             // total, counted from the first start at 0, passes before it at 60000.
             return Script{}
                 .at(0, K::Start)
                 .at(9000, K::Headers)
                 .at(9000, K::Body, 100)
                 .at(9100, K::Reconnect)
                 .at(9500, K::Start)
                 .at(19000, K::Headers)
                 .at(19000, K::Body, 100)
                 .at(19100, K::Reconnect)
                 .at(30000, K::Start)  // a slow connect: the last window would have ended
                 .at(39000, K::Headers)
                 .at(39100, K::Reconnect)
                 .at(39500, K::Start)
                 .at(49000, K::Headers)
                 .at(49100, K::Reconnect)
                 .at(55000, K::Start);
         },
         80000, PassedDeadline::Total, 60000},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(defaults, c.script(), c.horizon, c.what);
        EXPECT_EQ(outcome.which, c.which) << c.what;
        EXPECT_EQ(outcome.at, c.at) << c.what;
    }
}

TEST(RequestDeadlines, ShortenedBoundsAndNoRateBound) {
    struct Case {
        std::string what;
        net::RequestDeadlines bounds;
        std::function<Script()> script;
        PassedDeadline which;
        std::int64_t at;
    };
    using K = Kind;
    // With headers at 5, the 400 ms window ends at 405 with 4 bytes in, far from 4096. A minimum
    // of 0 bytes switches the rate bound off, and the same trickle lasts until the total at 3000.
    const std::vector<Case> cases = {
        {"a trickle against a short window",
         {400, 400, 4096, 3000},
         [] { return Script{}.at(0, K::Start).at(5, K::Headers).every(100, 3000, 100, 1); },
         PassedDeadline::BodyRate,
         405},
        {"no rate bound: only the total ends a trickle",
         {400, 400, 0, 3000},
         [] { return Script{}.at(0, K::Start).at(5, K::Headers).every(100, 3000, 100, 1); },
         PassedDeadline::Total,
         3000},
    };
    for (const Case& c : cases) {
        // The horizon of 5000 lies beyond the longest total of 3000, so a bound that fails to pass
        // shows up as None.
        const Outcome outcome = run(c.bounds, c.script(), 5000, c.what);
        EXPECT_EQ(outcome.which, c.which) << c.what;
        EXPECT_EQ(outcome.at, c.at) << c.what;
    }
}

}  // namespace
