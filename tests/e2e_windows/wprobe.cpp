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
//   wprobe menu X Y FILE                 a popup menu at (X, Y) until it closes (Esc) or 60
//                                        s pass, of the items of FILE, UTF-8, one a line: "-" a
//                                        separator, "R:text" a checked radio item, "r:text" an
//                                        unchecked one, "g:text" greyed, ":text" plain (a file,
//                                        because Wine takes a command line in the host's code page,
//                                        which may not be the test's)
//   wprobe text FILE OUT [gui]           the first line of FILE (UTF-8) drawn as a status line is
//                                        drawn (TextOutW, black on opaque white) in a fresh DC's
//                                        own font, or with "gui" in DEFAULT_GUI_FONT; its pixels
//                                        into OUT, RGB, row by row
//   wprobe dlgunits FONT POINTS          pixels of 4 × 8 dialog units for a dialog in that font
//   wprobe acp                           the ANSI code page
// windows.h first: the others need its types.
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
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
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
    SendMessageTimeoutW(w, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()),
                        SMTO_ABORTIFHUNG, 5000, &got);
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
    std::fflush(stdout);
}

std::string rectJson(const RECT& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right, r.bottom);
    return buf;
}

std::string handle(HWND w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu",
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(w)));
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
    RECT client{};
    GetClientRect(w, &client);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    std::string line =
        "{\"hwnd\": " + handle(w) + ", \"pid\": " + std::to_string(pid) +
        ", \"thread\": " + std::to_string(thread) + ", \"class\": " + quoted(className(w)) +
        ", \"title\": " + quoted(windowText(w)) + ", \"rect\": " + rectJson(r) +
        ", \"client\": " + rectJson(RECT{origin.x, origin.y, client.right, client.bottom}) +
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
            line += ", \"alpha\": " + std::to_string(alpha) +
                    ", \"alpha_flags\": " + std::to_string(flags);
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
        std::string line = "{\"hwnd\": " + handle(w) +
                           ", \"id\": " + std::to_string(GetDlgCtrlID(w)) +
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
        ", \"class\": " + quoted(f ? className(f) : L"") +
        ", \"active\": " + handle(info.hwndActive) + "}");
    return 0;
}

int addRoot(const wchar_t* path, DWORD location) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        put("{\"error\": \"cannot open the certificate\"}");
        return 1;
    }
    std::vector<BYTE> der(1 << 16);
    DWORD got = 0;
    ReadFile(file, der.data(), static_cast<DWORD>(der.size()), &got, nullptr);
    CloseHandle(file);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"Root");
    if (!store) {
        put("{\"error\": \"cannot open the store\", \"code\": " + std::to_string(GetLastError()) +
            "}");
        return 1;
    }
    const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), got,
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    put(std::string("{\"added\": ") + (ok ? "true" : "false") +
        ", \"code\": " + std::to_string(ok ? 0 : error) + "}");
    return ok ? 0 : 1;
}

LRESULT CALLBACK ownerProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_TIMER) {
        EndMenu();
        return 0;
    }
    return DefWindowProcW(w, message, wp, lp);
}

// The same items built the way a program builds its popup menus, so that Wine draws them the
// same: the test compares the pixels of the two.
std::vector<std::wstring> linesOf(const wchar_t* path) {
    std::vector<std::wstring> lines;
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return lines;
    }
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    std::wstring text(bytes.size(), L'\0');
    text.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                            static_cast<int>(text.size()))));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

int menu(int x, int y, const std::vector<std::wstring>& items) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ownerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"wprobe-menu-owner";
    RegisterClassW(&wc);
    HWND owner = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"wprobe", WS_POPUP, 0, 0, 1,
                                 1, nullptr, nullptr, wc.hInstance, nullptr);
    HMENU popup = CreatePopupMenu();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::wstring& item = items[i];
        std::wstring text;
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
        info.wID = static_cast<UINT>(100 + i);
        if (item == L"-") {
            info.fType = MFT_SEPARATOR;
        } else {
            const std::size_t colon = item.find(L':');
            const std::wstring kind = item.substr(0, colon);
            text = item.substr(colon + 1);
            info.fMask |= MIIM_STRING;
            info.fType = MFT_STRING | (kind == L"R" || kind == L"r" ? MFT_RADIOCHECK : 0);
            info.fState = (kind == L"R" ? MFS_CHECKED : 0) | (kind == L"g" ? MFS_GRAYED : 0);
            info.dwTypeData = text.data();  // copied by the insert
        }
        InsertMenuItemW(popup, 0, FALSE, &info);
    }
    SetTimer(owner, 1, 60000, nullptr);
    SetForegroundWindow(owner);
    put("{\"shown\": true}");
    std::fflush(stdout);
    TrackPopupMenu(popup, TPM_LEFTBUTTON, x, y, 0, owner, nullptr);
    DestroyMenu(popup);
    DestroyWindow(owner);
    return 0;
}

