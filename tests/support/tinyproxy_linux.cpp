/*
 * Runs tinyproxy as a child process on a configuration written into the object's temporary folder,
 * polls its port until a connection succeeds, and ends it with SIGTERM. A failed start leaves pid_
 * at -1, which skips both the polling and the signal.
 */
#include "support/tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/scripted_server.h"

extern char** environ;

Tinyproxy::Tinyproxy(const std::string& extraConfig) {
    using namespace std::chrono_literals;
    port_ = closedLoopbackPort();
    const std::string config = dir_.file("tinyproxy.conf");
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the child reads it.
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "Allow 127.0.0.1\nMaxClients 20\nLogLevel Info\n"
                          << "LogFile \"" << dir_.file("tinyproxy.log") << "\"\n"
                          << "PidFile \"" << dir_.file("tinyproxy.pid") << "\"\n"
                          << extraConfig;
    // With -d tinyproxy stays in the foreground, so pid_ is the proxy itself and not a parent that
    // has already exited.
    const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it accepts a connection; bounded.
    for (int i = 0; pid_ > 0 && i < 300 && !ready_; ++i) {
        // At most 300 tries with 100 ms between them, about 30 s; a fresh socket is used for each
        // try.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        ready_ = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (!ready_) {
            std::this_thread::sleep_for(100ms);
        }
    }
}

Tinyproxy::~Tinyproxy() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Reaps the child before dir_ is destroyed, so the proxy no longer writes its log while
        // the folder is removed.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}
