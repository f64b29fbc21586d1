// Private to the single-instance unit: the course of a claim, the same on both systems
// (single_instance.cpp), over each system's own name and request (single_instance_linux.cpp:
// a socket; single_instance_windows.cpp: a named mutex and a pipe).
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/single_instance.h"

namespace platform {

// What asking the holder came to. kGone: nobody holds the name any more (it ended meanwhile,
// or gave the name up with the request unanswered).
enum class Asked { kShown, kGone, kSilent };

// Takes the name, or asks its holder, until one of them settles it. `take` gives what the
// claim comes to when it settles it (the name taken, none to be had, someone else's), and
// nothing when the name is held; `ask` then asks the holder, by `deadline`. A holder on its
// way out is given a moment and the name tried again, until `deadline`.
InstanceClaim takeOrAsk(
    const std::function<std::optional<InstanceClaim>()>& take,
    const std::function<Asked(std::chrono::steady_clock::time_point deadline)>& ask,
    std::chrono::steady_clock::time_point deadline);

}  // namespace platform
