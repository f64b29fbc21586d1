// boost::chrono's clocks and durations: the standard ones (Windows build).
#pragma once

#include <chrono>

namespace boost {
namespace chrono = std::chrono;
}  // namespace boost
