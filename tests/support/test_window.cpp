/*
 * Opens windows for tests and runs the platform's event queue on the calling thread until a
 * condition holds or time is up.
 */
#include "support/test_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/window_testing.h"

platform::Window* makeTestWindow(const wchar_t* className, platform::WindowProc proc) {
    platform::initApplication();
    // The outcome is kept per class name for the life of the process: a later call with the same
    // name registers nothing, ignores its `proc`, and fails again if the class was refused.
    static std::map<std::wstring, bool> registered;
    auto known = registered.find(className);
    if (known == registered.end()) {
        known =
            registered.emplace(className, platform::registerWindowClass({className, proc, 0, 0}))
                .first;
    }
    EXPECT_TRUE(known->second) << "the window class was refused";
    return platform::createWindow(className, L"Ovisto", {100, 100, 430, 350});
}

bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        platform::processEvents();
        // Asked after the events are processed, so that it sees their effects.
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
