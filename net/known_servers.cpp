// The known-servers file's lines and the trust of this run (net/known_servers.h); reading and
// writing the file itself is each system's own (known_servers_linux.cpp,
// known_servers_windows.cpp).
#include "net/known_servers.h"

#include <map>
#include <mutex>
#include <string_view>

#include "app/ovisto_app.h"
#include "net/ascii_text.h"
#include "net/known_servers_impl.h"
#include "net/tls_trust.h"

namespace net {

namespace {

// Trust the user gave during this run that the file did not take.
std::mutex runTrustMutex;
// Maps the server in lower case to its pin; hold runTrustMutex for every access. The map is never
// destroyed, so code still running while the process exits finds it intact.
std::map<std::string, std::string>& runTrust = *new std::map<std::string, std::string>;

// The last reason logged: a file that stays unusable is reported once, not at every lookup;
// empty once the file was usable again.
std::mutex logMutex;
std::string& lastLogged = *new std::string;

// The server and the pin of a line of the known form.
bool splitLine(std::string_view line, std::string& server, std::string& pin) {
    // Trimmed first, so that the blank found next separates server and pin and is not mere
    // indentation.
    line = trimView(line);
    const std::size_t space = line.find_first_of(" \t");
    if (space == std::string_view::npos) {
        return false;
    }
    server = lowerAscii(line.substr(0, space));
    pin = std::string(trimView(line.substr(space)));
    // The outputs are written even when the pin is refused, so callers look at them only after a
    // true result. Lines refused here stay in the list untouched.
    return isKeyPin(pin);
}

// An empty result means no trust in this run; setRunPin stores no empty pin, so the two cannot be
// confused.
std::string runPin(const std::string& server) {
    std::lock_guard<std::mutex> lock(runTrustMutex);
    const auto it = runTrust.find(lowerAscii(server));
    return it == runTrust.end() ? std::string() : it->second;
}

void setRunPin(const std::string& server, const std::string& pin) {
    std::lock_guard<std::mutex> lock(runTrustMutex);
    if (pin.empty()) {
        runTrust.erase(lowerAscii(server));
    } else {
        runTrust[lowerAscii(server)] = pin;
    }
}

}  // namespace

// An empty `line` logs nothing but clears the memory: the reasons A, A, empty, A write A twice.
// Comparing and logging under one lock keeps two threads from reporting the same reason together.
void logKnownServersRefusal(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (line != lastLogged) {
        lastLogged = line;
        if (!line.empty()) {
            logAlways(line.c_str());
        }
    }
}

// Keeps every line, blank or unknown, so that writing the list back loses none. "a\r\n\nb" gives
// "a", "" and "b"; a final line end adds no empty line.
KnownServers knownServersFromText(std::string_view text) {
    KnownServers known;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        known.lines.push_back(std::move(line));
        start = end + 1;
    }
    return known;
}

// Called as the bytes arrive, so a reader can stop at the limit. Exactly the limit still passes,
// and `text` already holds the new bytes when this refuses.
bool addFileBytes(std::string& text, std::string_view bytes, std::string& why) {
    text.append(bytes);
    if (text.size() > kKnownServersMaxBytes) {
        why = "is larger than " + std::to_string(kKnownServersMaxBytes) + " bytes";
        return false;
    }
    return true;
}

bool changeKnownPin(const std::string& path, const std::string& server, const std::string& pin,
                    const ReadKnownServers& read, const WriteKnownServers& write,
                    std::string& why) {
    std::string fileWhy;
    auto known = read(fileWhy);
    // Stops before any write: a list that could not be read must not be replaced by one holding
    // only the new pin.
    if (!known) {
        why = path + " " + fileWhy;
        return false;
    }
    // Already as wanted, so the file is not rewritten.
    if (knownPin(*known, server) == pin) {
        return true;
    }
    rememberPin(*known, server, pin);
    if (!write(*known, fileWhy)) {
        why = path + " " + fileWhy;
        return false;
    }
    return true;
}

