// The configuration file: arbitrary bytes read into settings, which must then write and read
// back to the same settings, and read the same from a file as from memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/settings.h"
#include "settings/text_codec.h"

namespace {
std::string scratchFolder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private key folder and file, whatever the environment says: never the user's own.
    std::string pattern = "/tmp/ovisto-settings-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    scratchFolder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratchFolder, ignored);
    });
    setenv("XDG_CONFIG_HOME", (scratchFolder + "/config").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Settings read;
    readSettingsText(read, bytes);

    // From a file the reader sees the bytes in pieces; the result must not change.
    const std::string path = scratchFolder + "/ovisto.cfg";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        Settings loaded;
        loadSettings(loaded, fromUtf8(path));
        if (!(loaded == read)) {
            __builtin_trap();
        }
    }

    const std::string written = settingsFileText(read);
    std::size_t lines = 0;
    bool fits = true;
    for (std::size_t start = 0; start < written.size(); ++lines) {
        const std::size_t end = written.find("\r\n", start);
        if (end == std::string::npos || written.compare(start, 6, "debug ") == 0) {
            __builtin_trap();  // every line ends with CR LF; no "debug" line is written
        }
        fits = fits && end - start <= kMaxSettingsLine;
        start = end + 2;
    }
    if (lines != 21) {
        __builtin_trap();
    }
    // A value too long for a line cannot come back whole; everything else must.
    if (fits) {
        Settings back;
        readSettingsText(back, written);
        if (!(back == read)) {
            __builtin_trap();
        }
    }
    return 0;
}
