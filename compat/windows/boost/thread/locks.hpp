// Boost.Thread's lock names (Windows build): the standard ones.
#pragma once

#include "boost/thread/mutex.hpp"

namespace boost {

template <typename Mutex>
using unique_lock = std::unique_lock<Mutex>;
template <typename Mutex>
using lock_guard = std::lock_guard<Mutex>;

}  // namespace boost
