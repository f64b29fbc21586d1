// Sealed secrets on Windows: the system seals them for the current user (DPAPI), who alone
// can open them again, on this machine or where the user's profile roams.
#include <windows.h>
// After windows.h.
#include <dpapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "settings/sealed_secret.h"

namespace {

// Binds the sealed values to this program: another program of the same user that opens DPAPI
// blobs without it gets nothing from the file.
constexpr char kEntropy[] = "Ovisto settings";

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const BYTE* data, std::size_t size) {
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t group =
            (static_cast<std::uint32_t>(data[i]) << 16) |
            (i + 1 < size ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
            (i + 2 < size ? data[i + 2] : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += i + 1 < size ? kAlphabet[(group >> 6) & 63] : '=';
        text += i + 2 < size ? kAlphabet[group & 63] : '=';
    }
    return text;
}

int base64Digit(char c) {
    const char* at = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
    return at == nullptr ? -1 : static_cast<int>(at - kAlphabet);
}

// Only the exact form base64() writes: whole groups of four, padding only at the end, and
// no bits set beyond the data.
bool unbase64(const std::string& text, std::vector<BYTE>& data) {
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    data.clear();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=') {
            return false;  // "x=" before a digit
        }
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int digit =
                k >= 4 - static_cast<std::size_t>(padding) ? 0 : base64Digit(text[i + k]);
            if (digit < 0) {
                return false;
            }
            group = (group << 6) | static_cast<std::uint32_t>(digit);
        }
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return false;
        }
        data.push_back(static_cast<BYTE>(group >> 16));
        if (padding < 2) {
            data.push_back(static_cast<BYTE>(group >> 8));
        }
        if (padding < 1) {
            data.push_back(static_cast<BYTE>(group));
        }
    }
    return true;
}

DATA_BLOB entropy() {
    return {static_cast<DWORD>(sizeof kEntropy - 1),
            reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

}  // namespace

const char* sealedPrefix() {
    return kDpapiPrefix;
}

std::string secretKeyPath() {
    return {};
}

std::optional<std::string> sealSecret(const std::string& plain) {
    // Never an empty buffer: the system takes no null pointer, even for no bytes.
    std::vector<BYTE> bytes(plain.size() + 1);
    std::copy(plain.begin(), plain.end(), bytes.begin());
    DATA_BLOB in{static_cast<DWORD>(plain.size()), bytes.data()};
    DATA_BLOB extra = entropy();
    DATA_BLOB out{};
    const BOOL sealed =
        CryptProtectData(&in, L"Ovisto", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    SecureZeroMemory(bytes.data(), bytes.size());
    if (!sealed) {
        return std::nullopt;
    }
    std::string text = kDpapiPrefix + base64(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return text;
}

std::optional<std::string> openSealedSecret(const std::string& sealed) {
    std::vector<BYTE> blob;
    if (!sealed.starts_with(kDpapiPrefix) ||
        !unbase64(sealed.substr(std::strlen(kDpapiPrefix)), blob)) {
        return std::nullopt;
    }
    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB extra = entropy();
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        return std::nullopt;
    }
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}
