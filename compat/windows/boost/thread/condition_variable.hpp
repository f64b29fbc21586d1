// boost::condition_variable over the standard one (Windows build). The waits take the
// scoped_lock of boost::mutex, which is the standard unique_lock.
#pragma once

#include <condition_variable>

#include "boost/chrono.hpp"
#include "boost/thread/mutex.hpp"

namespace boost {

using cv_status = std::cv_status;
using condition_variable = std::condition_variable;

}  // namespace boost
