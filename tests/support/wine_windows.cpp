// Wine tells itself by an export of its ntdll that Windows does not have.
#include <windows.h>

#include "support/wine.h"

bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