int drawText(const wchar_t* source, const wchar_t* target, bool guiFont) {
    const std::vector<std::wstring> lines = linesOf(source);
    const std::wstring text = lines.empty() ? L"" : lines[0];
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    if (guiFont) {
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    }
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, size.cx, size.cy};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    TextOutW(dc, 0, 0, text.c_str(), static_cast<int>(text.size()));
    GdiFlush();
    std::string rgb;
    const auto* pixel = static_cast<const unsigned char*>(bits);
    for (long i = 0; i < size.cx * size.cy; ++i) {
        rgb += static_cast<char>(pixel[4 * i + 2]);
        rgb += static_cast<char>(pixel[4 * i + 1]);
        rgb += static_cast<char>(pixel[4 * i]);
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    HANDLE out = CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(out, rgb.data(), static_cast<DWORD>(rgb.size()), &written, nullptr);
    CloseHandle(out);
    put("{\"width\": " + std::to_string(size.cx) + ", \"height\": " + std::to_string(size.cy) +
        "}");
    return 0;
}

INT_PTR CALLBACK plainDialogProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// A dialog template of no controls in the given font, made and measured.
int dialogUnits(const wchar_t* font, int points) {
    std::vector<WORD> t(256, 0);
    std::size_t i = 0;
    auto* header = reinterpret_cast<DLGTEMPLATE*>(t.data());
    header->style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    header->cdit = 0;
    header->cx = 100;
    header->cy = 100;
    i = sizeof(DLGTEMPLATE) / sizeof(WORD);
    t[i++] = 0;  // no menu
    t[i++] = 0;  // the dialog class
    t[i++] = 0;  // no title
    t[i++] = static_cast<WORD>(points);
    for (const wchar_t* c = font; *c; ++c) {
        t[i++] = static_cast<WORD>(*c);
    }
    t[i++] = 0;
    HWND dialog =
        CreateDialogIndirectParamW(GetModuleHandleW(nullptr), header, nullptr, plainDialogProc, 0);
    if (!dialog) {
        put("{\"error\": " + std::to_string(GetLastError()) + "}");
        return 1;
    }
    RECT r{0, 0, 4, 8};
    MapDialogRect(dialog, &r);
    put("{\"x4\": " + std::to_string(r.right) + ", \"y8\": " + std::to_string(r.bottom) + "}");
    DestroyWindow(dialog);
    return 0;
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
        const bool machine = argc >= 4 && std::wcscmp(argv[3], L"machine") == 0;
        return addRoot(argv[2],
                       machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER);
    } else if (argc >= 5 && std::wcscmp(argv[1], L"menu") == 0) {
        return menu(_wtoi(argv[2]), _wtoi(argv[3]), linesOf(argv[4]));
    } else if (argc >= 4 && std::wcscmp(argv[1], L"text") == 0) {
        return drawText(argv[2], argv[3], argc >= 5 && std::wcscmp(argv[4], L"gui") == 0);
    } else if (argc >= 4 && std::wcscmp(argv[1], L"dlgunits") == 0) {
        return dialogUnits(argv[2], _wtoi(argv[3]));
    } else if (argc >= 2 && std::wcscmp(argv[1], L"acp") == 0) {
        put("{\"acp\": " + std::to_string(GetACP()) + "}");
    } else {
        std::fputs(
            "usage: wprobe windows | controls HWND | focus HWND | addroot FILE.der [machine] | "
            "menu X Y FILE |"
            " text FILE OUT [gui] | dlgunits FONT POINTS | acp\n",
            stderr);
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
