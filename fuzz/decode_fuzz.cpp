// Arbitrary bytes as a frame body: the decoder must neither crash nor read or write out of
// bounds, and a picture it accepts must match the size it reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ovisto_app.h"
#include "decode/jpeg_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library's messages would drown the fuzzer's own output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    static OvistoApp app(nullptr, 1);
    theApp = &app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    decodeFrame(body);
    if (theApp->frameBitmap != nullptr && (theApp->frameBitmap->width() != theApp->frameWidth ||
                                           theApp->frameBitmap->height() != theApp->frameHeight)) {
        std::abort();
    }
    return 0;
}
