// The Windows floor the viewer's frame path is measured against: a bare WinHTTP keep-alive
// loop that fetches one URL over and over, decodes each body with libjpeg-turbo at a DCT
// scale of 1/denominator into one 32-bit buffer and, given a client size, puts each picture
// into a window of that size with one SetDIBitsToDevice, nothing else: the viewer's whole job
// at its minimum on Windows. A picture of another size than the window is put at its own
// size, not stretched: one larger than the window is cut to it, one smaller fills the top-left
// corner. With a period it asks for one frame per period, as the viewer does at a given rate,
// and sleeps in between; without, it runs flat out. Command line and output as frame_floor.h
// says (the CPU is the floor's own; the Wine server's and the X server's are measured from
// outside).
//
//   frame_floor_windows.exe URL [denominator 1|2|4|8] [seconds] [period ms] [client WxH]
#include "frame_floor.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double processCpuMs() {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& t) {
        return ((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

bool fail(const char* what) {
    std::fprintf(stderr, "frame_floor_windows: %s (error %lu)\n", what, GetLastError());
    return false;
}

// A popup window of the client size; frames go to its device context.
class Screen {
  public:
    ~Screen() {
        if (dc_ != nullptr) {
            ReleaseDC(window_, dc_);
        }
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }

    bool open(int width, int height) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"FrameFloor";
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        RegisterClassW(&windowClass);
        window_ =
            CreateWindowExW(WS_EX_TOPMOST, L"FrameFloor", L"frame floor", WS_POPUP | WS_VISIBLE, 0,
                            0, width, height, nullptr, nullptr, windowClass.hInstance, nullptr);
        if (window_ == nullptr) {
            return fail("no window");
        }
        pump();
        dc_ = GetDC(window_);
        width_ = width;
        height_ = height;
        return dc_ != nullptr || fail("no device context");
    }

    bool put(const unsigned char* pixels, int width, int height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down rows, as the decoder writes them
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        const int shownW = std::min(width, width_);
        const int shownH = std::min(height, height_);
        const int lines =
            SetDIBitsToDevice(dc_, 0, 0, static_cast<DWORD>(shownW), static_cast<DWORD>(shownH), 0,
                              0, 0, static_cast<UINT>(height), pixels, &info, DIB_RGB_COLORS);
        pump();
        return lines > 0 || fail("SetDIBitsToDevice drew nothing");
    }

    // Waits until what was drawn has reached the display.
    static void finish() { GdiFlush(); }

  private:
    void pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }

    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// One keep-alive connection to the URL's server, one GET of it per fetch.
class Fetcher {
  public:
    ~Fetcher() {
        if (connection_ != nullptr) {
            WinHttpCloseHandle(connection_);
        }
        if (session_ != nullptr) {
            WinHttpCloseHandle(session_);
        }
    }

    bool open(const std::wstring& url) {
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        wchar_t host[256] = {};
        wchar_t path[2048] = {};
        parts.lpszHostName = host;
        parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = static_cast<DWORD>(std::size(path));
        wchar_t extra[2048] = {};
        parts.lpszExtraInfo = extra;
        parts.dwExtraInfoLength = static_cast<DWORD>(std::size(extra));
        if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
            return fail("not a URL");
        }
        target_ = std::wstring(path) + extra;
        session_ = WinHttpOpen(L"frame-floor", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
        connection_ =
            session_ != nullptr ? WinHttpConnect(session_, host, parts.nPort, 0) : nullptr;
        return connection_ != nullptr || fail("no connection");
    }

    bool get(std::string& body) {
        body.clear();
        HINTERNET request = WinHttpOpenRequest(connection_, L"GET", target_.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
        bool ok = request != nullptr &&
                  WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                     WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                  WinHttpReceiveResponse(request, nullptr);
        DWORD status = 0;
        DWORD size = sizeof(status);
        ok = ok &&
             WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX) &&
             status == 200;
        while (ok) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) {
                ok = false;
                break;
            }
            if (available == 0) {
                break;
            }
            const std::size_t at = body.size();
            body.resize(at + available);
            DWORD read = 0;
            ok = WinHttpReadData(request, body.data() + at, available, &read) != FALSE;
            body.resize(at + read);
        }
        if (request != nullptr) {
            WinHttpCloseHandle(request);
        }
        return ok || fail("the fetch failed");
    }

  private:
    HINTERNET session_ = nullptr;
    HINTERNET connection_ = nullptr;
    std::wstring target_;
};

// WinHTTP's connection and, when shown, the window.
class WindowsFloor final : public frame_floor::Platform {
  public:
    WindowsFloor(Fetcher& fetcher, Screen* screen) : fetcher_(fetcher), screen_(screen) {}

    bool fetch(std::string& body) override { return fetcher_.get(body); }

    unsigned char* room(int width, int height) override {
        pixels_.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
        return pixels_.data();
    }

    bool put(int width, int height) override { return screen_->put(pixels_.data(), width, height); }
    bool finish() override {
        Screen::finish();
        return true;
    }
    double cpuMs() override { return processCpuMs(); }

  private:
    Fetcher& fetcher_;
    Screen* screen_;
    std::vector<unsigned char> pixels_;
};

}  // namespace

int main(int argc, char** argv) {
    frame_floor::Options options;
    if (!frame_floor::parseOptions(argc, argv, options)) {
        return 2;
    }
    Screen screen;
    if (options.shown() && !screen.open(options.clientW, options.clientH)) {
        return 1;
    }
    Fetcher fetcher;
    // The URL is ASCII (a loopback address and a path of the benchmark's own).
    if (!fetcher.open(std::wstring(options.url.begin(), options.url.end()))) {
        return 1;
    }
    WindowsFloor floor(fetcher, options.shown() ? &screen : nullptr);
    return frame_floor::run(options, floor);
}
