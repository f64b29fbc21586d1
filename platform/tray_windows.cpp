// Windows: the notification-area icons through the shell, owned by a hidden window of this
// file. That window gets the icons' mouse messages and hands each on to the program's window
// as its callback message; it also hears the shell's "TaskbarCreated", broadcast to top-level
// windows when the taskbar is made again (after the shell restarted), and puts every icon
// back. An icon the shell would not take (no taskbar yet) is tried again every two seconds.
//
// Messages go in a balloon of the icon where the icon is shown; otherwise in a message box of
// their own, on a thread of their own, so that they block no window of the viewer.
#include "platform/tray.h"

#include <windows.h>

#include <shellapi.h>

#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32.h"
#include "platform/window.h"

namespace platform {

namespace {

constexpr const wchar_t* kHostClass = L"OvistoTrayHost";
// The host's own callback message; the icon's number in it is the host's, not the program's.
constexpr UINT kHostCallback = WM_APP + 1;
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryMs = 2000;

// The longest title and text a balloon holds (without their terminating zero).
constexpr std::size_t kBalloonTitle = 63;
constexpr std::size_t kBalloonText = 255;

struct TrayEntry {
    NotifyIconData data;
    UINT shellId = 0;      // the icon's number with the shell, under the host window
    bool shown = false;    // the shell took it
    HICON icon = nullptr;  // shared with the module; never destroyed
};

using TrayKey = std::pair<Window*, unsigned>;
// UI thread only.
std::map<TrayKey, std::unique_ptr<TrayEntry>> entries;
UINT nextShellId = 1;
UINT taskbarCreated = 0;
HWND host = nullptr;

NOTIFYICONDATAW shellData(const TrayEntry& entry) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = host;
    data.uID = entry.shellId;
    data.uFlags = NIF_MESSAGE;
    data.uCallbackMessage = kHostCallback;
    if ((entry.data.flags & kNotifyIcon) != 0 && entry.icon != nullptr) {
        data.uFlags |= NIF_ICON;
        data.hIcon = entry.icon;
    }
    if ((entry.data.flags & kNotifyTip) != 0) {
        data.uFlags |= NIF_TIP;
        lstrcpynW(data.szTip, entry.data.tip.c_str(), static_cast<int>(std::size(data.szTip)));
    }
    return data;
}

// Adds every icon the shell does not show yet; a retry is armed while any is missing.
void addMissingIcons() {
    bool missing = false;
    for (auto& [key, entry] : entries) {
        if (!entry->shown) {
            NOTIFYICONDATAW data = shellData(*entry);
            // A shell that kept the icon (the broadcast comes for other reasons too) refuses to
            // add it again, and takes it as a change.
            entry->shown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE ||
                           Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
            missing = missing || !entry->shown;
        }
    }
    if (missing) {
        SetTimer(host, kRetryTimer, kRetryMs, nullptr);
    } else {
        KillTimer(host, kRetryTimer);
    }
}

TrayEntry* entryOfShellId(UINT shellId) {
    for (auto& [key, entry] : entries) {
        if (entry->shellId == shellId) {
            return entry.get();
        }
    }
    return nullptr;
}

LRESULT CALLBACK hostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kHostCallback) {
        // Copied: the program may delete the icon while it handles the click.
        TrayEntry* entry = entryOfShellId(static_cast<UINT>(wParam));
        if (entry != nullptr && (entry->data.flags & kNotifyMessage) != 0) {
            const NotifyIconData data = entry->data;
            sendMessage(data.window, data.callbackMessage, data.id,
                        static_cast<LParam>(LOWORD(lParam)));
        }
        return 0;
    }
    if (message == taskbarCreated && taskbarCreated != 0) {
        // A new taskbar knows none of the icons.
        for (auto& [key, entry] : entries) {
            entry->shown = false;
        }
        addMissingIcons();
        return 0;
    }
    if (message == WM_TIMER && wParam == kRetryTimer) {
        addMissingIcons();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A hidden top-level window (a message-only one hears no broadcasts), made on the UI thread
// with the first icon.
HWND trayHost() {
    if (host != nullptr) {
        return host;
    }
    taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    host = createHiddenWindow(kHostClass, hostProc, WS_EX_TOOLWINDOW, WS_POPUP, nullptr);
    if (host != nullptr && taskbarCreated != 0) {
        // Heard even where the shell runs with more rights than the viewer.
        ChangeWindowMessageFilterEx(host, taskbarCreated, MSGFLT_ALLOW, nullptr);
    }
    return host;
}

// ----- the message box that stands in for the balloon -----

// One box at a time, on its thread; a newer text closes the box that shows an older one and
// takes its place.
struct MessageBoxes {
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false;
    bool pending = false;
    std::wstring title;
    std::wstring text;
    HWND shown = nullptr;  // the box on the screen, once it is there
};

MessageBoxes& boxes() {
    static auto* state = new MessageBoxes;  // used by its thread until the process ends
    return *state;
}

thread_local HHOOK boxHook = nullptr;

// Sees the box's window come on its own thread.
LRESULT CALLBACK boxHookProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        MessageBoxes& state = boxes();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.shown == nullptr) {
            state.shown = reinterpret_cast<HWND>(wParam);
            // Above the viewer, which may be kept above the rest (not every system makes a
            // box of MB_TOPMOST topmost).
            SetWindowPos(state.shown, HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            if (state.pending) {
                PostMessageW(state.shown, WM_COMMAND, IDOK, 0);  // a newer text came meanwhile
            }
        }
    }
    return CallNextHookEx(boxHook, code, wParam, lParam);
}

