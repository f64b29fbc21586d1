// One viewer per settings file, under the offscreen platform: the holder of a settings file's
// name shows its window for a later start and answers it; a later start believes only an
// answer of its own user's holder, waits a bounded time for it, and claims the name itself
// when the holder has gone; a name given up is free at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "app/ovisto_app.h"
#include "net/frames.h"
#include "platform/application.h"
#include "platform/single_instance.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "platform/window_impl.h"
#include "support/app_fixture.h"
#include "ui/second_start.h"

using namespace std::chrono_literals;
using platform::InstanceClaim;

namespace {

// A key of this test's own, so that nothing else running here meets it.
std::string testKey(const char* what) {
    return std::string("test-") + what + "-" + std::to_string(getpid());
}

sockaddr_un addressOf(const std::string& key, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = platform::instanceSocketName(key);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

int boundTo(const std::string& key) {
    socklen_t length = 0;
    const sockaddr_un address = addressOf(key, length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what arrives on `fd` until it closes or `limit` passes.
std::string readAll(int fd, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// A later start played by hand: connects, asks, and gives back everything the holder sent
// before it closed (or the time ran out).
std::string askByHand(const std::string& key, std::chrono::milliseconds limit = 10s) {
    socklen_t length = 0;
    const sockaddr_un address = addressOf(key, length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return "(refused)";
    }
    [[maybe_unused]] const ssize_t sent = send(fd, "show\n", 5, MSG_NOSIGNAL);
    std::string got = readAll(fd, limit);
    close(fd);
    return got;
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    void TearDown() override { platform::endInstanceRequests(); }

    // Runs the UI loop while `work` runs on a thread of its own.
    template <typename Work>
    auto whileTheLoopRuns(Work work) {
        std::atomic<bool> done{false};
        decltype(work()) result{};
        std::thread worker([&] {
            result = work();
            done = true;
        });
        EXPECT_TRUE(fixture.runUntil([&] { return done.load(); }, 30s));
        worker.join();
        return result;
    }

    AppFixture fixture;
};

TEST_F(SingleInstanceTest, TheHolderShowsItsWindowAndAnswers) {
    const std::string key = testKey("shows");
    ASSERT_EQ(platform::claimInstance(key, 2s), InstanceClaim::kFirst);
    int asked = 0;
    platform::onInstanceRequests([&] {
        ++asked;
        showForSecondStart();
    });
    EXPECT_EQ(askByHand(key, 300ms), "") << "answered only from the message loop";
    // The fixture's window is no main window: a frame timer started by the tray's show is
    // what tells that frames start, and only a hidden window's return starts them here.
    struct Case {
        const char* what;
        std::function<void()> before;
        bool framesStart;
    };
    const Case cases[] = {
        {"hidden by the program",
         [] {
             platform::showWindow(theApp->mainWindow, false);
             theApp->windowHidden = true;
             stopFrames();
         },
         true},
        {"shown", [] {}, false},
        {"minimized by the window manager", [] { theApp->mainWindow->showMinimized(); }, false},
        {"shown, asked again", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const int before = asked;
        EXPECT_EQ(whileTheLoopRuns([&] { return askByHand(key); }), "shown\n");
        EXPECT_GT(asked, before);
        EXPECT_TRUE(platform::isWindowVisible(theApp->mainWindow)) << "never hidden";
        EXPECT_FALSE(theApp->mainWindow->isMinimized());
        EXPECT_FALSE(theApp->windowHidden);
        if (c.framesStart) {
            EXPECT_TRUE(platform::isTimerRunning(theApp->mainWindow, kFrameTimerId));
        }
    }
    // Something else than the request gets nothing and changes nothing.
    const int before = asked;
    socklen_t length = 0;
    const sockaddr_un address = addressOf(key, length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), length), 0);
    const std::string noise(100, 'x');
    [[maybe_unused]] const ssize_t sent = send(fd, noise.data(), noise.size(), MSG_NOSIGNAL);
    EXPECT_EQ(whileTheLoopRuns([&] { return readAll(fd, 10s); }), "");
    close(fd);
    EXPECT_EQ(asked, before);
}

// A holder of the name played by hand, on a thread of its own, doing what `serve` does with
// each start that connects.
class HandHolder {
  public:
    HandHolder(const std::string& key, std::function<bool(int fd)> serve)
        : fd_(boundTo(key)), serve_(std::move(serve)) {
        EXPECT_GE(fd_, 0) << "the name is taken";
        thread_ = std::thread([this] { run(); });
    }
    ~HandHolder() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) {
            close(fd_);
        }
    }

  private:
    void run() {
        while (!stop_ && fd_ >= 0) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            if (!serve_(client)) {  // the holder ends: its name goes
                close(fd_);
                fd_ = -1;
            }
        }
    }

    int fd_;
    std::function<bool(int fd)> serve_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(SingleInstanceTest, ALaterStartGoesByWhatTheHolderDoes) {
    struct Case {
        const char* what;
        std::function<bool(int fd)> serve;
        InstanceClaim claim;
    };
    const Case cases[] = {
        {"answers",
         [](int fd) {
             readAll(fd, 200ms);
             [[maybe_unused]] const ssize_t sent = send(fd, "shown\n", 6, MSG_NOSIGNAL);
             close(fd);
             return true;
         },
         InstanceClaim::kAnswered},
        {"never answers (hung)",
         [](int fd) {
             readAll(fd, 3s);
             close(fd);
             return true;
         },
         InstanceClaim::kNoAnswer},
        {"answers something else",
         [](int fd) {
             [[maybe_unused]] const ssize_t sent = send(fd, "busy\n", 5, MSG_NOSIGNAL);
             readAll(fd, 3s);
             close(fd);
             return true;
         },
         InstanceClaim::kNoAnswer},
        {"ends without answering",
         [](int fd) {
             close(fd);
             return false;
         },
         InstanceClaim::kFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = testKey("holder");
        {
            HandHolder holder(key, c.serve);
            EXPECT_EQ(platform::claimInstance(key, 1s), c.claim);
        }
        if (c.claim == InstanceClaim::kFirst) {
            EXPECT_EQ(boundTo(key), -1) << "the later start holds the name now";
        }
        platform::endInstanceRequests();
    }
}

TEST_F(SingleInstanceTest, AGivenUpNameIsFreeAndAStartWaitingOnItClaimsIt) {
    const std::string key = testKey("given-up");
    ASSERT_EQ(platform::claimInstance(key, 2s), InstanceClaim::kFirst);
    platform::onInstanceRequests(
        [] { ADD_FAILURE() << "asked while the name was being given up"; });
    // A start that comes while this one ends finds it ending or gone, whichever it meets, and
    // then holds the name itself; it is never told that the window was shown.
    std::atomic<InstanceClaim> later{InstanceClaim::kAnswered};
    std::thread start([&] { later = platform::claimInstance(key, 10s); });
    std::this_thread::sleep_for(100ms);
    platform::endInstanceRequests();
    start.join();
    EXPECT_EQ(later.load(), InstanceClaim::kFirst);
    platform::endInstanceRequests();
    const int fd = boundTo(key);
    EXPECT_GE(fd, 0) << "the name is free once given up";
    close(fd);
}

TEST_F(SingleInstanceTest, OtherSettingsFilesHaveNamesOfTheirOwn) {
    EXPECT_EQ(platform::claimInstance(testKey("one"), 2s), InstanceClaim::kFirst);
    const int other = boundTo(testKey("two"));
    EXPECT_GE(other, 0);
    close(other);
    EXPECT_EQ(platform::claimInstance("", 2s), InstanceClaim::kFirst) << "no key, nothing to ask";
    EXPECT_NE(platform::instanceSocketName("k").find(std::to_string(geteuid())), std::string::npos);
}

// Another user could take a name of ours; its answer is not believed and its request not
// served.
TEST_F(SingleInstanceTest, AnotherUsersSocketIsNeitherBelievedNorServed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a process of another user";
    }
    const std::string held = testKey("foreign-holder");
    const std::string ours = testKey("ours");
    socklen_t heldLength = 0;
    const sockaddr_un heldAddress = addressOf(held, heldLength);
    socklen_t oursLength = 0;
    const sockaddr_un oursAddress = addressOf(ours, oursLength);
    ASSERT_EQ(platform::claimInstance(ours, 2s), InstanceClaim::kFirst);
    int asked = 0;
    platform::onInstanceRequests([&] { ++asked; });

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Only system calls from here on: the parent has threads.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&heldAddress), heldLength) != 0 ||
            listen(fd, 4) != 0) {
            _exit(3);
        }
        // Asks the parent's own name, as another user's start would.
        const int asking = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char verdict = 'r';
        if (connect(asking, reinterpret_cast<const sockaddr*>(&oursAddress), oursLength) == 0) {
            send(asking, "show\n", 5, MSG_NOSIGNAL);
            char answer[16];
            verdict = read(asking, answer, sizeof answer) > 0 ? 'a' : 'n';  // waits for the close
        }
        if (write(ready[1], &verdict, 1) != 1) {
            _exit(4);
        }
        for (;;) {
            const int client = accept(fd, nullptr, nullptr);
            if (client >= 0) {
                send(client, "shown\n", 6, MSG_NOSIGNAL);
                close(client);
            }
        }
    }
    close(ready[1]);
    char verdict = 0;
    EXPECT_EQ(whileTheLoopRuns([&] { return read(ready[0], &verdict, 1); }), 1);
    EXPECT_EQ(verdict, 'n') << "another user's request was served";
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(platform::claimInstance(held, 1s), InstanceClaim::kNoAnswer)
        << "another user's answer was believed";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
}

}  // namespace
