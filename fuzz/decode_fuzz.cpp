// Arbitrary bytes as a frame body: the decoder must neither crash nor read or write out of
// bounds, and a picture it accepts must stay within the pixel budget.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
    // The default window's client area: large pictures are decoded scaled down.
    const std::unique_ptr<platform::Bitmap> bitmap = decodeFrame(body, 322, 242);
    if (bitmap != nullptr &&
        (bitmap->width() <= 0 || bitmap->height() <= 0 ||
         std::uint64_t(bitmap->width()) * std::uint64_t(bitmap->height()) > kPixelBudget)) {
        std::abort();
    }
    return 0;
}
