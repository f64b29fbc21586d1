// The executable's path from the system, and files handed to the shell's opener.
//
// The header's paths are byte strings. Windows names files in UTF-16, so here a path is the
// UTF-8 form of the wide path: executablePath gives it, shellOpen takes it back. (A name with
// an unpaired surrogate, which UTF-8 cannot carry, comes out with U+FFFD in its place.)
#include "platform/process.h"

#include <windows.h>

#include <malloc.h>

#include <objbase.h>
#include <shellapi.h>

#include <climits>
#include <cstdlib>

#include "platform/process_impl.h"

namespace platform {

namespace {

std::string toUtf8(const std::wstring& wide) {
    if (wide.empty() || wide.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), bytes, nullptr, nullptr);
    return text;
}

std::wstring fromUtf8(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // Bytes that are not UTF-8 name no file of ours: refused, not replaced by another name.
    const int chars =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (chars <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), chars);
    return wide;
}

}  // namespace

void prepareProcess() {
    // A damaged heap ends the process at once instead of being used on.
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
}

void endProcessNow(int code) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code);  // not reached: the call ends this thread too
}

void releaseFreeHeap() {
    _heapmin();
}

std::string executablePath() {
    // The buffer grows until the whole path fits (long paths exceed MAX_PATH).
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return toUtf8(buffer);
        }
        if (buffer.size() >= 32768) {
            return {};  // beyond the longest path the system has
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool openWithDesktop(const std::string& path) {
    const std::wstring file = fromUtf8(path);
    if (file.empty()) {
        return false;
    }
    // The shell may hand the file to an extension of its own, which needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The file as the one thing to open, never a command line: its association opens it.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return result > 32;
}

}  // namespace platform
