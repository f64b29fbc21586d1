// The floor the Windows viewer's frame path is measured against: a bare WinHTTP keep-alive
// loop that fetches one URL over and over, decodes each body with libjpeg-turbo at a DCT
// scale of 1/denominator into one 32-bit buffer and, given a client size, puts each picture
// into a window of that size with one SetDIBitsToDevice, nothing else: the viewer's whole job
// at its minimum on Windows. A picture of another size than the window is put at its own
// size, not stretched: one larger than the window is cut to it, one smaller fills the top-left
// corner. With a period it asks for one frame per period, as the viewer does at a given rate,
// and sleeps in between; without, it runs flat out. Prints "ready" once the first frame is
// shown, then measures from there and prints one line of JSON (its own CPU only; the Wine
// server's and the X server's are measured from outside, between the two lines):
//   {"frames": N, "seconds": S, "cpu_ms_per_frame": C, "width": W, "height": H, "shown": B}
//
//   frame_floor_windows.exe URL [denominator 1|2|4|8] [seconds] [period ms] [client WxH]
#include <windows.h>
#include <winhttp.h>

// jpeglib.h wants size_t and FILE declared first.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void onError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1);
}

double cpuMs() {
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

// Decodes into `pixels` (32-bit blue, green, red, pad rows); false on a bad frame.
bool decode(const std::string& jpeg, unsigned denominator, std::vector<unsigned char>& pixels,
            int& width, int& height) {
    ErrorExit error;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    pixels.resize(stride * static_cast<std::size_t>(height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [denominator] [seconds] [period ms] [client WxH]\n",
                     argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const unsigned denominator = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 5.0;
    const int periodMs = argc > 4 ? std::atoi(argv[4]) : 0;
    int clientW = 0;
    int clientH = 0;
    if (argc > 5 && (std::sscanf(argv[5], "%dx%d", &clientW, &clientH) != 2 || clientW <= 0 ||
                     clientH <= 0 || clientW > 0xFFFF || clientH > 0xFFFF)) {
        std::fprintf(stderr, "client size %s is not WxH\n", argv[5]);
        return 2;
    }
    const bool shown = clientW > 0;

    Screen screen;
    if (shown && !screen.open(clientW, clientH)) {
        return 1;
    }
    Fetcher fetcher;
    // The URL is ASCII (a loopback address and a path of the benchmark's own).
    if (!fetcher.open(std::wstring(url.begin(), url.end()))) {
        return 1;
    }
    std::string body;
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    auto frame = [&] {
        if (!fetcher.get(body) || !decode(body, denominator, pixels, width, height) ||
            (shown && !screen.put(pixels.data(), width, height))) {
            std::fprintf(stderr, "fetch, decode or put failed\n");
            return false;
        }
        return true;
    };
    // The first frame connects and makes the window's surfaces: left out, as the viewer is
    // measured once it runs. "ready" tells whoever measures the servers too.
    if (!frame()) {
        return 1;
    }
    Screen::finish();
    std::printf("ready\n");
    std::fflush(stdout);

    long frames = 0;
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    const double cpuStart = cpuMs();
    double elapsed = 0;
    while (elapsed < seconds) {
        if (!frame()) {
            return 1;
        }
        ++frames;
        if (periodMs > 0) {
            // The next period's start; periods that have passed already are not made up for.
            const auto period = std::chrono::milliseconds(periodMs);
            const auto now = std::chrono::steady_clock::now();
            due += period * (1 + (now - due) / period);
            std::this_thread::sleep_until(due);
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Screen::finish();
    const double cpu = cpuMs() - cpuStart;
    std::printf(
        "{\"frames\": %ld, \"seconds\": %.3f, \"cpu_ms_per_frame\": %.4f, \"width\": %d, "
        "\"height\": %d, \"shown\": %s}\n",
        frames, elapsed, cpu / static_cast<double>(frames), width, height,
        shown ? "true" : "false");
    std::fflush(stdout);
    return 0;
}
