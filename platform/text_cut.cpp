#include "platform/text_cut.h"

#include <cstddef>
#include <vector>

namespace platform {

namespace {

bool isLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::wstring cutInTheMiddle(const std::wstring& text, int limit,
                            const std::function<int(const std::wstring&)>& width) {
    if (width(text) <= limit) {
        return text;
    }
    // Where each character starts, a surrogate pair counting as one.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || !isLowSurrogate(text[i])) {
            starts.push_back(i);
        }
    }
    const std::size_t count = starts.size();
    auto cut = [&](std::size_t kept) {
        const std::size_t head = (kept + 1) / 2;
        const std::size_t tail = kept / 2;
        const std::size_t headEnd = head < count ? starts[head] : text.size();
        const std::size_t tailStart = tail > 0 ? starts[count - tail] : text.size();
        return text.substr(0, headEnd) + kCutMark + text.substr(tailStart);
    };
    // The most characters that fit, found by halving: fewer kept never measure wider.
    std::size_t low = 0;  // fits, or nothing does
    std::size_t high = count > 0 ? count - 1 : 0;
    while (low < high) {
        const std::size_t middle = low + (high - low + 1) / 2;
        if (width(cut(middle)) <= limit) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return cut(low);
}

}  // namespace platform
