// Passwords at rest: a value sealed so that the configuration file alone (copied, backed up,
// shown to someone) gives nothing away. On Linux it is sealed under a per-user key that lives
// outside the file (libsodium's secretbox); on Windows by the system for the user (DPAPI).
#pragma once

#include <optional>
#include <string>

// The marks that start a sealed value. Each system seals under its own and knows the other's,
// so that a value sealed elsewhere (a file carried from one system to the other) is never
// taken for a password in the clear: it cannot be opened here, and is kept as it is.
// Linux: base64(nonce || box).
inline constexpr const char* kSecretboxPrefix = "sealed:";
// Windows: base64 of the DPAPI blob.
inline constexpr const char* kDpapiPrefix = "dpapi:";

// The mark this system seals under.
const char* sealedPrefix();

// The sealed form of `plain`, different each time (a fresh nonce, a fresh salt). Empty optional
// when it cannot be sealed (on Linux: no key and none can be made).
std::optional<std::string> sealSecret(const std::string& plain);

// Whether `text` starts with either system's mark.
bool isSealedSecret(const std::string& text);

// The plain bytes of a value sealed here. Empty optional when it cannot be opened: another
// key or user, another system's mark, a damaged value. Never makes a key.
std::optional<std::string> openSealedSecret(const std::string& sealed);

// On Linux, the key's file: $XDG_CONFIG_HOME/ovisto/key, else ~/.config/ovisto/key; empty when
// no home can be found. (Windows keeps no key of its own.)
std::string secretKeyPath();