// No value means the list is unusable; an empty list means nobody is trusted yet, which is also
// the answer when the folder does not exist. `why` may be null.
std::optional<KnownServers> readKnownServers(const std::string& path, std::string* why) {
    std::string reason;
    bool folderMissing = false;
    std::optional<KnownServers> known = readKnownServersFile(path, reason, folderMissing);
    if (!known && folderMissing) {
        known = KnownServers{};  // nothing trusted yet
        reason.clear();
    }
    if (why != nullptr) {
        *why = reason;
    }
    return known;
}

// Ends each line with '\n', the last one too, so a file with "\r\n" comes out with plain line
// ends. The size limit is the one for reading, so what is written can be read again.
bool knownServersText(const KnownServers& known, std::string& text, std::string& why) {
    text.clear();
    for (const std::string& line : known.lines) {
        text += line;
        text += '\n';
    }
    if (text.size() > kKnownServersMaxBytes) {
        why = "would grow larger than " + std::to_string(kKnownServersMaxBytes) + " bytes";
        return false;
    }
    return true;
}

// The first line for the server wins; the comparison ignores case because splitLine lowers its
// side as well.
std::string knownPin(const KnownServers& known, const std::string& server) {
    const std::string wanted = lowerAscii(server);
    std::string name;
    std::string pin;
    for (const std::string& line : known.lines) {
        if (splitLine(line, name, pin) && name == wanted) {
            return pin;
        }
    }
    return {};
}

// Replaces the server's first line where it stands, removes its later ones and appends only if
// there was none. With lines "a P1", "b P2", "a P3", remembering P4 for a leaves "a P4", "b P2".
void rememberPin(KnownServers& known, const std::string& server, const std::string& pin) {
    const std::string wanted = lowerAscii(server);
    const std::string fresh = wanted + " " + pin;
    std::string name;
    std::string oldPin;
    bool placed = false;
    for (auto it = known.lines.begin(); it != known.lines.end();) {
        if (splitLine(*it, name, oldPin) && name == wanted) {
            if (placed) {
                // erase already returns the next line, so the increment below must be skipped.
                it = known.lines.erase(it);  // one line a server
                continue;
            }
            *it = fresh;
            placed = true;
        }
        ++it;
    }
    if (!placed) {
        known.lines.push_back(fresh);
    }
}

// The trust of this run comes first: it exists because the file did not take it, so the file may
// still hold an older pin.
std::string lookUpKnownPin(const std::string& server) {
    if (std::string pin = runPin(server); !pin.empty()) {
        return pin;
    }
    const std::string path = knownServersPath();
    if (path.empty()) {
        return {};
    }
    std::string why;
    const auto known = readKnownServers(path, &why);
    if (!known) {
        logKnownServersRefusal("Known servers not used: " + why);
        return {};
    }
    logKnownServersRefusal({});  // usable again: a later refusal is reported anew
    return knownPin(*known, server);
}

TrustKept rememberTrust(const std::string& server, const std::string& pin) {
    if (!isKeyPin(pin)) {
        return TrustKept::Refused;
    }
    const std::string path = knownServersPath();
    // Stands as the reason when there is no path, as the store is then not tried.
    std::string why = "no home folder";
    if (!path.empty() && storeKnownPin(path, server, pin, why)) {
        // A pin left from an earlier failed write would otherwise keep hiding the one just stored.
        setRunPin(server, {});
        return TrustKept::Stored;
    }
    logKnownServersRefusal("Known servers not written, " + server +
                           " trusted for this run: " + why);
    setRunPin(server, pin);
    return TrustKept::ForTheRun;
}

// True also when the trust holds only for this run; only a malformed pin gives false.
bool trustServerKey(const std::string& server, const std::string& pin) {
    return rememberTrust(server, pin) != TrustKept::Refused;
}

// The file is left alone, so later lookups answer from it only.
void forgetTrustOfThisRun() {
    std::lock_guard<std::mutex> lock(runTrustMutex);
    runTrust.clear();
}

}  // namespace net
