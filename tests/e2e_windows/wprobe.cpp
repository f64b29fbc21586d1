// The end-to-end tests' eyes inside a Wine prefix: a console program, run in the same prefix as
// the viewer, that reads what X cannot show of Win32 windows (control ids, texts, check states,
// the keyboard focus of another thread, styles) and puts test certificates into the current
// user's trusted roots. Built by the tests with mingw-w64 at run time; every answer is one JSON
// object a line on standard output, in UTF-8.
//
//   wprobe windows                       every top-level window: handle, pid, class, title, ...
//   wprobe controls HWND                 the child windows of HWND in z-order (= tab order)
//   wprobe focus HWND                    the window holding the keyboard focus in HWND's thread
//   wprobe addroot FILE.der              the certificate added to the user's "Root" store
//   wprobe acp                           the ANSI code page
#include <windows.h>
#include <commctrl.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string quoted(const std::wstring& w) {
    std::string out = "\"";
    for (const unsigned char c : utf8(w)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::wstring className(HWND w) {
    wchar_t buf[256] = {};
    GetClassNameW(w, buf, 256);
    return buf;
}

// The text through WM_GETTEXT, which Wine carries across processes; a hung owner gives "".
std::wstring windowText(HWND w) {
    std::vector<wchar_t> buf(4096, 0);
    DWORD_PTR got = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG,
                        5000, &got);
    return std::wstring(buf.data());
}

LRESULT ask(HWND w, UINT message, WPARAM wp = 0, LPARAM lp = 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(w, message, wp, lp, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<LRESULT>(result);
}

void put(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string rectJson(const RECT& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right, r.bottom);
    return buf;
}

std::string handle(HWND w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(w)));
    return buf;
}

HWND parseHandle(const wchar_t* text) {
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(text, nullptr, 0)));
}

BOOL CALLBACK listTopLevel(HWND w, LPARAM) {
    DWORD pid = 0;
    const DWORD thread = GetWindowThreadProcessId(w, &pid);
    RECT r{};
    GetWindowRect(w, &r);
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(w, GWL_EXSTYLE);
    std::string line = "{\"hwnd\": " + handle(w) + ", \"pid\": " + std::to_string(pid) +
                       ", \"thread\": " + std::to_string(thread) + ", \"class\": " + quoted(className(w)) +
                       ", \"title\": " + quoted(windowText(w)) + ", \"rect\": " + rectJson(r) +
                       ", \"visible\": " + (IsWindowVisible(w) ? "true" : "false") +
                       ", \"style\": " + std::to_string(static_cast<unsigned long>(style)) +
                       ", \"exstyle\": " + std::to_string(static_cast<unsigned long>(exStyle)) +
                       ", \"owner\": " + handle(GetWindow(w, GW_OWNER)) +
                       // winex11 keeps the X window it made for a top-level window in this property
                       ", \"xwindow\": " + handle(static_cast<HWND>(GetPropW(w, L"__wine_x11_whole_window")));
    if (exStyle & WS_EX_LAYERED) {
        BYTE alpha = 0;
        DWORD flags = 0;
        COLORREF key = 0;
        if (GetLayeredWindowAttributes(w, &key, &alpha, &flags)) {
            line += ", \"alpha\": " + std::to_string(alpha) + ", \"alpha_flags\": " + std::to_string(flags);
        }
    }
    put(line + "}");
    return TRUE;
}

struct ChildList {
    HWND parent;
    std::vector<HWND> children;
};

BOOL CALLBACK collectChild(HWND w, LPARAM p) {
    auto* list = reinterpret_cast<ChildList*>(p);
    if (GetParent(w) == list->parent) {
        list->children.push_back(w);
    }
    return TRUE;
}

int controls(HWND dialog) {
    if (!IsWindow(dialog)) {
        return 2;
    }
    ChildList list{dialog, {}};
    EnumChildWindows(dialog, collectChild, reinterpret_cast<LPARAM>(&list));
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    for (HWND w : list.children) {
        const std::wstring cls = className(w);
        RECT r{};
        GetWindowRect(w, &r);
        OffsetRect(&r, -origin.x, -origin.y);
        const LONG style = GetWindowLongW(w, GWL_STYLE);
        std::string line = "{\"hwnd\": " + handle(w) + ", \"id\": " + std::to_string(GetDlgCtrlID(w)) +
                           ", \"class\": " + quoted(cls) + ", \"text\": " + quoted(windowText(w)) +
                           ", \"rect\": " + rectJson(r) +
                           ", \"style\": " + std::to_string(static_cast<unsigned long>(style)) +
                           ", \"visible\": " + (IsWindowVisible(w) ? "true" : "false") +
                           ", \"tabstop\": " + ((style & WS_TABSTOP) ? "true" : "false");
        if (_wcsicmp(cls.c_str(), L"Button") == 0) {
            line += ", \"checked\": " + std::to_string(ask(w, BM_GETCHECK));
        } else if (_wcsicmp(cls.c_str(), TRACKBAR_CLASSW) == 0) {
            line += ", \"pos\": " + std::to_string(ask(w, TBM_GETPOS)) +
                    ", \"min\": " + std::to_string(ask(w, TBM_GETRANGEMIN)) +
                    ", \"max\": " + std::to_string(ask(w, TBM_GETRANGEMAX));
        } else if (_wcsicmp(cls.c_str(), HOTKEY_CLASSW) == 0) {
            line += ", \"hotkey\": " + std::to_string(ask(w, HKM_GETHOTKEY) & 0xFFFF);
        }
        put(line + "}");
    }
    return 0;
}

int focus(HWND anyOfThread) {
    const DWORD thread = GetWindowThreadProcessId(anyOfThread, nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (thread == 0 || !GetGUIThreadInfo(thread, &info)) {
        put("{\"focus\": 0}");
        return 0;
    }
    const HWND f = info.hwndFocus;
    put("{\"focus\": " + handle(f) + ", \"id\": " + std::to_string(f ? GetDlgCtrlID(f) : 0) +
        ", \"class\": " + quoted(f ? className(f) : L"") + ", \"active\": " + handle(info.hwndActive) + "}");
    return 0;
}

int addRoot(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        put("{\"error\": \"cannot open the certificate\"}");
        return 1;
    }
    std::vector<BYTE> der(1 << 16);
    DWORD got = 0;
    ReadFile(file, der.data(), static_cast<DWORD>(der.size()), &got, nullptr);
    CloseHandle(file);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) {
        put("{\"error\": \"cannot open the store\", \"code\": " + std::to_string(GetLastError()) + "}");
        return 1;
    }
    const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), got,
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    put(std::string("{\"added\": ") + (ok ? "true" : "false") + ", \"code\": " + std::to_string(ok ? 0 : error) +
        "}");
    return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wcscmp(argv[1], L"windows") == 0) {
        EnumWindows(listTopLevel, 0);
    } else if (argc >= 3 && std::wcscmp(argv[1], L"controls") == 0) {
        return controls(parseHandle(argv[2]));
    } else if (argc >= 3 && std::wcscmp(argv[1], L"focus") == 0) {
        return focus(parseHandle(argv[2]));
    } else if (argc >= 3 && std::wcscmp(argv[1], L"addroot") == 0) {
        return addRoot(argv[2]);
    } else if (argc >= 2 && std::wcscmp(argv[1], L"acp") == 0) {
        put("{\"acp\": " + std::to_string(GetACP()) + "}");
    } else {
        std::fputs("usage: wprobe windows | controls HWND | focus HWND | addroot FILE.der | acp\n", stderr);
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
