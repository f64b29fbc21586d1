// One viewer per settings file on Windows: the holder of a file's name answers a later start
// once its UI thread has shown the window, and nothing else; a later start goes by what the
// holder does (answers, hangs, says something else, ends); a name given up is free, and a
// start waiting on it claims it; names are this user's and this session's.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "platform/application.h"
#include "platform/single_instance.h"
#include "platform/window_testing.h"

using namespace std::chrono_literals;
using platform::InstanceClaim;

namespace {

std::string testKey(const char* what) {
    return std::string("test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}
std::wstring pipeOf(const std::string& key) {
    return L"\\\\.\\pipe\\" + wide(platform::instanceSocketName(key));
}
std::wstring mutexOf(const std::string& key) {
    return L"Local\\" + wide(platform::instanceSocketName(key));
}

// Runs the UI thread's queue while `work` runs on a thread of its own; its result.
template <typename Work>
auto whileTheLoopRuns(Work work) {
    std::atomic<bool> done{false};
    decltype(work()) result{};
    std::thread worker([&] {
        result = work();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        platform::processEvents();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(done.load());
    worker.join();
    return result;
}

// A later start played by hand: sends `request` and gives back all the holder sent before it
// closed the pipe (or `limit` passed).
std::string askByHand(const std::string& key, const std::string& request,
                      std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = CreateFileW(pipeOf(key).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            break;
        }
        // The holder serves one start at a time: the one before may not be let go yet.
        if (GetLastError() != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return "(no pipe)";
        }
        WaitNamedPipeW(pipeOf(key).c_str(), 100);
    }
    DWORD bytes = 0;
    WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &bytes, nullptr);
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            break;  // the holder closed it
        }
        if (available == 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        char buffer[64];
        if (!ReadFile(pipe, buffer, sizeof buffer, &bytes, nullptr)) {
            break;
        }
        got.append(buffer, bytes);
    }
    CloseHandle(pipe);
    return got;
}

class SingleInstanceWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::initApplication(); }
    void TearDown() override { platform::endInstanceRequests(); }
};

TEST_F(SingleInstanceWindowsTest, TheHolderAnswersOnceItsUiThreadHasShownTheWindow) {
    const std::string key = testKey("shows");
    ASSERT_EQ(platform::claimInstance(key, 2s), InstanceClaim::kFirst);
    std::atomic<int> asked{0};
    std::atomic<bool> onUiThread{true};
    platform::onInstanceRequests([&] {
        ++asked;
        onUiThread = onUiThread && platform::onUiThread();
    });
    EXPECT_EQ(askByHand(key, "show\n", 300ms), "") << "answered only from the UI thread's loop";
    EXPECT_EQ(whileTheLoopRuns([&] { return platform::claimInstance(key, 10s); }),
              InstanceClaim::kAnswered);
    EXPECT_EQ(whileTheLoopRuns([&] { return askByHand(key, "show\n"); }), "shown\n");
    EXPECT_EQ(asked, 3) << "the unanswered request is served too, once the loop runs";
    EXPECT_TRUE(onUiThread);
    // Something else than the request gets nothing and changes nothing.
    EXPECT_EQ(whileTheLoopRuns([&] { return askByHand(key, std::string(100, 'x')); }), "");
    EXPECT_EQ(asked, 3);
}

// A holder of the name played by hand on a thread of its own: the name and a pipe, and what
// `serve` does with each start that connects (false: the holder ends, its name with it).
class HandHolder {
  public:
    HandHolder(const std::string& key, std::function<bool(HANDLE pipe)> serve)
        : pipeName_(pipeOf(key)), serve_(std::move(serve)) {
        claim_ = CreateMutexW(nullptr, FALSE, mutexOf(key).c_str());
        EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the name is taken";
        pipe_ = CreateNamedPipeW(pipeName_.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 64, 64, 0,
                                 nullptr);
        EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
        thread_ = std::thread([this] {
            while (pipe_ != INVALID_HANDLE_VALUE &&
                   (ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED)) {
                if (stop_) {
                    break;
                }
                if (!serve_(pipe_)) {
                    CloseHandle(pipe_);
                    CloseHandle(claim_);
                    pipe_ = INVALID_HANDLE_VALUE;
                    claim_ = nullptr;
                    break;
                }
                DisconnectNamedPipe(pipe_);
            }
            finished_ = true;
        });
    }
    ~HandHolder() {
        stop_ = true;
        // Connections of our own wake the thread from waiting for one, once it waits.
        while (!finished_) {
            HANDLE wake = CreateFileW(pipeName_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            if (wake != INVALID_HANDLE_VALUE) {
                CloseHandle(wake);
            }
            std::this_thread::sleep_for(10ms);
        }
        thread_.join();
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe_);
        }
        if (claim_ != nullptr) {
            CloseHandle(claim_);
        }
    }

  private:
    std::wstring pipeName_;
    std::function<bool(HANDLE)> serve_;
    HANDLE claim_ = nullptr;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

