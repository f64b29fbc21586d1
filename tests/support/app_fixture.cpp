/*
 * Runs an application object behind a real window whose procedure stands in for the main window's.
 * Requests sent to that window are counted and answered through the current fixture's callbacks,
 * while size messages are published for the frame worker. Tests drive it all by pumping events in
 * runUntil(), and read the workers' results under frameLock.
 */
#include "support/app_fixture.h"

#include <thread>

#include "net/frames.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "platform/window_testing.h"

namespace {

AppFixture* currentFixture = nullptr;

platform::LResult fixtureWindowProc(platform::Window* window, unsigned message,
                                    platform::WParam wParam, platform::LParam lParam) {
    // Without a current fixture both requests fall through to the default procedure, so a late
    // worker never reaches a destroyed fixture.
    if (message == platform::kOpenSettingsRequest && currentFixture != nullptr) {
        ++currentFixture->settingsRequests;
        if (currentFixture->onSettingsRequest) {
            currentFixture->onSettingsRequest();
        }
        return 0;
    }
    if (message == platform::kTrustQuestionRequest && currentFixture != nullptr) {
        ++currentFixture->trustQuestions;
        // lParam carries the refusal's address, so the sender has to keep the object alive until
        // the answer is back.
        const auto& refusal = *reinterpret_cast<const net::TlsRefusal*>(lParam);
        return currentFixture->onTrustQuestion && currentFixture->onTrustQuestion(refusal) ? 1 : 0;
    }
    // Like the main window, it tells the frame worker its size.
    if (message == platform::kCreate) {
        const platform::Rect client = platform::clientRect(window);
        publishClientSize(client.width(), client.height());
    } else if (message == platform::kSize && wParam == platform::kSizeRestored) {
        // Width is in the low word and height in the high one: 0x00C80140 gives 320 by 200.
        const auto point = static_cast<std::uintptr_t>(lParam);
        publishClientSize(platform::lowWord(point), platform::highWord(point));
    }
    return platform::defaultWindowProc(window, message, wParam, lParam);
}

OvistoApp& makeApp() {
    platform::initApplication();
    return *new OvistoApp(nullptr, 1);
}

}  // namespace

// `config` is declared before `app`, so the private configuration path is already in force when
// makeApp() constructs the application.
AppFixture::AppFixture(std::optional<std::string> content, platform::Rect outer)
    : config(std::move(content)), app(makeApp()) {
    static std::atomic<int> fixtures{0};
    firstInProcess = fixtures++ == 0;
    theApp = &app;
    // Set before the window is created, so messages arriving during creation already find the
    // fixture.
    currentFixture = this;
    // A static local, so the class is registered once per process however many fixtures follow.
    static const bool registered =
        platform::registerWindowClass({L"OvistoTestWindow", fixtureWindowProc, 0, 0});
    (void)registered;
    window = platform::createWindow(L"OvistoTestWindow", L"Ovisto", outer);
    app.mainWindow = window;
}

AppFixture::~AppFixture() {
    // The workers may still run; the application object and the window stay.
    platform::setTickSource({});
    currentFixture = nullptr;
}

// Events are handled before `done` is asked, and `done` before the clock, so even a zero deadline
// gets one full pass.
bool AppFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        platform::processEvents();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void AppFixture::runFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    // The condition itself ends the wait; the doubled deadline is only a bound behind it.
    runUntil([end] { return std::chrono::steady_clock::now() >= end; }, duration * 2);
}

std::wstring AppFixture::status() const {
    boost::mutex::scoped_lock lock(app.frameLock);
    return app.statusText;
}

bool AppFixture::hasFrame() const {
    boost::mutex::scoped_lock lock(app.frameLock);
    return app.frameBitmap != nullptr;
}

std::int32_t AppFixture::camera() const {
    boost::mutex::scoped_lock lock(app.frameLock);
    return app.currentCamera;
}
