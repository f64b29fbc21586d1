// Sealed secrets: what both systems share (settings/sealed_secret.h).
#include "settings/sealed_secret.h"

bool isSealedSecret(const std::string& text) {
    return text.starts_with(kSecretboxPrefix) || text.starts_with(kDpapiPrefix);
}
