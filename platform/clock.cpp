// The tick count from the monotonic clock, or from the tests' source while one is set.
#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex hookMutex;
std::function<std::uint32_t()> tickSource;

}  // namespace

std::uint32_t tickCount() {
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (tickSource) {
            return tickSource();
        }
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void setTickSource(std::function<std::uint32_t()> source) {
    std::lock_guard<std::mutex> lock(hookMutex);
    tickSource = std::move(source);
}

}  // namespace platform
