// The environment on Windows (support/scoped_env.h): the C runtime's copy, which getenv reads,
// and the process's own, which the system's calls read. An empty value stands as empty in the
// process's environment; the runtime cannot hold one and removes the variable there.
#include <windows.h>

#include <cstdlib>

#include "settings/text_codec.h"
#include "support/scoped_env.h"

void setEnvironmentVariable(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableW(fromUtf8(name).c_str(), fromUtf8(value).c_str());
}

void unsetEnvironmentVariable(const char* name) {
    _putenv_s(name, "");
    SetEnvironmentVariableW(fromUtf8(name).c_str(), nullptr);
}