void showBoxes() {
    MessageBoxes& state = boxes();
    boxHook = SetWindowsHookExW(WH_CBT, boxHookProc, nullptr, GetCurrentThreadId());
    for (;;) {
        std::wstring title;
        std::wstring text;
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            state.wake.wait(lock, [&] { return state.pending; });
            state.pending = false;
            title = std::move(state.title);
            text = std::move(state.text);
            state.shown = nullptr;
        }
        // No owner: it blocks no window.
        MessageBoxW(nullptr, text.c_str(), title.c_str(),
                    MB_OK | MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND);
        std::lock_guard<std::mutex> lock(state.mutex);
        state.shown = nullptr;
    }
}

void showInBox(const std::wstring& title, const std::wstring& text) {
    MessageBoxes& state = boxes();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.title = title;
    state.text = text;
    state.pending = true;
    if (!state.started) {
        state.started = true;
        std::thread(showBoxes).detach();
    } else if (state.shown != nullptr) {
        PostMessageW(state.shown, WM_COMMAND, IDOK, 0);
    }
    state.wake.notify_one();
}

}  // namespace

bool notifyIconAdd(const NotifyIconData& data) {
    const TrayKey key{data.window, data.id};
    if (entries.count(key) != 0 || trayHost() == nullptr) {
        return false;
    }
    auto entry = std::make_unique<TrayEntry>();
    entry->data = data;
    entry->shellId = nextShellId++;
    if ((data.flags & kNotifyIcon) != 0) {
        // The notification area's size of the icon resource.
        entry->icon = static_cast<HICON>(LoadImageW(moduleInstance(), MAKEINTRESOURCEW(data.icon),
                                                    IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                    GetSystemMetrics(SM_CYSMICON),
                                                    LR_DEFAULTCOLOR | LR_SHARED));
    }
    entries.emplace(key, std::move(entry));
    addMissingIcons();
    return true;
}

bool notifyIconDelete(const NotifyIconData& data) {
    const auto found = entries.find(TrayKey{data.window, data.id});
    if (found == entries.end()) {
        return false;
    }
    if (found->second->shown) {
        NOTIFYICONDATAW shell = shellData(*found->second);
        Shell_NotifyIconW(NIM_DELETE, &shell);
    }
    entries.erase(found);
    return true;
}

MessageWay notifyIconMessage(const NotifyIconData& data, const std::wstring& title,
                             const std::wstring& text) {
    const auto found = entries.find(TrayKey{data.window, data.id});
    // A text the balloon would cut goes whole into the box instead.
    if (found != entries.end() && found->second->shown && title.size() <= kBalloonTitle &&
        text.size() <= kBalloonText) {
        NOTIFYICONDATAW shell = shellData(*found->second);
        shell.uFlags = NIF_INFO;
        lstrcpynW(shell.szInfoTitle, title.c_str(), static_cast<int>(std::size(shell.szInfoTitle)));
        lstrcpynW(shell.szInfo, text.c_str(), static_cast<int>(std::size(shell.szInfo)));
        shell.dwInfoFlags = NIIF_WARNING;
        if (Shell_NotifyIconW(NIM_MODIFY, &shell)) {
            return MessageWay::kTray;
        }
    }
    showInBox(title, text);
    return MessageWay::kBox;
}

bool notifyIconExists(Window* window, unsigned id) {
    return entries.count(TrayKey{window, id}) != 0;
}

bool simulateTrayClick(Window* window, unsigned id, TrayClick click) {
    const auto found = entries.find(TrayKey{window, id});
    if (found == entries.end() || host == nullptr) {
        return false;
    }
    // The mouse messages the shell sends for each, in its order.
    static const std::map<TrayClick, std::vector<UINT>> sequences = {
        {TrayClick::kLeft, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
        {TrayClick::kDouble, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
        {TrayClick::kRight, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
        {TrayClick::kMiddle, {WM_MBUTTONDOWN, WM_MBUTTONUP}},
    };
    const UINT shellId = found->second->shellId;
    for (const UINT mouse : sequences.at(click)) {
        SendMessageW(host, kHostCallback, shellId, static_cast<LPARAM>(mouse));
    }
    return true;
}

}  // namespace platform
