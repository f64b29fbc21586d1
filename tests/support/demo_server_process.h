// The demonstration server binary (a Linux program) run by the Linux test programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// The demonstration server binary (OVISTO_DEMO_SERVER) on an ephemeral loopback port,
// stopped when the object goes.
class DemoServerProcess {
  public:
    explicit DemoServerProcess(const std::vector<std::string>& options = {});
    ~DemoServerProcess();
    DemoServerProcess(const DemoServerProcess&) = delete;
    DemoServerProcess& operator=(const DemoServerProcess&) = delete;

    // 0 when the server did not start (no binary, or no "listening on" line in time).
    std::uint16_t port() const { return port_; }

  private:
    pid_t pid_ = -1;
    std::thread drain_;
    std::uint16_t port_ = 0;
};
