#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "settings/sealed_secret.h"
#include "settings/text_codec.h"
#include "settings/user_files.h"

namespace settings {
std::ptrdiff_t systemWrite(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}
WriteFunction writeFunction = &systemWrite;
}  // namespace settings

namespace {

// ---- decimal conversion ----

template <typename Char>
bool isBlankForNumber(Char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename String>
std::int32_t parseDecimalOf(const String& text) {
    std::size_t i = 0;
    while (i < text.size() && isBlankForNumber(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulating stops growing once past the 32-bit range, so it never overflows.
    constexpr long long kLimit = 1LL << 32;
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (magnitude < kLimit) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

std::string asciiDecimal(long long value) {
    std::string text;
    for (wchar_t c : formatDecimal(value)) {
        text += static_cast<char>(c);
    }
    return text;
}

// ---- string values ----

// A value written verbatim must come back as it was: a line end or the end-of-file byte inside
// it would cut the file, and ISO 8859-1 holds nothing above U+00FF. A value that itself starts
// with the mark is marked too, so no written value is ever read as something else.
bool needsUtf8Form(const std::wstring& text) {
    if (text.starts_with(fromLatin1(kUtf8ValuePrefix))) {
        return true;
    }
    for (wchar_t c : text) {
        if (static_cast<std::uint32_t>(c) > 0xFF || c == L'\n' || c == 0x1A) {
            return true;
        }
    }
    return false;
}

// Everything outside printable ASCII (and "%" itself) is escaped, so the form has no blanks
// to lose at its ends and no byte the reader treats specially.
std::string utf8Form(const std::wstring& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = kUtf8ValuePrefix;
    for (char ch : toUtf8(text)) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x21 || b > 0x7E || b == '%') {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::wstring readTextValue(const std::string& value) {
    if (value.starts_with(kUtf8ValuePrefix)) {
        std::string utf8;
        bool ok = true;
        for (std::size_t i = std::char_traits<char>::length(kUtf8ValuePrefix);
             ok && i < value.size(); ++i) {
            if (value[i] != '%') {
                utf8 += value[i];
            } else if (i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 &&
                       hexDigit(value[i + 2]) >= 0) {
                utf8 += static_cast<char>(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2]));
                i += 2;
            } else {
                ok = false;
            }
        }
        // Only the exact form this writer makes is taken as marked; anything else, such as an
        // older file's value that happens to start the same way, is read verbatim.
        if (ok) {
            const std::wstring decoded = fromUtf8(utf8);
            if (needsUtf8Form(decoded) && utf8Form(decoded) == value) {
                return decoded;
            }
        }
    }
    return fromLatin1(value);
}

std::string writtenTextValue(const std::wstring& text) {
    return needsUtf8Form(text) ? utf8Form(text) : toLatin1(text);
}

// Older files hold secrets in plain text; those are still read. A sealed value that cannot be
// opened reads as empty and is kept as it was for the next write.
void readSecretValue(const std::string& value, std::wstring& secret, std::string& unopened) {
    unopened.clear();
    if (!isSealedSecret(value)) {
        secret = fromLatin1(value);
        return;
    }
    const std::optional<std::string> plain = openSealedSecret(value);
    if (plain) {
        secret = fromUtf8(*plain);
    } else {
        secret.clear();
        unopened = value;
    }
}

// Without a key the secret is left out rather than written in the clear.
std::string writtenSecretValue(const std::wstring& secret, const std::string& unopened) {
    if (secret.empty()) {
        return unopened;
    }
    return sealSecret(toUtf8(secret)).value_or(std::string());
}

// ---- the table of lines ----

enum class Kind { Text, Secret, Integer, Hotkey, Flag };

struct Field {
    const char* key;
    Kind kind;
    std::wstring Settings::*text = nullptr;
    std::int32_t Settings::*integer = nullptr;
    std::uint16_t Settings::*hotkey = nullptr;
    bool Settings::*flag = nullptr;
    std::string Settings::UnopenedSecrets::*unopened = nullptr;  // secrets only
};

Field textField(const char* key, std::wstring Settings::*member) {
    return {key, Kind::Text, member};
}
Field secretField(const char* key, std::wstring Settings::*member,
                  std::string Settings::UnopenedSecrets::*unopened) {
    return {key, Kind::Secret, member, nullptr, nullptr, nullptr, unopened};
}
Field integerField(const char* key, std::int32_t Settings::*member) {
    return {key, Kind::Integer, nullptr, member};
}
Field hotkeyField(const char* key, std::uint16_t Settings::*member) {
    return {key, Kind::Hotkey, nullptr, nullptr, member};
}
Field flagField(const char* key, bool Settings::*member) {
    return {key, Kind::Flag, nullptr, nullptr, nullptr, member};
}

// In the order the lines are written.
const std::vector<Field>& fields() {
    static const std::vector<Field> table = {
        textField("host", &Settings::host),
        integerField("port", &Settings::port),
        textField("username", &Settings::username),
        secretField("password", &Settings::password, &Settings::UnopenedSecrets::password),
        integerField("freq", &Settings::freq),
        flagField("proxyIE", &Settings::proxyIE),
        textField("proxy", &Settings::proxy),
        textField("proxyuser", &Settings::proxyuser),
        secretField("proxypass", &Settings::proxypass, &Settings::UnopenedSecrets::proxypass),
        integerField("alpha", &Settings::alpha),
        flagField("maxSize", &Settings::maxSize),
        integerField("camera", &Settings::camera),
        integerField("x", &Settings::x),
        integerField("y", &Settings::y),
        integerField("width", &Settings::width),
        integerField("height", &Settings::height),
        hotkeyField("hotkey", &Settings::hotkey),
        hotkeyField("hotkey_switching", &Settings::hotkey_switching),
        flagField("alwaystop", &Settings::alwaystop),
        integerField("timeout", &Settings::timeout),
        integerField("switching_time", &Settings::switching_time),
    };
    return table;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

void readLine(Settings& settings, std::string_view line) {
    std::size_t separator = 0;
    while (separator < line.size() && !isBlank(line[separator])) {
        ++separator;
    }
    if (separator == 0 || separator == line.size()) {
        return;  // an empty key, or no separator at all
    }
    const std::string_view key = line.substr(0, separator);
    std::size_t begin = separator;
    while (begin < line.size() && isBlank(line[begin])) {
        ++begin;
    }
    std::size_t end = line.size();
    while (end > begin &&
           (isBlank(line[end - 1]) || line[end - 1] == '\r' || line[end - 1] == '\n')) {
        --end;
    }
    const std::string value(line.substr(begin, end - begin));
    for (const Field& field : fields()) {
        if (key != field.key) {
            continue;
        }
        switch (field.kind) {
            case Kind::Text:
                settings.*field.text = readTextValue(value);
                break;
            case Kind::Secret:
                readSecretValue(value, settings.*field.text, settings.unopened.*field.unopened);
                break;
            case Kind::Integer:
                settings.*field.integer = parseDecimal(value);
                break;
            case Kind::Hotkey:
                settings.*field.hotkey = static_cast<std::uint16_t>(parseDecimal(value));
                break;
            case Kind::Flag:
                settings.*field.flag = value == "on";
                break;
        }
        return;
    }
}

// Splits the bytes into lines as they arrive. A line longer than kMaxSettingsLine keeps its
// first kMaxSettingsLine characters; the rest of it, up to its line end, is dropped, so the
// tail of an overlong value can never be read as a line of its own.
class LineReader {
  public:
    explicit LineReader(Settings& settings) : settings_(settings) {}

    // False once the end-of-file byte has been met: nothing after it counts.
    bool feed(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\x1A') {
                finish();
                return false;
            }
            if (c == '\n') {
                endLine();  // a CR held back just before is part of this line end
                continue;
            }
            if (pendingCr_) {
                append('\r');
                pendingCr_ = false;
            }
            if (c == '\r') {
                pendingCr_ = true;
            } else {
                append(c);
            }
        }
        return true;
    }

    void finish() {
        if (pendingCr_) {
            append('\r');
        }
        endLine();
    }

  private:
    void append(char c) {
        if (line_.size() < kMaxSettingsLine) {
            line_ += c;
        }
    }

    void endLine() {
        readLine(settings_, line_);
        line_.clear();
        pendingCr_ = false;
    }

    Settings& settings_;
    std::string line_;
    bool pendingCr_ = false;
};

// ---- writing the file ----

void fsyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The only way to save where the folder takes no new file, and into a device or a pipe that
// stands in the file's place; not safe against a crash. Never waits for a pipe's reader.
SaveResult writeInPlace(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return {errno, true};
    }
    int error = 0;
    if (!writeAll(fd, bytes.data(), bytes.size(), settings::writeFunction)) {
        error = errno;
    } else if (fsync(fd) != 0 && errno != EINVAL) {  // EINVAL: a device has nothing to sync
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    return {error, true};
}

// Gives the open file the owner and group of `old`; false when they differ and cannot be set.
bool ownedLike(int fd, const struct stat& old) {
    struct stat made {};
    if (fstat(fd, &made) != 0) {
        return false;
    }
    if (made.st_uid == old.st_uid && made.st_gid == old.st_gid) {
        return true;
    }
    return fchown(fd, old.st_uid, old.st_gid) == 0;
}

}  // namespace

std::int32_t parseDecimal(const std::wstring& text) {
    return parseDecimalOf(text);
}

std::int32_t parseDecimal(const std::string& text) {
    return parseDecimalOf(text);
}

std::wstring formatDecimal(long long value) {
    // Through the unsigned magnitude, so that the most negative value has one too.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    std::wstring digits;
    do {
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return value < 0 ? L"-" + digits : digits;
}

void readSettingsText(Settings& settings, std::string_view bytes) {
    LineReader reader(settings);
    if (reader.feed(bytes)) {
        reader.finish();
    }
}

std::string settingsFileText(const Settings& settings) {
    std::string text;
    for (const Field& field : fields()) {
        std::string value;
        switch (field.kind) {
            case Kind::Text:
                value = writtenTextValue(settings.*field.text);
                break;
            case Kind::Secret:
                value = writtenSecretValue(settings.*field.text, settings.unopened.*field.unopened);
                break;
            case Kind::Integer:
                value = asciiDecimal(settings.*field.integer);
                break;
            case Kind::Hotkey:
                value = asciiDecimal(settings.*field.hotkey);
                break;
            case Kind::Flag:
                value = settings.*field.flag ? "on" : "off";
                break;
        }
        text += field.key;
        text += ' ';
        text += value;
        text += "\r\n";
    }
    return text;
}

void loadSettings(Settings& settings, const std::wstring& path) {
    std::FILE* file = std::fopen(toFileName(path).c_str(), "rb");
    if (file == nullptr) {
        return;
    }
    LineReader reader(settings);
    std::vector<char> chunk(4096);
    bool more = true;
    while (more) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
        if (n == 0) {
            reader.finish();  // the end of the file, or a read error, ends the last line
            break;
        }
        more = reader.feed(std::string_view(chunk.data(), n));
    }
    std::fclose(file);
}

SaveResult saveSettings(const Settings& settings, const std::wstring& path) {
    const std::string bytes = settingsFileText(settings);
    const std::string target = fileBehindLink(toFileName(path));
    const std::string folder = folderOf(target);

    // A file the user may not write (made read-only to keep it as it is) stays as it is; the
    // rename below would otherwise replace it all the same.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return {errno, false};
    }

    mode_t mode = 0600;
    struct stat info {};
    const bool exists = stat(target.c_str(), &info) == 0;
    // A device in the file's place (a link to /dev/null to keep nothing) takes the bytes
    // itself: renaming over it would put a file where the device was.
    if (exists && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return writeInPlace(target, bytes);
    }
    const bool replacing = exists && S_ISREG(info.st_mode);
    if (replacing) {
        mode = info.st_mode & 07777;
    }

    // Written whole beside the old file and then renamed over it: a crash or a failed write
    // leaves the old file or the new one, never a part of either.
    std::string temp = target + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) {
            return writeInPlace(target, bytes);
        }
        return {errno, false};
    }
    // The new file belongs to whoever owned the old one (a save run as root, or as another
    // member of the file's group, must not take the file from its user). Where that cannot be
    // had, the file is written in place, which keeps its owner, group and mode.
    if (replacing && !ownedLike(fd, info)) {
        close(fd);
        unlink(temp.c_str());
        return writeInPlace(target, bytes);
    }
    int error = 0;
    if (fchmod(fd, mode) != 0 ||
        !writeAll(fd, bytes.data(), bytes.size(), settings::writeFunction) || fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temp.c_str());
        return {error, false};
    }
    fsyncFolder(folder);
    return {};
}

int settingsSaveRefusal(const std::wstring& path) {
    const std::string target = fileBehindLink(toFileName(path));
    struct stat info {};
    if (stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return EISDIR;
        }
        return faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
    if (errno != ENOENT) {
        return errno;
    }
    // No file yet: the folder has to take one.
    return faccessat(AT_FDCWD, folderOf(target).c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}
