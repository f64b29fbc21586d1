// Windows: one Win32 window behind each, its window procedure (the messages the program sees,
// the sizing frame of our own, the back-buffered paint), window classes and creation,
// messages across threads, visibility and placement, repaint requests.
//
// The message numbers of types.h are the system's own, so the messages of that vocabulary reach
// the program's procedure as the system sends them, and its default processing is
// DefWindowProc; the system's other messages go to DefWindowProc directly. A few are translated:
// the size limits (our MinMaxInfo), the paint (a back buffer the program draws into), the size
// notice (maximized counts as restored), and timers (timer_windows.cpp).
#include "platform/window.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/application.h"
#include "platform/bitmap_impl_windows.h"
#include "platform/paint_impl_windows.h"
#include "platform/win32.h"
#include "platform/win32_layer.h"
#include "platform/window_repaint_impl.h"

namespace platform {

// A popup with no caption and no system border: the sizing frame around the client
// area is our own non-client area. The system menu and the minimize box let the taskbar close
// and minimize it; WS_EX_APPWINDOW gives it a taskbar button (and, under Wine, a window the
// window manager manages).
constexpr DWORD kWindowStyle = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = WS_EX_APPWINDOW;

class Window {
  public:
    std::atomic<HWND> hwnd{nullptr};
    WindowProc proc = nullptr;
    std::wstring className;

    // Valid only while the window handles kPaint (or a grab paints it).
    PaintContext::Impl* activePaint = nullptr;

    // The tracking limits the procedure gave at its last kGetMinMaxInfo.
    bool limitsKnown = false;
    POINT minTrack{0, 0};
    POINT maxTrack{LONG_MAX, LONG_MAX};

    // Inside WM_CREATE, while the size is held to the limits: the size notice comes after
    // kCreate, as the system sends it once creation is done.
    bool creating = false;

