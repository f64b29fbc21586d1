// Our own tinyproxy on an ephemeral loopback port, with a generated configuration; stopped by
// its PID when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

class Tinyproxy {
  public:
    explicit Tinyproxy(const std::string& extraConfig = "");
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    bool ready() const { return ready_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What the proxy logged so far.
    std::string log() const { return readFileBytes(dir_.file("tinyproxy.log")); }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};
