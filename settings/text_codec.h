// Conversions between the program's wide strings and the byte encodings it meets:
// UTF-8 (HTTP, Qt, the log), ISO 8859-1 (the configuration file) and the ANSI code page (the
// camera page). Wide strings are UTF-32 where wchar_t has 32 bits and UTF-16 where it has 16
// (Windows); every conversion here takes both, with the same results for the same text.
#pragma once

#include <string>

// The 8-bit code page that stands for the system's ANSI code page: the Russian-language
// systems this viewer was made for use windows-1251. It is decoded from a table of its own,
// so the page reads the same whatever code page the system itself runs with.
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
// survives the way through a wide string unchanged. Where the system names files in UTF-16
// (Windows), its wide names go to the system as they are, and these two give the UTF-8 that
// the log and messages show.
std::wstring fromFileName(const std::string& bytes);
std::string toFileName(const std::wstring& name);
// Whether `bytes` are valid UTF-8 throughout.
bool isUtf8(const std::string& bytes);
// windows-1251, byte by byte; an empty result when a byte has no character there (0x98).
std::wstring decodeWindows1251(const std::string& bytes);
// Converts `bytes` from `codePage`; an empty result when the bytes do not convert. The ANSI
// code page goes through decodeWindows1251, any other through decodeSystemCodePage.
std::wstring decodeCodePage(const std::string& bytes, const char* codePage);

// ---- what the system converts itself (text_codec_linux.cpp, text_codec_windows.cpp) ----

// `bytes` from the code page of that name as the system's converter knows it: iconv's names
// on Linux; on Windows "CP<number>", "WINDOWS-<number>" and "UTF-8". Empty when the name is
// unknown or a byte does not convert.
std::wstring decodeSystemCodePage(const std::string& bytes, const char* codePage);
// The system's own text for one of its error codes, as SaveResult and the log carry them
// (errno on Linux, a Win32 error code on Windows), in the language of the user's system.
std::wstring systemErrorText(int error);
