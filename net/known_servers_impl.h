// What the known-servers file's two forms share (private to net/known_servers*): the file's
// text taken apart into lines and put together again, and the step each system does its own
// way, storing a pin under the file's lock.
#pragma once

#include <string>
#include <string_view>

#include "net/known_servers.h"

namespace net {

// The lines of the file's text, LF or CR LF ended; a last line without its end counts too.
KnownServers knownServersFromText(std::string_view text);
// The text the file is written with: every line LF ended. False (and `why` said) when it would
// grow past kKnownServersMaxBytes, which would not be read back.
bool knownServersText(const KnownServers& known, std::string& text, std::string& why);

// Stores `pin` for `server` in the file at `path` under the file's lock (read, changed, written
// whole and moved over the old one); true when the file holds it afterwards, else false with
// `why`. known_servers_linux.cpp and known_servers_windows.cpp.
bool storeKnownPin(const std::string& path, const std::string& server, const std::string& pin,
                   std::string& why);

// A reason the file is not used, logged once until it changes; empty once it is usable again.
void logKnownServersRefusal(const std::string& line);

}  // namespace net
