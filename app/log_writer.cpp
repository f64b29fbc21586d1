#include "app/log_writer.h"

LogWriter::LogWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {}

LogWriter::~LogWriter() {
    {
        std::unique_lock<std::mutex> lock(lock_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (thread_) {
        thread_->join();
    }
}

bool LogWriter::push(std::string_view line) {
    std::unique_lock<std::mutex> lock(lock_);
    if (queuedBytes_ + line.size() > capacity_) {
        ++dropped_;
        return false;
    }
    if (!thread_) {
        // Started on first need, so a program or test that never logs has no extra thread.
        thread_ = std::make_unique<boost::thread>([this] { run(); });
    }
    queue_.emplace_back(line);
    queuedBytes_ += line.size();
    wake_.notify_one();
    return true;
}

bool LogWriter::drain(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(lock_);
    return written_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
}

std::uint64_t LogWriter::dropped() const {
    std::unique_lock<std::mutex> lock(lock_);
    return dropped_;
}

void LogWriter::run() {
    for (;;) {
        std::string batch;
        {
            std::unique_lock<std::mutex> lock(lock_);
            while (queue_.empty()) {
                writing_ = false;
                written_.notify_all();
                if (stopping_) {
                    return;
                }
                wake_.wait(lock);
            }
            writing_ = true;
            // Everything queued goes out in one write where the reader takes it; the queue
            // is free for new lines meanwhile.
            batch.reserve(queuedBytes_);
            for (const std::string& line : queue_) {
                batch += line;
            }
            queue_.clear();
            queuedBytes_ = 0;
        }
        writeOut(batch);
    }
}

void LogWriter::writeOut(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::ptrdiff_t n = writeToOutput(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            // No reader, no descriptor, a terminal gone: what is left is lost.
            std::uint64_t lost = 0;
            for (std::size_t i = done; i < bytes.size(); ++i) {
                lost += bytes[i] == '\n';
            }
            std::unique_lock<std::mutex> lock(lock_);
            dropped_ += lost;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

LogWriter& standardOutputLog() {
    // 1 MiB: a burst of thousands of lines from several threads fits while the writer catches
    // up with a reader that keeps reading; only a reader that stops loses lines.
    static auto* writer = new LogWriter(kStandardOutput, 1024 * 1024);
    return *writer;
}
