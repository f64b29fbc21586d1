// boost::mutex and its scoped_lock over the standard mutex (Windows build).
#pragma once

#include <mutex>

namespace boost {

class mutex : public std::mutex {
  public:
    using scoped_lock = std::unique_lock<std::mutex>;
};

}  // namespace boost
