// Waiting in worker tests: bounded polls, and a gate that holds a scripted server's answer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/scripted_server.h"

// Holds a handler until the test opens it; the server's shutdown also lets it go.
struct Gate {
    std::atomic<bool> open{false};
    void wait(ScriptedConnection& c) const {
        using namespace std::chrono_literals;
        while (!open && c.sleepFor(5ms)) {
        }
    }
};

// Bounded wait without running the UI loop, so no frame tick fires meanwhile.
inline bool eventually(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}
