// The environment on Linux (support/scoped_env.h).
#include <cstdlib>

#include "support/scoped_env.h"

// The last argument, 1, makes setenv replace a value that is already there.
void setEnvironmentVariable(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

void unsetEnvironmentVariable(const char* name) {
    ::unsetenv(name);
}
