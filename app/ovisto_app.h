// The one application object: all run-time state of the viewer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "platform/bitmap.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "settings/settings.h"

namespace net {
class HttpSession;
class HttpConnection;
}  // namespace net

// One camera of the server's list; its position in the list is its camera number.
struct CameraEntry {
    std::wstring name;
    std::wstring url;

    bool operator==(const CameraEntry&) const = default;
};

using CameraList = std::vector<CameraEntry>;

class OvistoApp {
  public:
    OvistoApp(platform::Instance instance, int showCommand);
    virtual ~OvistoApp();

    OvistoApp(const OvistoApp&) = delete;
    OvistoApp& operator=(const OvistoApp&) = delete;

    std::unique_ptr<boost::thread> frameThread;
    std::unique_ptr<boost::thread> connectionThread;
    Settings settings;
    std::int32_t logLevel = 0;
    platform::NotifyIconData trayIcon;
    std::atomic<std::int32_t> autoSwitch{1};
    bool switchDue = false;
    std::uint32_t lastSwitchTick = 0;
    platform::Instance instance = nullptr;
    std::int32_t showCommand = 0;
    platform::Window* mainWindow = nullptr;
    boost::mutex frameLock;
    CameraList cameras;
    std::int32_t currentCamera = 0;
    std::shared_ptr<net::HttpSession> httpSession;
    std::shared_ptr<net::HttpConnection> httpConnection;
    std::unique_ptr<platform::Bitmap> frameBitmap;
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    // The camera (its url) whose picture frameBitmap holds, under frameLock: after a camera
    // change the old camera's picture goes as soon as the new one fails to give one.
    std::wstring pictureCamera;
    // When a new picture was last shown (or frames started), in tick counts; the frame timer
    // says "Нет новых кадров" once it is too long ago.
    std::atomic<std::uint32_t> lastPictureTick{0};
    // The main window's client size in device pixels, as the UI thread last saw it (under
    // frameLock): the frame worker sizes its requests and decoding by it, and never asks
    // the window itself.
    std::int32_t clientWidth = 0;
    std::int32_t clientHeight = 0;
    platform::Rect closeButtonRect{2, 2, 15, 15};
    platform::Rect settingsButtonRect{17, 2, 30, 15};
    platform::Rect hideButtonRect{32, 2, 45, 15};
    bool titleStripHidden = true;
    // Hidden by the program itself, and minimized by the window manager: frames run only
    // while both are false. Written by the UI thread, read by whoever starts frames.
    std::atomic<bool> windowHidden{false};
    std::atomic<bool> windowMinimized{false};
    std::atomic<bool> connecting{false};
    bool mouseTracking = false;
    std::wstring statusText;
    std::atomic<platform::Dialog*> settingsDialog{nullptr};
    // The settings dialog's controls, valid while it is open.
    struct DialogControls {
        platform::Control* host = nullptr;             // 1000
        platform::Control* port = nullptr;             // 1003
        platform::Control* username = nullptr;         // 1004
        platform::Control* password = nullptr;         // 1005
        platform::Control* freq = nullptr;             // 1006
        platform::Control* alwaysTop = nullptr;        // 1016
        platform::Control* switchingTime = nullptr;    // 1017
        platform::Control* hotkey = nullptr;           // 1001
        platform::Control* hotkeySwitching = nullptr;  // 1007
        platform::Control* slider = nullptr;
        platform::Control* proxyIE = nullptr;  // 1011
        platform::Control* maxSize = nullptr;  // 1012
        platform::Control* apply = nullptr;    // 1014
        platform::Control* cancel = nullptr;   // 1015
    } dialogControls;
    std::unique_ptr<platform::Bitmap> titleStripBitmap;
    std::unique_ptr<platform::Bitmap> closeBitmap;
    std::unique_ptr<platform::Bitmap> settingsBitmap;
    std::unique_ptr<platform::Bitmap> hideBitmap;
};

// Set once, right after construction; never cleared.
extern OvistoApp* theApp;

// Diagnostic log: writes `text` (and the number or message that belongs to the line) to
// standard output when logLevel is at least `threshold`. The line is handed to the log's own
// writer and never waits on the reader; one the reader has no room for is lost.
void logLine(int threshold, const char* text);
void logLine(int threshold, const char* text, long long number);
// Lines written whatever logLevel is (the decoder's and the body reader's messages).
void logAlways(const char* text);
void logAlwaysf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs the UI message loop until the quit message; returns its exit code.
int runMessageLoop();

// The main window's destroy handling: geometry and camera into the settings, file saved (a
// failure logged), the name later starts look for given up, tray icon removed, quit posted.
void onDestroy();

// Ends the process after the loop: gives queued log lines half a second to be written, flushes
// and exits without running destructors, so nothing a worker thread still uses is torn down
// under it.
[[noreturn]] void endProcess(int code);