std::string readSome(HANDLE pipe) {
    char buffer[64];
    DWORD bytes = 0;
    return ReadFile(pipe, buffer, sizeof buffer, &bytes, nullptr) ? std::string(buffer, bytes)
                                                                  : std::string();
}
void writeText(HANDLE pipe, const char* text) {
    DWORD bytes = 0;
    WriteFile(pipe, text, static_cast<DWORD>(strlen(text)), &bytes, nullptr);
    FlushFileBuffers(pipe);
}
// Waits until the start closes its end, or `limit` passes.
void waitForClose(HANDLE pipe, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    DWORD available = 0;
    while (std::chrono::steady_clock::now() < deadline &&
           PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        std::this_thread::sleep_for(5ms);
    }
}

TEST_F(SingleInstanceWindowsTest, ALaterStartGoesByWhatTheHolderDoes) {
    struct Case {
        const char* what;
        std::function<bool(HANDLE)> serve;
        InstanceClaim claim;
    };
    const Case cases[] = {
        {"answers",
         [](HANDLE pipe) {
             readSome(pipe);
             writeText(pipe, "shown\n");
             return true;
         },
         InstanceClaim::kAnswered},
        {"never answers (hung)",
         [](HANDLE pipe) {
             waitForClose(pipe, 3s);
             return true;
         },
         InstanceClaim::kNoAnswer},
        {"answers something else",
         [](HANDLE pipe) {
             writeText(pipe, "busy\n");
             waitForClose(pipe, 3s);
             return true;
         },
         InstanceClaim::kNoAnswer},
        {"ends without answering", [](HANDLE) { return false; }, InstanceClaim::kFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = testKey("holder");
        {
            HandHolder holder(key, c.serve);
            EXPECT_EQ(platform::claimInstance(key, 1s), c.claim);
        }
        if (c.claim == InstanceClaim::kFirst) {
            HANDLE taken = CreateMutexW(nullptr, FALSE, mutexOf(key).c_str());
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
                << "the later start holds the name now";
            CloseHandle(taken);
        }
        platform::endInstanceRequests();
    }
}

TEST_F(SingleInstanceWindowsTest, AGivenUpNameIsFreeAndAStartWaitingOnItClaimsIt) {
    const std::string key = testKey("given-up");
    ASSERT_EQ(platform::claimInstance(key, 2s), InstanceClaim::kFirst);
    platform::onInstanceRequests([] { ADD_FAILURE() << "asked while the name was given up"; });
    std::atomic<InstanceClaim> later{InstanceClaim::kAnswered};
    std::thread start([&] { later = platform::claimInstance(key, 10s); });
    std::this_thread::sleep_for(100ms);
    platform::endInstanceRequests();
    start.join();
    platform::processEvents();  // a request handed over before the name went is not served
    EXPECT_EQ(later.load(), InstanceClaim::kFirst);
    platform::endInstanceRequests();
    HANDLE free = CreateMutexW(nullptr, FALSE, mutexOf(key).c_str());
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "free once given up";
    CloseHandle(free);
}

TEST_F(SingleInstanceWindowsTest, NamesAreTheFilesThisUsersAndThisSessions) {
    EXPECT_EQ(platform::claimInstance(testKey("one"), 2s), InstanceClaim::kFirst);
    EXPECT_EQ(askByHand(testKey("two"), "show\n", 100ms), "(no pipe)");
    EXPECT_EQ(platform::claimInstance("", 2s), InstanceClaim::kFirst) << "no key, nothing to ask";
    EXPECT_NE(platform::instanceSocketName("a"), platform::instanceSocketName("b"));
    EXPECT_EQ(platform::instanceSocketName("a"), platform::instanceSocketName("a"));
    // "S-1-..." of this user, and the session's number.
    const std::string name = platform::instanceSocketName("a");
    EXPECT_NE(name.find("-S-1-"), std::string::npos) << name;
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    EXPECT_NE(name.find("-" + std::to_string(session) + "-"), std::string::npos) << name;
    EXPECT_EQ(name.find('\\'), std::string::npos) << "a name of the namespace, not a path";
}

}  // namespace
