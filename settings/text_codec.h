// Conversions between the program's wide strings and the byte encodings it meets:
// UTF-8 (HTTP, Qt), ISO 8859-1 (the configuration file) and the ANSI code page (the
// camera page).
#pragma once

#include <string>

// The 8-bit code page that stands for the system's ANSI code page: the Russian-language
// systems this viewer was made for use windows-1251.
inline constexpr const char* kAnsiCodePage = "WINDOWS-1251";

std::string toUtf8(const std::wstring& text);
// Invalid sequences become U+FFFD.
std::wstring fromUtf8(const std::string& bytes);
// Each byte becomes the character of the same code.
std::wstring fromLatin1(const std::string& bytes);
// Each character becomes the byte of its low 8 bits; callers pass only characters up to U+00FF.
std::string toLatin1(const std::wstring& text);
// File names are bytes to the kernel and need not be UTF-8 (a folder named in KOI8-R or
// windows-1251). Valid UTF-8 decodes as usual; every byte of an invalid sequence becomes a
// lone surrogate U+DC80..U+DCFF, which toFileName turns back into that byte, so any name
// survives the way through a wide string unchanged.
std::wstring fromFileName(const std::string& bytes);
std::string toFileName(const std::wstring& name);
// Whether `bytes` are valid UTF-8 throughout.
bool isUtf8(const std::string& bytes);
// Converts `bytes` from `codePage` with iconv; an empty result when the bytes do not convert.
std::wstring decodeCodePage(const std::string& bytes, const char* codePage);
// The system's own text for an errno (strerror), in the language and encoding of the locale.
std::wstring systemErrorText(int error);
