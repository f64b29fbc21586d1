// An application object for tests that run the workers for real: a private configuration
// folder, theApp set, and a hidden real main window, so that timers, repaint requests and
// messages sent from a worker to the UI thread all work.
//
// The object is never destroyed (the workers it starts are never joined and may still use
// it while the process ends), so use one per test process; ctest runs every case in its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/ovisto_app.h"
#include "net/tls_trust.h"
#include "platform/types.h"
#include "support/app_config.h"

class AppFixture {
  public:
    // `config`: the configuration file's bytes, or none for the defaults. `outer`: the main
    // window's outer rectangle (the client area is 4 pixels smaller on every side).
    explicit AppFixture(std::optional<std::string> config = std::nullopt,
                        platform::Rect outer = {100, 200, 430, 450});
    ~AppFixture();
    AppFixture(const AppFixture&) = delete;
    AppFixture& operator=(const AppFixture&) = delete;

    // Runs the UI loop until `done` holds (checked on the UI thread every few milliseconds)
    // or the deadline passes; true when it held.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Runs the UI loop for a while, to let anything that would still happen happen.
    void runFor(std::chrono::milliseconds duration);

    // Reads under frameLock.
    std::wstring status() const;
    bool hasFrame() const;
    std::int32_t camera() const;

    // False when an earlier fixture of this process has run: its workers and timers may still
    // act on theApp, so a test should skip rather than count what they do.
    bool firstInProcess = true;

    ScopedConfigFile config;
    OvistoApp& app;
    platform::Window* window = nullptr;

    // How often a worker asked the UI thread for the settings dialog.
    std::atomic<int> settingsRequests{0};
    // Run on the UI thread for each such request, before the answer goes back.
    std::function<void()> onSettingsRequest;
    // How often a worker asked whether to trust a certificate, and the answer given on the UI
    // thread (none: not trusted).
    std::atomic<int> trustQuestions{0};
    std::function<bool(const net::TlsRefusal&)> onTrustQuestion;
};
