// What the known-servers file's two forms share (private to net/known_servers*): the file's
// text taken apart into lines and put together again, and the step each system does its own
// way, storing a pin under the file's lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/known_servers.h"

namespace net {

// The lines of the file's text, LF or CR LF ended; a last line without its end counts too.
KnownServers knownServersFromText(std::string_view text);
// The text the file is written with: every line LF ended. False (and `why` said) when it would
// grow past kKnownServersMaxBytes, which would not be read back.
bool knownServersText(const KnownServers& known, std::string& text, std::string& why);

// Adds bytes read from the file to `text`; false (and `why` said) once the text is larger than
// kKnownServersMaxBytes. Reading one byte more than the limit tells a file that grew past it
// while read.
bool addFileBytes(std::string& text, std::string_view bytes, std::string& why);

// Stores `pin` for `server` in the file at `path` under the file's lock (read, changed, written
// whole and moved over the old one); true when the file holds it afterwards, else false with
// `why`. known_servers_linux.cpp and known_servers_windows.cpp, each locking the file its way
// and then calling changeKnownPin.
bool storeKnownPin(const std::string& path, const std::string& server, const std::string& pin,
                   std::string& why);
// What storeKnownPin does once it holds the lock: the file read with `read`, and unless it holds
// the pin already, changed and written whole with `write`. Both say why they failed in their
// last argument, which comes after `path` in `why`.
using ReadKnownServers = std::function<std::optional<KnownServers>(std::string& why)>;
using WriteKnownServers = std::function<bool(const KnownServers& known, std::string& why)>;
bool changeKnownPin(const std::string& path, const std::string& server, const std::string& pin,
                    const ReadKnownServers& read, const WriteKnownServers& write, std::string& why);

// The file read where its folder may be used (its lines; none when the file is missing), else
// nothing with `why`, and `folderMissing` when there is no such folder. Each system's own;
// readKnownServers makes a missing folder an empty file.
std::optional<KnownServers> readKnownServersFile(const std::string& path, std::string& why,
                                                 bool& folderMissing);

// A reason the file is not used, logged once until it changes; empty once it is usable again.
void logKnownServersRefusal(const std::string& line);

}  // namespace net