    // Kept between paints, made again when the client size changes.
    HBITMAP backBuffer = nullptr;
    SIZE backBufferSize{0, 0};
};

namespace {

std::map<std::wstring, WindowClass>& windowClasses() {
    static std::map<std::wstring, WindowClass> classes;
    return classes;
}

std::mutex handlesMutex;
std::unordered_map<HWND, Window*>& windowsByHandle() {
    static auto* windows = new std::unordered_map<HWND, Window*>;  // read until the end
    return *windows;
}

// The window whose CreateWindowEx runs on this thread: the first messages arrive before the
// call returns, some (WM_GETMINMAXINFO) before WM_NCCREATE brings its creation parameter.
thread_local Window* beingCreated = nullptr;

Window* boundWindow(HWND hwnd) {
    if (auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        return window;
    }
    Window* window = beingCreated;
    if (window == nullptr || window->hwnd.load() != nullptr) {
        return nullptr;
    }
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    std::lock_guard<std::mutex> lock(handlesMutex);
    windowsByHandle()[hwnd] = window;
    return window;
}

void unbind(Window* window, HWND hwnd) {
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        windowsByHandle().erase(hwnd);
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    window->hwnd = nullptr;
    if (window->backBuffer != nullptr) {
        DeleteObject(window->backBuffer);
        window->backBuffer = nullptr;
        window->backBufferSize = {0, 0};
    }
}

// The procedure's size limits: into `info` (the system's values on the way in) and kept for
// the sizes we are asked to take.
void askSizeLimits(Window* window, MINMAXINFO* system) {
    MinMaxInfo info;
    if (system != nullptr) {
        info.maxSize = {system->ptMaxSize.x, system->ptMaxSize.y};
        info.maxPosition = {system->ptMaxPosition.x, system->ptMaxPosition.y};
        info.minTrackSize = {system->ptMinTrackSize.x, system->ptMinTrackSize.y};
        info.maxTrackSize = {system->ptMaxTrackSize.x, system->ptMaxTrackSize.y};
    } else {
        // Asked before creation ends, where the system does not ask for a popup: what it
        // would have given, for our frame.
        const int frame = sizingFrameWidth();
        info.maxSize = {GetSystemMetrics(SM_CXVIRTUALSCREEN) + 2 * frame,
                        GetSystemMetrics(SM_CYVIRTUALSCREEN) + 2 * frame};
        info.maxPosition = {-frame, -frame};
        info.minTrackSize = {2 * frame + 1, 2 * frame + 1};
        info.maxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    }
    deliverMessage(window, kGetMinMaxInfo, 0, reinterpret_cast<LParam>(&info));
    window->limitsKnown = true;
    window->minTrack = {std::max<LONG>(0, info.minTrackSize.x),
                        std::max<LONG>(0, info.minTrackSize.y)};
    window->maxTrack = {std::max<LONG>(window->minTrack.x, info.maxTrackSize.x),
                        std::max<LONG>(window->minTrack.y, info.maxTrackSize.y)};
    if (system != nullptr) {
        system->ptMaxSize = {info.maxSize.x, info.maxSize.y};
        system->ptMaxPosition = {info.maxPosition.x, info.maxPosition.y};
        system->ptMinTrackSize = window->minTrack;
        system->ptMaxTrackSize = window->maxTrack;
    }
}

// A popup's size is not held to its limits by the system outside the sizing loop: every size
// it is given (at creation, by the program, by another program) is.
void keepWithinLimits(Window* window, WINDOWPOS* pos) {
    if (!window->limitsKnown || (pos->flags & SWP_NOSIZE) != 0 || IsIconic(pos->hwnd)) {
        return;
    }
    pos->cx = std::clamp<LONG>(pos->cx, window->minTrack.x, window->maxTrack.x);
    pos->cy = std::clamp<LONG>(pos->cy, window->minTrack.y, window->maxTrack.y);
}

HBITMAP backBufferFor(Window* window, HDC screen, int width, int height) {
    if (window->backBuffer != nullptr &&
        (window->backBufferSize.cx != width || window->backBufferSize.cy != height)) {
        DeleteObject(window->backBuffer);
        window->backBuffer = nullptr;
    }
    if (window->backBuffer == nullptr) {
        window->backBuffer = CreateCompatibleBitmap(screen, width, height);
        window->backBufferSize = {width, height};
    }
    return window->backBuffer;
}

// The program paints into a back buffer, which then goes to the screen in one copy: nothing
// half drawn (a black fill under the picture, the strip over it) is ever seen.
void paintWindow(Window* window, HWND hwnd) {
    beginScreenPaint();
    PAINTSTRUCT ps;
    HDC screen = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    HBITMAP buffer = screen != nullptr && client.right > 0 && client.bottom > 0
                         ? backBufferFor(window, screen, client.right, client.bottom)
                         : nullptr;
    HDC memory = buffer != nullptr ? CreateCompatibleDC(screen) : nullptr;
    if (memory != nullptr) {
        HGDIOBJ old = SelectObject(memory, buffer);
        PaintContext::Impl impl;
        impl.dc = memory;
        impl.width = client.right;
        impl.height = client.bottom;
        window->activePaint = &impl;
        deliverMessage(window, kPaint, 0, 0);
        window->activePaint = nullptr;
        const RECT& dirty = ps.rcPaint;
        BitBlt(screen, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top,
               memory, dirty.left, dirty.top, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
    }
    EndPaint(hwnd, &ps);
    GdiFlush();
    endScreenPaint();
}

// The messages of the program's vocabulary (types.h), which its procedure is given as they
// come; the system's others get the system's default processing straight away.
bool programMessage(UINT message) {
    switch (message) {
        case kCreate:
        case kDestroy:
        case kClose:
        case kEraseBackground:
        case kCommand:
        case kSysCommand:
        case kMouseMove:
        case kLeftButtonDown:
        case kLeftButtonUp:
        case kLeftButtonDoubleClick:
        case kRightButtonDown:
        case kRightButtonUp:
        case kMouseLeave:
        case kHotkey:
            return true;
        default:
            // The private range, the tray icon's callback among them.
            return message >= kUser && message < 0xC000;
    }
}

LRESULT CALLBACK layerWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = boundWindow(hwnd);
    if (window == nullptr) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    switch (message) {
        case WM_GETMINMAXINFO:
            askSizeLimits(window, reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_NCCREATE:
            // The limits before kCreate, as the program expects them.
            if (!window->limitsKnown) {
                askSizeLimits(window, nullptr);
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_CREATE: {
            RECT outer;
            GetWindowRect(hwnd, &outer);
            // Through WM_WINDOWPOSCHANGING, which holds it to the limits just asked for.
            window->creating = true;
            SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            window->creating = false;
            return deliverMessage(window, kCreate, wParam, lParam);
        }
        case WM_NCCALCSIZE: {
            // The client area is the window inset by the frame on every side.
            auto* r = wParam != 0 ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                                  : reinterpret_cast<RECT*>(lParam);
            const int frame = sizingFrameWidth();
            r->left += frame;
            r->top += frame;
            r->right = std::max(r->left, r->right - frame);
            r->bottom = std::max(r->top, r->bottom - frame);
            return 0;
        }
        case WM_NCHITTEST:
            return sizingFrameHitTest(
                hwnd, {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        case WM_NCPAINT:
            paintSizingFrame(hwnd);
            return 0;
        case WM_NCACTIVATE: {
            // -1: the system draws nothing of its own there; a visual style may all the same.
            const LRESULT result = DefWindowProcW(hwnd, message, wParam, -1);
            paintSizingFrame(hwnd);
            return result;
        }
        case WM_WINDOWPOSCHANGING: {
            const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
            keepWithinLimits(window, reinterpret_cast<WINDOWPOS*>(lParam));
            return result;
        }
        case WM_PAINT:
            paintWindow(window, hwnd);
            return 0;
        case WM_TIMER:
            if (onTimerMessage(window, wParam)) {
                return 0;
            }
            return deliverMessage(window, kTimer, wParam, lParam);
        case WM_SIZE:
            if (wParam == SIZE_MAXSHOW || wParam == SIZE_MAXHIDE || window->creating) {
                // Another window was maximized or restored (nothing of ours), or the size is
                // held to the limits inside creation (its notice follows kCreate).
                return 0;
            }
            return deliverMessage(
                window, kSize, wParam == SIZE_MINIMIZED ? kSizeMinimized : kSizeRestored, lParam);
        case WM_DISPLAYCHANGE:
            onScreensMessage();
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETTINGCHANGE:
            if (wParam == SPI_SETWORKAREA) {
                onScreensMessage();
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_QUERYENDSESSION:
            // Nothing is saved yet: another program may still cancel the session's end.
            return TRUE;
        case WM_ENDSESSION:
            if (wParam != 0) {
                onSessionEnd();
            }
            return 0;
        case WM_NCDESTROY: {
            forgetTimers(window);
            unbind(window, hwnd);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        default:
            if (programMessage(message)) {
                return deliverMessage(window, message, wParam, lParam);
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

// ----- the layer's private interface (win32.h, win32_layer.h) -----

HWND windowHandle(Window* window) {
    return window != nullptr ? window->hwnd.load() : nullptr;
}

Window* windowFromHandle(HWND hwnd) {
    std::lock_guard<std::mutex> lock(handlesMutex);
    const auto found = windowsByHandle().find(hwnd);
    return found != windowsByHandle().end() ? found->second : nullptr;
}

HINSTANCE moduleInstance() {
    // The executable: the resources are linked into it.
    return GetModuleHandleW(nullptr);
}

LResult deliverMessage(Window* window, unsigned message, WParam wParam, LParam lParam) {
    if (window->proc == nullptr) {
        return defaultWindowProc(window, message, wParam, lParam);
    }
    return window->proc(window, message, wParam, lParam);
}

// ----- classes, creation, messages -----

bool registerWindowClass(const WindowClass& windowClass) {
    if (windowClass.name.empty()) {
        return false;
    }
    HINSTANCE instance = moduleInstance();
    const auto icon = [instance](int id, int sizeX, int sizeY) {
        return id != 0 ? static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON,
                                                       GetSystemMetrics(sizeX),
                                                       GetSystemMetrics(sizeY), LR_DEFAULTCOLOR))
                       : nullptr;
    };
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // The whole client area is painted again after every size change.
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_BYTEALIGNWINDOW;
    wc.lpfnWndProc = layerWindowProc;
    wc.hInstance = instance;
    wc.hIcon = icon(windowClass.largeIcon, SM_CXICON, SM_CYICON);
    wc.hIconSm = icon(windowClass.smallIcon, SM_CXSMICON, SM_CYSMICON);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Never seen: nothing is erased and every paint covers the client area.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = windowClass.name.c_str();
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    // Registered again: the windows made from now on take the new procedure.
    windowClasses()[windowClass.name] = windowClass;
    return true;
}

Window* createWindow(const std::wstring& className, const std::wstring& title, const Rect& outer) {
    initApplication();
    const auto found = windowClasses().find(className);
    if (found == windowClasses().end()) {
        return nullptr;
    }
    auto* window = new Window;
    window->proc = found->second.proc;
    window->className = className;
    Window* const outerCreation = beingCreated;
    beingCreated = window;
    HWND hwnd =
        CreateWindowExW(kWindowExStyle, className.c_str(), title.c_str(), kWindowStyle, outer.left,
                        outer.top, std::max(0, outer.width()), std::max(0, outer.height()), nullptr,
                        nullptr, moduleInstance(), window);
    beingCreated = outerCreation;
    if (hwnd == nullptr) {
        // Refused by the procedure (kCreate gave -1) or by the system; the window is gone.
        if (HWND left = window->hwnd.load()) {
            unbind(window, left);
        }
        delete window;
        return nullptr;
    }
    return window;
}

LResult defaultWindowProc(Window* window, unsigned message, WParam wParam, LParam lParam) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return 0;
    }
    switch (message) {
        case kGetMinMaxInfo:  // our own MinMaxInfo: the values stay as they are
        case kPaint:          // the layer begins and ends the paint around the procedure
            return 0;
        default:
            // kClose destroys the window, kSysCommand with kSysMove moves it with the pointer.
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LResult sendMessage(Window* window, unsigned message, WParam wParam, LParam lParam) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return 0;
    }
    // From another thread the caller waits while the UI thread handles it.
    return SendMessageW(hwnd, message, wParam, lParam);
}

void postMessage(Window* window, unsigned message, WParam wParam, LParam lParam) {
    if (HWND hwnd = windowHandle(window)) {
        PostMessageW(hwnd, message, wParam, lParam);
    }
}

// ----- visibility, position, z-order -----

void showWindow(Window* window, bool show) {
    if (HWND hwnd = windowHandle(window)) {
        ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
    }
}

bool isWindowVisible(Window* window) {
    HWND hwnd = windowHandle(window);
    return hwnd != nullptr && IsWindowVisible(hwnd) != FALSE;
}

void updateWindow(Window* window) {
    if (HWND hwnd = windowHandle(window)) {
        UpdateWindow(hwnd);
    }
}

void setWindowPos(Window* window, bool topmost, const Rect& outer) {
    if (HWND hwnd = windowHandle(window)) {
        SetWindowPos(hwnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, outer.left, outer.top,
                     std::max(0, outer.width()), std::max(0, outer.height()), SWP_SHOWWINDOW);
    }
}

void setTopmost(Window* window, bool topmost) {
    if (HWND hwnd = windowHandle(window)) {
        SetWindowPos(hwnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

bool isTopmost(Window* window) {
    HWND hwnd = windowHandle(window);
    return hwnd != nullptr && (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void setForegroundWindow(Window* window) {
    if (HWND hwnd = windowHandle(window)) {
        SetForegroundWindow(hwnd);
    }
}

Rect windowRect(Window* window) {
    RECT r{};
    if (HWND hwnd = windowHandle(window)) {
        GetWindowRect(hwnd, &r);
    }
    return {r.left, r.top, r.right, r.bottom};
}

Rect clientRect(Window* window) {
    RECT r{};
    if (HWND hwnd = windowHandle(window)) {
        GetClientRect(hwnd, &r);
    }
    return {0, 0, r.right, r.bottom};
}

Point sizingFrameSize(Window*) {
    return {2 * sizingFrameWidth(), 2 * sizingFrameWidth()};
}

void requestRepaint(Window* window) {
    // Allowed from any thread: the UI thread paints when its queue is empty.
    if (HWND hwnd = windowHandle(window)) {
        InvalidateRect(hwnd, nullptr, FALSE);
    }
}

// ----- painting -----

PaintContext beginPaint(Window* window) {
    PaintContext context;
    context.impl = window != nullptr ? window->activePaint : nullptr;
    return context;
}

std::unique_ptr<Bitmap> grabClientArea(Window* window) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return nullptr;
    }
    RECT client;
    GetClientRect(hwnd, &client);
    std::unique_ptr<Bitmap> grab = makeDibBitmap(client.right, client.bottom);
    HDC memory = grab ? CreateCompatibleDC(nullptr) : nullptr;
    if (memory == nullptr) {
        return nullptr;
    }
    // The procedure paints into the grab's own pixels, as it would into the back buffer.
    HGDIOBJ old = SelectObject(memory, grab->impl->bitmap);
    PaintContext::Impl impl;
    impl.dc = memory;
    impl.width = client.right;
    impl.height = client.bottom;
    PaintContext::Impl* const outerPaint = window->activePaint;
    window->activePaint = &impl;
    deliverMessage(window, kPaint, 0, 0);
    window->activePaint = outerPaint;
    GdiFlush();
    SelectObject(memory, old);
    DeleteDC(memory);
    return grab;
}

}  // namespace platform
