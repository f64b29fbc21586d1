// Command-line options of the demonstration camera server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Ways to misbehave on purpose, so the viewer's error paths can be exercised against a real peer.
enum class FaultMode {
    none,
    garbage,         // frames whose body is not a JPEG file
    truncated,       // JPEG cut off in the middle of its scan data
    errorPage,       // frames answered with status 500 and an HTML body
    noSignalHeader,  // frames without the "Signal" header
    signalNan,       // "Signal: abc"
    closeMidBody,    // Content-Length promised, connection closed halfway through the body
    stall,           // frame requests are read and never answered
    emptyList,       // the camera page lists no cameras
};

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 9786;
    std::string user = "chief";
    std::string password;
    int cameras = 4;
    int longName = 0;  // camera 1's name made this many characters long in the page; 0: as it is
    int delayMs = 0;
    FaultMode fault = FaultMode::none;
    int threads = 4;
    bool tls = false;      // HTTPS
    std::string certFile;  // PEM; with keyFile, else a certificate is made at start
    std::string keyFile;
};

std::optional<FaultMode> parseFaultMode(const std::string& word);
const char* faultModeName(FaultMode mode);

// Parses argv (argv[0] excluded). On failure returns nothing and puts the reason in error.
std::optional<ServerOptions> parseOptions(const std::vector<std::string>& args, std::string& error);

extern const char* const usageText;
