// The camera page: arbitrary bytes decoded with the ANSI code page and parsed into cameras.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/camera_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::wstring page = decodeCameraPage(body);
    const CameraList cameras = parseCameraPage(page);
    // Every entry is a piece of the page: nothing is invented.
    std::size_t total = 0;
    for (const auto& camera : cameras) {
        total += camera.url.size();
        if (camera.url.size() > page.size() || camera.name.size() > page.size()) {
            __builtin_trap();
        }
    }
    if (total > page.size()) {
        __builtin_trap();
    }
    return 0;
}
