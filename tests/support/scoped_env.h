// An environment variable set (or unset) for as long as the object lives, then put back.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// The process's environment as the C runtime and the system both see it (scoped_env_linux.cpp,
// scoped_env_windows.cpp).
void setEnvironmentVariable(const char* name, const std::string& value);
void unsetEnvironmentVariable(const char* name);

class ScopedEnv {
  public:
    // None, or a null `value`: the variable is unset meanwhile.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? setEnvironmentVariable(name, *value) : unsetEnvironmentVariable(name);
    }
    ScopedEnv(const char* name, const char* value)
        : ScopedEnv(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
    ~ScopedEnv() { old_ ? setEnvironmentVariable(name_, *old_) : unsetEnvironmentVariable(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};
