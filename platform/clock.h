// The tick count: milliseconds of a monotonic clock, with a seam for tests.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds since an arbitrary start, monotonic, cut to 32 bits (wraps).
std::uint32_t tickCount();
// Tests drive the tick count through this seam; an empty function restores the clock.
void setTickSource(std::function<std::uint32_t()> source);

}  // namespace platform
