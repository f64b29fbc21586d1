// Autostart on Windows: the value "Ovisto" of the current user's Run key, a REG_SZ holding the
// executable's full path in double quotes.
#pragma once

#include <string>

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"Ovisto";

// The value's data for an executable (without the terminating null the registry stores).
std::wstring autostartRunValue(const std::wstring& executable);
