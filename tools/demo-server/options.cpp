/*
 * Turns command-line words into a ServerOptions value, or into nothing plus a reason. parseOptions
 * walks the words from left to right, splits off or fetches each option's value and converts it
 * through parseInt or parseFaultMode where it is not plain text, stopping at the first bad one. A
 * repeated option overwrites its earlier value. Fault names sit in one table, searched by word for
 * parsing and by mode for faultModeName.
 */
#include "options.h"

#include <charconv>
#include <utility>

namespace {

// A mode without a row here cannot be chosen with --fault and is named "?". usageText lists the
// same words by hand, so a new mode needs both places.
const std::pair<const char*, FaultMode> faultNames[] = {
    {"none", FaultMode::none},
    {"garbage", FaultMode::garbage},
    {"truncated", FaultMode::truncated},
    {"error-page", FaultMode::errorPage},
    {"no-signal-header", FaultMode::noSignalHeader},
    {"signal-nan", FaultMode::signalNan},
    {"close-mid-body", FaultMode::closeMidBody},
    {"stall", FaultMode::stall},
    {"empty-list", FaultMode::emptyList},
};

bool parseInt(const std::string& text, long long low, long long high, long long& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // from_chars accepts no leading space or plus sign and reports overflow through ec. Requiring
    // ptr == end refuses trailing text: "80x" yields 80 but stops at the x, so it fails. Both
    // bounds are inclusive, and out may already have changed when the range check fails.
    return ec == std::errc() && ptr == end && !text.empty() && out >= low && out <= high;
}

}  // namespace

const char* const usageText =
    "usage: ovisto-demo-server [--address A] [--port P] [--user U] [--password P]\n"
    "                          [--cameras N] [--delay-ms MS] [--threads N] [--fault MODE]\n"
    "                          [--long-name CHARS] [--tls [--cert FILE --key FILE]]\n"
    "--cameras: 0..100000 cameras\n"
    "--long-name: the first camera's name made CHARS characters long in the list\n"
    "--tls: HTTPS, with a self-signed certificate made at start unless --cert and --key\n"
    "       name PEM files (either of them implies --tls)\n"
    "fault modes: none garbage truncated error-page no-signal-header signal-nan\n"
    "             close-mid-body stall empty-list\n";

std::optional<FaultMode> parseFaultMode(const std::string& word) {
    for (const auto& [name, mode] : faultNames) {
        if (word == name) {
            return mode;
        }
    }
    return std::nullopt;
}

const char* faultModeName(FaultMode mode) {
    for (const auto& [name, m] : faultNames) {
        if (m == mode) {
            return name;
        }
    }
    return "?";
}

std::optional<ServerOptions> parseOptions(const std::vector<std::string>& args,
                                          std::string& error) {
    ServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first equals sign only, so "--password=a=b" gives the value "a=b".
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            // An empty error is how main tells a request for help (exit code 0) from a failure
            // (exit code 2).
            error.clear();
            return std::nullopt;
        }
        // Handled before a value is fetched, since it would otherwise swallow the next word.
        // "--tls=x" skips this branch and ends as an unknown option.
        if (name == "--tls" && !hasValue) {
            options.tls = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = "missing value for " + name;
                return std::nullopt;
            }
            // Advancing i here keeps the loop from reading the value as an option of its own. The
            // word is taken as it stands, even with leading dashes.
            value = args[++i];
        }
        long long number = 0;
        if (name == "--address") {
            options.address = value;
        } else if (name == "--port") {
            if (!parseInt(value, 0, 65535, number)) {
                error = "bad port: " + value;
                return std::nullopt;
            }
            // The range check above makes this narrowing lossless.
            options.port = static_cast<std::uint16_t>(number);
        } else if (name == "--user") {
            options.user = value;
        } else if (name == "--password") {
            options.password = value;
        } else if (name == "--cameras") {
            if (!parseInt(value, 0, 100000, number)) {
                error = "bad camera count (0..100000): " + value;
                return std::nullopt;
            }
            options.cameras = static_cast<int>(number);
        } else if (name == "--long-name") {
            if (!parseInt(value, 0, 100000, number)) {
                error = "bad name length (0..100000): " + value;
                return std::nullopt;
            }
            options.longName = static_cast<int>(number);
        } else if (name == "--delay-ms") {
            if (!parseInt(value, 0, 600000, number)) {
                error = "bad delay: " + value;
                return std::nullopt;
            }
            options.delayMs = static_cast<int>(number);
        } else if (name == "--threads") {
            if (!parseInt(value, 1, 64, number)) {
                error = "bad thread count (1..64): " + value;
                return std::nullopt;
            }
            options.threads = static_cast<int>(number);
        } else if (name == "--cert") {
            options.certFile = value;
            options.tls = true;
        } else if (name == "--key") {
            options.keyFile = value;
            options.tls = true;
        } else if (name == "--fault") {
            auto mode = parseFaultMode(value);
            if (!mode) {
                error = "unknown fault mode: " + value;
                return std::nullopt;
            }
            options.fault = *mode;
        } else {
            error = "unknown option: " + name;
            return std::nullopt;
        }
    }
    // True when exactly one of the two is set. It waits until after the loop because they may come
    // in either order.
    if (options.certFile.empty() != options.keyFile.empty()) {
        error = "--cert and --key go together";
        return std::nullopt;
    }
    return options;
}
