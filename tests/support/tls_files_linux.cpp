// Running the openssl tool on Linux: the shell, and paths as they are (support/tls_files.h).
#include <cstdio>
#include <cstdlib>

#include "support/tls_files.h"

bool runShell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool runShellOutput(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    return pclose(pipe) == 0;
}

std::string hostPath(const std::string& path) {
    return path;
}
