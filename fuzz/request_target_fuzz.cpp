// The request target: whatever a camera link holds, what goes on the wire is one line of
// visible ASCII, and the query-value encoding only ever yields unreserved characters and %XX.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/camera_list.h"
#include "net/request_target.h"
#include "settings/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring link = fromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    const std::string wire = net::encodeRequestTarget(link);
    for (unsigned char c : wire) {
        if (c <= 0x20 || c >= 0x7F) {
            __builtin_trap();
        }
    }
    for (wchar_t c : percentEncodeQueryValue(link)) {
        const bool unreserved = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
                                (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' || c == L'_' ||
                                c == L'~' || c == L'%';
        if (!unreserved) {
            __builtin_trap();
        }
    }
    return 0;
}
