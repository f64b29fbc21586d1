// Diagnostic lines to a descriptor that may stop draining (a pager left on its first screen,
// a paused terminal, a launcher that keeps the pipe but never reads it). Callers hand a line
// over and go on: a thread of its own does the writing, so nobody waits on the reader and no
// lock of the program is held while a write blocks. When the reader falls behind, whole lines
// are dropped, never parts of one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/thread/thread.hpp>

class LogWriter {
  public:
    // `capacity` bounds the bytes waiting to be written; a line that does not fit is lost.
    // `fd` is a descriptor as writeToOutput takes it.
    LogWriter(int fd, std::size_t capacity);
    // Ends the writing thread after its current write; that write must be able to finish (the
    // reader drains or is gone). The process's own writer is never destroyed.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues `line` (its line end included) and returns at once. False when it was dropped.
    bool push(std::string_view line);
    // Waits until everything queued so far has been written or given up, at most `limit`.
    // False when lines were still waiting when the time ran out.
    bool drain(std::chrono::milliseconds limit);
    // Lines lost so far, for lack of room or because the descriptor refused them.
    std::uint64_t dropped() const;

  private:
    void run();
    void writeOut(const std::string& bytes);

    const int fd_;
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable wake_;     // lines queued
    std::condition_variable written_;  // the queue emptied and the writer is idle
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;  // a batch is out of the queue and being written
    bool stopping_ = false;
    std::uint64_t dropped_ = 0;
    std::unique_ptr<boost::thread> thread_;
};

// The process's standard output, made on first use and never destroyed (workers may still
// log while the process ends).
LogWriter& standardOutputLog();

// ---- the system's part (log_writer_linux.cpp, log_writer_windows.cpp) ----

// The descriptor of standard output.
inline constexpr int kStandardOutput = 1;
// One write of up to `size` bytes to descriptor `fd`: the bytes taken (at least one), or 0 or
// less when the output takes nothing more (no reader, no such output, an error). On Windows
// standard output is the process's standard output handle, which a program without a console
// may not have; any other descriptor is one of the C runtime's.
std::ptrdiff_t writeToOutput(int fd, const char* data, std::size_t size);
