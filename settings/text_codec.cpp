/*
 * Converts text in both directions between wide strings and UTF-8, ISO 8859-1 and file-name bytes,
 * and decodes windows-1251 and other code pages into wide strings. Everything is a pure function
 * over its arguments; the only shared data are constants. Wide text is walked by code point, so
 * the same loops serve 16-bit and 32-bit wchar_t. The UTF-8 text path replaces what it cannot
 * represent, while the file-name path keeps each undecodable byte as a lone surrogate that can be
 * turned back.
 */
#include "settings/text_codec.h"

#include <cstdint>
#include <cstring>

namespace {

// Known at compile time, so the surrogate pair handling drops out where wchar_t has 32 bits.
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// The code point at text[i], i moved past it. Where wide strings are UTF-16 a surrogate pair
// is one code point; a lone surrogate comes back as itself, as it does from UTF-32.
std::uint32_t codePointAt(const std::wstring& text, std::size_t& i) {
    const auto c = static_cast<std::uint32_t>(text[i++]);
    if constexpr (kUtf16) {
        // A high surrogate that ends the text, or has no low surrogate after it, falls through and
        // is returned alone with i moved by one unit.
        if (c >= 0xD800 && c <= 0xDBFF && i < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[i]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                ++i;
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600.
                return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
        }
    }
    return c;
}

// The inverse of codePointAt: with 16-bit units U+1F600 less 0x10000 is 0xF600, split into D800 +
// 0x3D and DC00 + 0x200. Callers pass code points up to U+10FFFF, beyond which the two halves
// would leave the surrogate ranges.
void appendCodePoint(std::wstring& out, std::uint32_t c) {
    if (kUtf16 && c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<wchar_t>(c);
    }
}

}  // namespace

std::string toUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t c = codePointAt(text, i);
        // Lone surrogates and values past U+10FFFF have no UTF-8 form. Replacing them here keeps
        // the output valid UTF-8 for any input.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte takes the high bits and each following byte six more: U+0416 becomes
            // D0 96.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring fromUtf8(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        int extra = 0;
        std::uint32_t c = 0;
        // The smallest code point that needs this sequence length. It exposes overlong forms: C0
        // 80 decodes to 0, below 0x80, and is refused.
        std::uint32_t min = 0;
        if (b0 < 0x80) {
            out += static_cast<wchar_t>(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, c = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, c = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, c = b0 & 0x07, min = 0x10000;
        } else {
            out += L'\uFFFD';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n || (static_cast<unsigned char>(bytes[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(bytes[j]) & 0x3F);
        }
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += L'\uFFFD';
            // A broken sequence gives up only its lead byte, so the byte that broke it is read
            // afresh: E2 82 41 yields two U+FFFD and then "A". A complete sequence with a
            // forbidden value is skipped whole, as one U+FFFD.
            i = ok ? j : i + 1;
            continue;
        }
        appendCodePoint(out, c);
        i = j;
    }
    return out;
}

namespace {

// The length of the valid UTF-8 sequence at `i` with its code point in `c`; 0 when the bytes
// there are no valid sequence (bad lead or continuation, overlong, surrogate, too large).
std::size_t validUtf8At(const std::string& bytes, std::size_t i, std::uint32_t& c) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop so that it never reads past the end; a sequence cut short by the end
    // of the bytes is invalid.
    if (i + length > bytes.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Added to a byte from 0x80 to 0xFF this gives U+DC80..U+DCFF. Valid UTF-8 never decodes to a
// surrogate, so an escaped byte cannot be confused with a real character.
constexpr std::uint32_t kEscapedByteBase = 0xDC00;

}  // namespace

std::wstring fromFileName(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t c = 0;
        const std::size_t length = validUtf8At(bytes, i, c);
        if (length == 0) {
            // Only bytes 0x80..0xFF can start an invalid sequence.
            out += static_cast<wchar_t>(kEscapedByteBase + static_cast<unsigned char>(bytes[i]));
            // Just one byte is escaped, so a valid sequence that starts at the next byte is still
            // decoded.
            ++i;
        } else {
            appendCodePoint(out, c);
            i += length;
        }
    }
    return out;
}

std::string toFileName(const std::wstring& name) {
    std::string out;
    out.reserve(name.size());
    // Ordinary characters collect here and are encoded together once an escaped byte or the end of
    // the name is reached.
    std::wstring run;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        // Only a lone surrogate is an escaped byte: in UTF-16 the low half of a pair may have
        // the same value.
        const std::uint32_t c = codePointAt(name, i);
        // Lone surrogates outside this range stay in the run, where toUtf8 turns them into U+FFFD.
        if (c >= kEscapedByteBase + 0x80 && c <= kEscapedByteBase + 0xFF) {
            // The run comes before the escaped byte in the name, so it has to be written first.
            out += toUtf8(run);
            run.clear();
            out += static_cast<char>(c - kEscapedByteBase);
        } else {
            // Copies all units codePointAt consumed, which keeps a surrogate pair whole.
            run.append(name, start, i - start);
        }
    }
    return out + toUtf8(run);
}

// Stops at the first invalid sequence; empty input counts as valid.
bool isUtf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t c = 0;
        const std::size_t length = validUtf8At(bytes, i, c);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::wstring fromLatin1(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        // Where char is signed, a direct cast would sign-extend: 0xE9 would not become U+00E9.
        out += static_cast<wchar_t>(static_cast<unsigned char>(b));
    }
    return out;
}

// Higher bits are lost without notice, so U+0416 would become byte 0x16. The settings writer
// therefore tests a value with needsUtf8Form before coming here.
std::string toLatin1(const std::wstring& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (wchar_t c : text) {
        bytes += static_cast<char>(static_cast<unsigned char>(c));
    }
    return bytes;
}

namespace {

// windows-1251 from 0x80 to 0xBF; 0 where the code page has no character. From 0xC0 on it is
// А..я in order.
constexpr std::uint16_t kWindows1251Upper[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Compares without regard to the case of ASCII letters and independently of the locale.
bool sameName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        if (upper(*a) != upper(*b)) {
            return false;
        }
    }
    // The loop ends when either name does, so this holds only if both ended together; a mere
    // prefix does not match.
    return *a == *b;
}

}  // namespace

std::wstring decodeWindows1251(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
        } else if (b >= 0xC0) {
            // One offset covers the whole range: 0xC0 gives U+0410 and 0xFF gives U+044F.
            out += static_cast<wchar_t>(0x0410 + (b - 0xC0));
        } else if (kWindows1251Upper[b - 0x80] != 0) {
            out += static_cast<wchar_t>(kWindows1251Upper[b - 0x80]);
        } else {
            return {};  // a byte the code page does not map: the whole text does not convert
        }
    }
    return out;
}

std::wstring decodeCodePage(const std::string& bytes, const char* codePage) {
    if (sameName(codePage, kAnsiCodePage)) {
        return decodeWindows1251(bytes);
    }
    // Empty input has an empty result anyway, so the system converter is not called for it.
    return bytes.empty() ? std::wstring() : decodeSystemCodePage(bytes, codePage);
}
