// The server's host setting: a plain host name (HTTP) or "https://" and a host name (TLS), and
// how a host and port are named on the wire and in the known-servers file.
#pragma once

#include <cstdint>
#include <string>

namespace net {

struct ServerHost {
    bool tls = false;
    std::string host;  // UTF-8, without the scheme
};

// "https://" in any letter case in front means TLS; the rest is the host. Anything else is
// a plain host name, taken whole.
ServerHost splitServerHost(const std::wstring& setting);

// Whether `host` may stand as the authority of a URL we build: nothing that would end the
// host part early or smuggle user information into it.
bool plainHost(const std::string& host);

// "host:port" for a URL and the Host header; IPv6 literals in brackets.
std::string authority(const std::string& host, std::uint16_t port);

// The name of a server in the known-servers file: the authority with the host in lower case.
std::string serverKey(const std::string& host, std::uint16_t port);

}  // namespace net
