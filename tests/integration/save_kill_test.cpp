// A save killed at any moment leaves the configuration file whole: the old content or the
// new, never a mixture or a truncated file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/app_config.h"

namespace {

Settings variant(int n) {
    Settings s;
    s.host = n == 0 ? L"first.example" : L"second.example.with.a.longer.name";
    s.port = 1000 + n;
    s.password = n == 0 ? L"one" : L"two-and-more";
    s.switching_time = n * 12345;
    s.width = 330 + n;
    return s;
}

TEST(SaveKillTest, FileIsAlwaysOneWholeVersion) {
    ScopedConfigFile config;
    const std::wstring path = fromUtf8(config.path());
    const Settings versions[2] = {variant(0), variant(1)};
    saveSettings(versions[0], path);  // the key file and the first version exist before any kill

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 3000);
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i) {
                saveSettings(versions[i % 2], path);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        Settings loaded;
        loaded.host = L"not read";
        loadSettings(loaded, path);
        ASSERT_TRUE(loaded == versions[0] || loaded == versions[1])
            << "round " << round << ": the file holds neither version:\n"
            << config.read();
        const std::string bytes = config.read();
        ASSERT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 21) << "round " << round;
    }
}

}  // namespace
