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
// Converts `bytes` from `codePage` with iconv; an empty result when the bytes do not convert.
std::wstring decodeCodePage(const std::string& bytes, const char* codePage);
