// Sealed secrets on Linux: libsodium's secretbox under a key file of the user's own.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings/sealed_secret.h"
#include "settings/user_files.h"

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory however the caller leaves.
class KeyHolder {
  public:
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
    Key key{};
};

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string keyFolder() {
    const std::string path = secretKeyPath();
    return path.empty() ? std::string() : path.substr(0, path.rfind('/'));
}

bool readKey(const std::string& path, Key& key) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One byte more than a key, so that a longer file is seen for what it is.
    std::array<unsigned char, crypto_secretbox_KEYBYTES + 1> buffer{};
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    const bool ok = got == key.size();
    if (ok) {
        std::memcpy(key.data(), buffer.data(), key.size());
    }
    sodium_memzero(buffer.data(), buffer.size());
    return ok;
}

// A new key is written whole to a temporary file and then linked into place, so that two
// programs making the key at once agree on one and nobody reads half a key.
bool makeKey(const std::string& path, Key& key) {
    const std::string folder = keyFolder();
    if (folder.empty() || !makePrivateFolders(folder)) {
        return false;
    }
    Key fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    std::string temp = folder + "/.key-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        sodium_memzero(fresh.data(), fresh.size());
        return false;
    }
    const bool written =
        fchmod(fd, 0600) == 0 && writeAll(fd, fresh.data(), fresh.size()) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    sodium_memzero(fresh.data(), fresh.size());
    bool placed = false;
    if (written && closed) {
        placed = link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
        if (!placed && errno != EEXIST) {
            // A file system without hard links: no other writer is assumed there.
            placed = rename(temp.c_str(), path.c_str()) == 0;
        }
    }
    unlink(temp.c_str());
    // Whoever won the race, the key in place is the one to use.
    return placed && readKey(path, key);
}

bool userKey(Key& key, bool create) {
    const std::string path = secretKeyPath();
    if (path.empty()) {
        return false;
    }
    if (readKey(path, key)) {
        return true;
    }
    // An existing file that is not a key is left alone: it may be the user's.
    struct stat info {};
    if (!create || lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
        return false;
    }
    return makeKey(path, key);
}

}  // namespace

const char* sealedPrefix() {
    return kSecretboxPrefix;
}

std::string secretKeyPath() {
    const std::string folder = userConfigFolder();
    return folder.empty() ? std::string() : folder + "/key";
}

std::optional<std::string> sealSecret(const std::string& plain) {
    if (!sodiumReady()) {
        return std::nullopt;
    }
    KeyHolder holder;
    if (!userKey(holder.key, true)) {
        return std::nullopt;
    }
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      plain.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          holder.key.data());
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), variant);
    text.resize(std::strlen(text.c_str()));
    return kSecretboxPrefix + text;
}

std::optional<std::string> openSealedSecret(const std::string& sealed) {
    if (!sealed.starts_with(kSecretboxPrefix) || !sodiumReady()) {
        return std::nullopt;
    }
    const std::string encoded = sealed.substr(std::strlen(kSecretboxPrefix));
    std::vector<unsigned char> box(encoded.size() + 1);  // never empty: data() is passed on
    std::size_t boxSize = 0;
    const char* end = nullptr;
    if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &boxSize,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != encoded.data() + encoded.size() ||
        boxSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    KeyHolder holder;
    if (!userKey(holder.key, false)) {
        return std::nullopt;
    }
    const unsigned char* nonce = box.data();
    const unsigned char* cipher = box.data() + crypto_secretbox_NONCEBYTES;
    const std::size_t cipherSize = boxSize - crypto_secretbox_NONCEBYTES;
    std::vector<unsigned char> plain(cipherSize - crypto_secretbox_MACBYTES + 1);
    if (crypto_secretbox_open_easy(plain.data(), cipher, cipherSize, nonce, holder.key.data()) !=
        0) {
        return std::nullopt;
    }
    std::string result(reinterpret_cast<const char*>(plain.data()),
                       cipherSize - crypto_secretbox_MACBYTES);
    sodium_memzero(plain.data(), plain.size());
    return result;
}
