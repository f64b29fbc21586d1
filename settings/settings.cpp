#include "settings/settings.h"

#include <climits>
#include <vector>

#include "settings/file_io.h"
#include "settings/sealed_secret.h"
#include "settings/text_codec.h"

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
    LineReader reader(settings);
    bool ended = false;  // by the end-of-file byte
    const bool opened = readFilePieces(path, [&](std::string_view piece) {
        ended = !reader.feed(piece);
        return !ended;
    });
    if (opened && !ended) {
        reader.finish();  // the end of the file, or a read error, ends the last line
    }
}

SaveResult saveSettings(const Settings& settings, const std::wstring& path) {
    return replaceFile(path, settingsFileText(settings));
}

int settingsSaveRefusal(const std::wstring& path) {
    return fileSaveRefusal(path);
}
