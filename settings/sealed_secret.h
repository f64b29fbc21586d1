// Passwords at rest: a value sealed under a per-user key that lives outside the configuration
// file, so the file alone (copied, backed up, shown to someone) gives nothing away.
#pragma once

#include <optional>
#include <string>

// The mark that starts a sealed value; what follows is base64(nonce || box).
inline constexpr const char* kSealedPrefix = "sealed:";

// $XDG_CONFIG_HOME/ovisto/key, else ~/.config/ovisto/key; empty when no home can be found.
std::string secretKeyPath();

// The sealed form of `plain`, with a fresh random nonce each time. The key is made on first
// need (folder 0700, file 0600). Empty optional when there is no key and none can be made.
std::optional<std::string> sealSecret(const std::string& plain);

bool isSealedSecret(const std::string& text);

// The plain bytes of a sealed value. Empty optional when it cannot be opened: no key, another
// key, or a damaged value. Never makes a key.
std::optional<std::string> openSealedSecret(const std::string& sealed);
