// Texts too wide for their place, cut in the middle so that both their start and their end
// stay readable (camera names often differ only at one of them).
#pragma once

#include <functional>
#include <string>

namespace platform {

// The mark that stands for what was cut out.
inline constexpr wchar_t kCutMark = L'\u2026';

// `text` itself when `width` gives it at most `limit`; otherwise as many of its first and
// last characters as fit with kCutMark between them, the start keeping one more than the end
// when they cannot be even. A surrogate pair is never split. `width` measures a text as it
// would be shown; it is taken to grow with the text.
std::wstring cutInTheMiddle(const std::wstring& text, int limit,
                            const std::function<int(const std::wstring&)>& width);

}  // namespace platform
