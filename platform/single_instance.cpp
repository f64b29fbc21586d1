// The course of a claim on both systems (platform/single_instance_impl.h).
#include "platform/single_instance.h"

#include <thread>

#include "platform/single_instance_impl.h"

namespace platform {

InstanceClaim takeOrAsk(
    const std::function<std::optional<InstanceClaim>()>& take,
    const std::function<Asked(std::chrono::steady_clock::time_point deadline)>& ask,
    std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (const std::optional<InstanceClaim> settled = take()) {
            return *settled;
        }
        switch (ask(deadline)) {
            case Asked::kShown:
                return InstanceClaim::kAnswered;
            case Asked::kSilent:
                return InstanceClaim::kNoAnswer;
            case Asked::kGone:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return InstanceClaim::kNoAnswer;
        }
        // The holder is on its way out; its name is free in a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace platform
