// A pipe that holds 4 KiB, as little as the system lets one hold, its write end a descriptor
// of the C runtime (what the log's writer takes): for writers whose reader stops reading or
// goes away.
#pragma once

#include <cstdint>
#include <string>

class SmallPipe {
  public:
    SmallPipe();
    ~SmallPipe();
    SmallPipe(const SmallPipe&) = delete;
    SmallPipe& operator=(const SmallPipe&) = delete;

    int writeFd() const { return writeFd_; }
    void closeRead();
    void closeWrite();
    // Everything read until the write end is closed.
    std::string readAll();

  private:
    std::intptr_t read_ = -1;  // Linux: the descriptor; Windows: the handle
    int writeFd_ = -1;
};
