// A new temporary folder on Windows (support/temp_dir.h).
#include <windows.h>

#include <cstdio>
#include <random>

#include "settings/text_codec.h"
#include "support/temp_dir.h"

std::string makeTempFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    // GetTempPathW returns 0 on failure, and the size it needs, more than MAX_PATH, when the
    // buffer is too small.
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[32];
        std::swprintf(name, 32, L"ovisto-test-%08x", static_cast<unsigned>(random()));
        const std::wstring folder = std::wstring(base, length) + name;
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return toUtf8(folder);
        }
        // Only a name already taken is worth another random try; an error such as a missing parent
        // folder would come back with the next name too.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return {};
        }
    }
    return {};
}
