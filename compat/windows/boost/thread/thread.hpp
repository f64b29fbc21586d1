// The Boost.Thread names the program uses, standing for the standard library's threads in the
// Windows build (the Linux build links Boost.Thread itself).
#pragma once

#include <system_error>
#include <thread>

namespace boost {

using thread = std::thread;

// What Boost throws when no thread can be started; std::thread throws std::system_error.
using thread_resource_error = std::system_error;

}  // namespace boost
