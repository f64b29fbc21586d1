/*
 * Starts the server as a child process with its standard output on a pipe, and learns the port
 * from the first line it prints. A thread then takes over the read end of the pipe for the child's
 * remaining life. The destructor ends the child first, which closes the pipe and lets that thread
 * finish.
 */
#include "support/demo_server_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

DemoServerProcess::DemoServerProcess(const std::vector<std::string>& options) {
    std::string binaryPath;
    if (const char* env = std::getenv("OVISTO_DEMO_SERVER"); env != nullptr && *env != '\0') {
        binaryPath = env;
    } else {
        // The one of this build tree, beside the tests' folder.
        std::string self(4096, '\0');
        // readlink() writes no terminating zero, so the string is cut to the returned length. A
        // test at /b/tests/t then looks for /b/tests/../tools/demo-server/ovisto-demo-server.
        const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
        if (n <= 0) {
            return;
        }
        self.resize(static_cast<std::size_t>(n));
        binaryPath = self.substr(0, self.rfind('/')) + "/../tools/demo-server/ovisto-demo-server";
    }
    const char* binary = binaryPath.c_str();
    int out[2];
    if (pipe(out) != 0) {
        return;
    }
    std::vector<std::string> args = {binary, "--address", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    // The pointers refer into the strings of `args`, which must stay unchanged until the spawn;
    // the list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const int spawned = posix_spawn(&pid_, binary, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or reading would never see the end of the output
    // and the destructor's join would hang.
    close(out[1]);
    if (spawned != 0) {
        // After a failed spawn the pid's value is unspecified, and the destructor must not signal
        // it.
        pid_ = -1;
        close(out[0]);
        return;
    }

    // The first line says where it listens: "listening on 127.0.0.1:PORT".
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop notice the deadline while the server stays
        // silent.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // Anything else it writes is drained until it ends, so it never blocks on a full pipe.
    drain_ = std::thread([fd = out[0]] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        close(fd);
    });
    const auto prefix = line.find("listening on ");
    const auto colon = line.rfind(':', line.find('\n'));
    if (prefix != std::string::npos && colon != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
    }
}

DemoServerProcess::~DemoServerProcess() {
    if (pid_ > 0) {
        // Signal, then reap, then join: the thread's read() returns only once the write end is
        // closed.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (drain_.joinable()) {
        drain_.join();
    }
}
