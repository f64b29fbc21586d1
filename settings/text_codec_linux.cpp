// What glibc converts for the text codec: code pages by iconv, errno texts by strerror.
#include <iconv.h>
#include <langinfo.h>

#include <cstring>
#include <vector>

#include "settings/text_codec.h"

std::wstring decodeSystemCodePage(const std::string& bytes, const char* codePage) {
    if (bytes.empty()) {
        return {};
    }
    iconv_t cd = iconv_open("WCHAR_T", codePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    std::vector<wchar_t> out(bytes.size() + 1);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = reinterpret_cast<char*>(out.data());
    std::size_t outLeft = out.size() * sizeof(wchar_t);
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) {
        return {};  // a byte the code page does not map: the whole text does not convert
    }
    const std::size_t produced = (out.size() * sizeof(wchar_t) - outLeft) / sizeof(wchar_t);
    return std::wstring(out.data(), produced);
}

std::wstring systemErrorText(int error) {
    char buffer[256];
    const std::string text = strerror_r(error, buffer, sizeof buffer);  // the GNU form
    const std::wstring converted = decodeSystemCodePage(text, nl_langinfo(CODESET));
    return converted.empty() ? fromLatin1(text) : converted;
}
