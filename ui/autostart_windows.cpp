// Autostart with the user's session on Windows: the Run value of the current user written,
// checked and removed. The current user's key, not the machine's: a user without the rights
// to change the machine's can still start the viewer with their own session.
#include <windows.h>

#include "app/ovisto_app.h"
#include "ui/autostart.h"
#include "ui/autostart_windows.h"

namespace {

// A value larger than this does not count as present.
constexpr DWORD kMaxValueBytes = 1024;

enum class RunValue { kNone, kThis, kOther };

bool sameText(const std::wstring& a, const std::wstring& b) {
    // File names differ only in letter case for the same file.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// What the value holds: nothing, this executable (quoted, or as a bare path), or anything else
// (another copy of the viewer, something too large to be read).
RunValue readRunValue(HKEY key, const std::wstring& executable) {
    wchar_t data[kMaxValueBytes / sizeof(wchar_t) + 1] = {};
    DWORD type = 0;
    DWORD size = kMaxValueBytes;
    const LSTATUS status =
        RegQueryValueExW(key, kRunValueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        return RunValue::kNone;
    }
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return RunValue::kOther;
    }
    // The data need not end with a null; the buffer has room for one beyond it.
    std::wstring text(data, size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return sameText(text, autostartRunValue(executable)) || sameText(text, executable)
               ? RunValue::kThis
               : RunValue::kOther;
}

}  // namespace

std::wstring autostartRunValue(const std::wstring& executable) {
    return L"\"" + executable + L"\"";
}

bool autostartPresent() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    const bool present = readRunValue(key, autostartExecutable()) == RunValue::kThis;
    RegCloseKey(key);
    return present;
}

void setAutostart(bool enable) {
    HKEY key = nullptr;
    // Made when a new profile has no Run key yet.
    const LSTATUS opened = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                           KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (opened != ERROR_SUCCESS) {
        logLine(1, "RegOpenKeyEx error #", opened);
        return;
    }
    const std::wstring executable = autostartExecutable();
    LSTATUS status = ERROR_SUCCESS;
    if (enable) {
        const std::wstring value = autostartRunValue(executable);
        status = RegSetValueExW(key, kRunValueName, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    } else if (readRunValue(key, executable) != RunValue::kOther) {
        // Another copy's value is that copy's to keep: this one starts with the session
        // already not.
        status = RegDeleteValueW(key, kRunValueName);
    }
    if (status != ERROR_SUCCESS) {
        logLine(1, "RegSetValueEx error #", status);
    }
    RegCloseKey(key);
}
