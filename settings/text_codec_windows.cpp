// What Windows converts for the text codec: code pages by MultiByteToWideChar, error texts by
// FormatMessageW.
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/text_codec.h"

namespace {

// The number of a code page named "CP1251", "WINDOWS-1251" or "UTF-8" (any letter case); 0
// for any other name.
UINT codePageNumber(const char* name) {
    std::string upper;
    for (const char* c = name; *c != '\0'; ++c) {
        upper += *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
    }
    if (upper == "UTF-8" || upper == "UTF8") {
        return CP_UTF8;
    }
    for (const char* prefix : {"WINDOWS-", "CP"}) {
        if (upper.starts_with(prefix) && upper.size() > std::strlen(prefix)) {
            const std::string digits = upper.substr(std::strlen(prefix));
            if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 5) {
                return static_cast<UINT>(std::atoi(digits.c_str()));
            }
        }
    }
    return 0;
}

}  // namespace

std::wstring decodeSystemCodePage(const std::string& bytes, const char* codePage) {
    const UINT number = codePageNumber(codePage);
    if (bytes.empty() || number == 0 || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    const int length =
        MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(),
                            length) != length) {
        return {};
    }
    return text;
}

std::wstring systemErrorText(int error) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text = length > 0 && message != nullptr ? std::wstring(message, length) : L"";
    LocalFree(message);
    // The system's texts are sentences with a line end; here they follow a path after ": ".
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    if (text.empty()) {
        return L"Unknown error " + std::to_wstring(static_cast<unsigned>(error));
    }
    return text;
}
