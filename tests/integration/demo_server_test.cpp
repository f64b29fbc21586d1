// The demo camera server, run as its built binary and spoken to over raw sockets, so these
// tests do not lean on the viewer's own HTTP code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

// Starts the demo camera server as a child process, talks HTTP to it over loopback sockets and
// checks its camera page, frames, fault modes, concurrency and shutdown. ServerProcess passes the
// options, reads the announced port from the child's standard output and later collects its exit
// status. A RawClient connects to that port and turns the reply bytes into a Response, keeping
// surplus bytes for the next reply on the same connection. Frame bodies go on to inspectJpeg,
// which decodes them with libjpeg. The port has to be read before a client is made, and that read
// also waits until the server is listening.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// An upper bound for a slow machine, not a pause: the waits that use it return as soon as the
// awaited thing happens, so only a failing test spends the full 25 seconds.
constexpr auto generousDeadline = std::chrono::seconds(25);

// Clamped at zero because poll takes a negative time-out as "wait for ever". With the deadline
// past, poll gets 0 and merely looks once at what has already arrived.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// OVISTO_DEMO_SERVER names the binary; without it, the one in this build tree.
std::string serverBinary() {
    // An empty variable counts as unset.
    if (const char* env = std::getenv("OVISTO_DEMO_SERVER"); env && *env) {
        return env;
    }
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A test
    // binary at /b/tests/x gives the directory /b/tests and so the path
    // /b/tests/../tools/demo-server/ovisto-demo-server.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tools/demo-server/ovisto-demo-server";
}

// The server binary started with the given options; stopped with SIGTERM when dropped.
class ServerProcess {
  public:
    explicit ServerProcess(std::vector<std::string> args) {
        std::string binPath = serverBinary();
        const char* bin = binPath.c_str();
        // Checked first so that a missing build is reported by its path. The early return leaves
        // pid and outFd at -1, which port(), waitExit() and the destructor all take as "nothing
        // was started".
        if (access(bin, X_OK) != 0) {
            ADD_FAILURE() << "no demo server binary at " << binPath;
            return;
        }
        // Port 0 lets the kernel pick a free port, so servers running side by side do not collide;
        // port() learns the number from the output. The caller's options follow these.
        args.insert(args.begin(), {bin, "--address", "127.0.0.1", "--port", "0"});
        std::vector<char*> argv;
        // Taken by reference because argv points into the strings' own buffers. args must not
        // change from here until the spawn, or those pointers would dangle.
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        // These run in the child, in this order: standard output becomes the pipe's write end, and
        // only then are the two original descriptors closed.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        int rc = posix_spawn(&pid, bin, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its copy of the write end. Otherwise the pipe would never report
        // end of output, and firstLine() would sit out its whole deadline when the server exits
        // without printing.
        close(fds[1]);
        outFd = fds[0];
        // posix_spawn returns the error number itself, and pid is not to be relied on after a
        // failure. It goes back to -1 so that nothing later signals or waits for a stray process.
        if (rc != 0) {
            pid = -1;
            ADD_FAILURE() << "cannot start " << bin;
        }
    }

    ~ServerProcess() {
        // A set exitStatus means that waitExit() has already reaped the child. Its pid may then
        // belong to another process, so it must be neither signalled nor waited for again.
        // Otherwise the waitpid after the kill keeps a zombie from staying behind.
        if (pid > 0 && !exitStatus) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (outFd >= 0) {
            close(outFd);
        }
    }

    // The whole of standard output up to the first line end (or the end of output).
    std::string firstLine() {
        std::string line;
        auto deadline = Clock::now() + generousDeadline;
        char c;
        while (outFd >= 0) {
            pollfd p{outFd, POLLIN, 0};
            // One byte at a time, so nothing after the line end is taken from the pipe. Time-out,
            // error, end of output and the line end all stop the loop; the first three return
            // whatever part of a line had come, and the line end itself is dropped.
            if (poll(&p, 1, msLeft(deadline)) <= 0 || read(outFd, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        return line;
    }

    // Port announced on the "listening on ADDRESS:PORT" line; 0 when it did not come.
    int port() {
        // The line can be read from the pipe only once, so the number is kept for later calls.
        // While it is still 0, each call reads on to the next line.
        if (port_ == 0) {
            std::string line = firstLine();
            const std::string prefix = "listening on 127.0.0.1:";
            if (line.rfind(prefix, 0) == 0) {
                port_ = std::atoi(line.c_str() + prefix.size());
            }
        }
        return port_;
    }

    // Exit status after the process ends; nothing when it is still running at the deadline.
    std::optional<int> waitExit() {
        if (pid <= 0) {
            return std::nullopt;
        }
        auto deadline = Clock::now() + generousDeadline;
        while (!exitStatus && Clock::now() < deadline) {
            int status = 0;
            // waitpid has no time-out of its own, so it is asked without blocking every 20 ms
            // until the deadline.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // This is the raw wait status, not the exit code: callers take it apart with
                // WIFEXITED and WEXITSTATUS. Storing it also tells the destructor that the child
                // is gone.
                exitStatus = status;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return exitStatus;
    }

    pid_t pid = -1;
    int outFd = -1;
    std::optional<int> exitStatus;

  private:
    int port_ = 0;
};

// Left at its defaults when the headers never arrive in full, so status 0 means that no answer
// came. A body cut short keeps its real status and leaves complete false.
struct Response {
    bool complete = false;  // status line, headers and the whole Content-Length body arrived
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::size_t promisedLength = 0;

    bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        // A missing header and an empty one both come back as an empty string; hasHeader() tells
        // them apart.
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A bare HTTP/1.1 client on one keep-alive connection.
class RawClient {
  public:
    // A failed connection is only recorded in connected. Tests that do not look at it see the
    // failure as an incomplete response.
    explicit RawClient(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { close(fd); }

    bool sendRaw(const std::string& bytes) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the whole test program. A partial send counts as failure.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    Response get(const std::string& target) {
        // HTTP/1.1 keeps the connection open unless told otherwise, so one client can call this
        // repeatedly. The target is sent as it stands; percent-encoding is the caller's job.
        sendRaw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
        return readResponse(generousDeadline);
    }

    // Reads one response; gives up when the peer closes or the wait runs out.
    Response readResponse(std::chrono::milliseconds wait) {
        Response r;
        // One deadline covers headers and body together, so a server that trickles bytes cannot
        // stretch the wait.
        auto deadline = Clock::now() + wait;
        std::size_t headerEnd;
        // The search comes before the first read because pending_ may already hold the next
        // response, received together with the previous one.
        while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline)) {
                return r;
            }
        }
        std::string head = pending_.substr(0, headerEnd);
        pending_.erase(0, headerEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        std::string statusLine = head.substr(0, lineEnd);
        // The status code follows the nine characters of "HTTP/1.1 ". For "HTTP/1.1 200 OK" atoi
        // starts at "200 OK" and stops after 200.
        if (statusLine.size() > 9) {
            r.status = std::atoi(statusLine.c_str() + 9);
        }
        // With no header lines after the status line, pos starts at the end and the loop is
        // skipped.
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            // The last header line has no line end of its own, as head was cut just before the
            // blank line. find then gives npos, and min turns it into the end of head.
            std::size_t end = std::min(head.find("\r\n", pos), head.size());
            std::string line = head.substr(pos, end - pos);
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                // The lambda takes unsigned char because tolower is undefined for negative values,
                // which a plain char above 0x7F can be.
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                // Skips the spaces after the colon; a value of nothing but spaces becomes empty.
                // When a name is repeated, the last value stays.
                std::size_t v = line.find_first_not_of(' ', colon + 1);
                r.headers[name] = v == std::string::npos ? "" : line.substr(v);
            }
            pos = end + 2;
        }
        // Without a Content-Length this is 0: no body is read, and complete stays false below.
        r.promisedLength = std::strtoul(r.header("content-length").c_str(), nullptr, 10);
        while (pending_.size() < r.promisedLength && fill(deadline)) {
        }
        // Takes no more than was promised. Anything beyond it belongs to the next response and
        // stays in pending_.
        std::size_t take = std::min(pending_.size(), r.promisedLength);
        r.body = pending_.substr(0, take);
        pending_.erase(0, take);
        r.complete = r.hasHeader("content-length") && r.body.size() == r.promisedLength;
        return r;
    }

    // True when the server closed the connection (end of stream) before the deadline.
    bool closedByPeer(std::chrono::milliseconds wait) {
        auto deadline = Clock::now() + wait;
        // Swallows whatever still arrives. fill() returns false both at the deadline and at the
        // end of the stream, so only peerClosed_ can tell which it was.
        while (fill(deadline)) {
        }
        return peerClosed_;
    }

    int fd = -1;
    bool connected = false;

  private:
    // Waits for one batch of bytes and appends it to pending_. True means that there is something
    // new to look at; false means the deadline passed or the connection ended.
    bool fill(Clock::time_point deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, msLeft(deadline)) <= 0) {
            return false;
        }
        char buf[16384];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // 0 is an orderly close and a negative value an error such as a reset; both count as
        // closed by the server.
        if (n <= 0) {
            peerClosed_ = true;
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    std::string pending_;
    bool peerClosed_ = false;
};

// The two flags separate data that is no JPEG at all from a JPEG that begins well but breaks off.
struct JpegInfo {
    bool headerOk = false;
    bool decodedOk = false;  // the whole image decoded without warnings
    int width = 0;
    int height = 0;
};

// mgr has to stay the first member: libjpeg knows only a pointer to it, and quietExit casts that
// pointer back to the whole struct to reach jump.
struct QuietError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default one ends the process. The jump
// leads back to the setjmp in inspectJpeg.
void quietExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<QuietError*>(cinfo->err)->jump, 1);
}
// Keeps libjpeg's messages off standard error. Warnings are still counted in num_warnings.
void quietMessage(j_common_ptr) {}

// Reads the header and then decodes every line, so a cut-off file shows as a warning.
JpegInfo inspectJpeg(const std::string& bytes) {
    JpegInfo info;
    jpeg_decompress_struct cinfo;
    QuietError err;
    // Set before the decompressor is created, since creating it can already report an error.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = quietExit;
    err.mgr.output_message = quietMessage;
    jpeg_create_decompress(&cinfo);
    // setjmp returns 0 on the first pass. After a fatal error, control comes back here with 1,
    // skips the decoding and goes on to the clean-up.
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            info.headerOk = true;
            info.width = static_cast<int>(cinfo.image_width);
            info.height = static_cast<int>(cinfo.image_height);
            jpeg_start_decompress(&cinfo);
            // Room for one decoded line: 320 pixels with three components need 960 bytes.
            std::vector<unsigned char> row(cinfo.output_width * cinfo.output_components);
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW r = row.data();
                jpeg_read_scanlines(&cinfo, &r, 1);
            }
            jpeg_finish_decompress(&cinfo);
            // libjpeg pads data that ends too early and only warns about it, so reaching the last
            // line proves nothing without this count.
            info.decodedOk = err.mgr.num_warnings == 0;
        }
    }
    // Reached after success and after a jump alike, and frees what libjpeg allocated.
    jpeg_destroy_decompress(&cinfo);
    return info;
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moves on by one character after each hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

// The login that a server started without --user and --password accepts.
const std::string loginTarget = "/?username=chief&password=";
// "Вход" in windows-1251.
const std::string entranceCp1251 = "\xC2\xF5\xEE\xE4";

TEST(DemoServer, CameraPageListsEveryCameraWithACyrillicNameIn1251) {
    ServerProcess server({"--cameras", "4"});
    ASSERT_NE(server.port(), 0);
    RawClient client(server.port());
    ASSERT_TRUE(client.connected);
    Response r = client.get(loginTarget);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.header("content-type").find("windows-1251"), std::string::npos);
    // Exactly one link per camera, so an extra link fails as well as a missing one.
    EXPECT_EQ(countOf(r.body, "<a href=\""), 4u);
    EXPECT_NE(r.body.find("<a href=\"/camera?id=1\">" + entranceCp1251 + "</a>"), std::string::npos)
        << r.body;
    for (int id = 2; id <= 4; ++id) {
        EXPECT_NE(r.body.find("<a href=\"/camera?id=" + std::to_string(id) + "\">"),
                  std::string::npos);
    }
    // Not UTF-8: its "В" would be D0 92.
    EXPECT_EQ(r.body.find("\xD0\x92"), std::string::npos);
}

TEST(DemoServer, WrongCredentialsGiveAPageWithoutAnchors) {
    // User and password with characters that only survive percent-encoding.
    ServerProcess server({"--user", "наблюдатель", "--password", "a b&c=%#+"});
    ASSERT_NE(server.port(), 0);
    RawClient client(server.port());
    // The user name's UTF-8 bytes, each percent-encoded: 11 letters of two bytes give 22 groups.
    const std::string user = "%D0%BD%D0%B0%D0%B1%D0%BB%D1%8E%D0%B4%D0%B0%D1%82%D0%B5%D0%BB%D1%8C";
    // Decodes to a b&c=%#+. Left bare, the & would end the field early and the # would begin a
    // fragment.
    const std::string password = "a%20b%26c%3D%25%23%2B";

    Response ok = client.get("/?username=" + user + "&password=" + password);
    ASSERT_TRUE(ok.complete);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(countOf(ok.body, "<a href="), 4u);

    const std::string rejected[] = {
        "/?username=" + user + "&password=a%20b",       // wrong password
        "/?username=chief&password=" + password,        // wrong user
        "/?username=" + user,                           // no password field
        "/",                                            // no query at all
        "/?username=" + user + "&password=a+b%26c%3D",  // cut short
    };
    for (const std::string& target : rejected) {
        Response r = client.get(target);
        ASSERT_TRUE(r.complete) << target;
        // All these requests share one connection, so a refusal must also leave it open for the
        // next.
        EXPECT_EQ(r.status, 403) << target;
        EXPECT_EQ(r.body.find("<a "), std::string::npos) << target;
        EXPECT_NE(r.body.find("<html"), std::string::npos) << target;
    }
}

TEST(DemoServer, FramesComeAtTheSizeOfTheirLabelOnOneConnection) {
    ServerProcess server({});
    ASSERT_NE(server.port(), 0);
    RawClient client(server.port());
    // The labels 0 to 3 stand for fixed sizes and WxH for itself. An unknown label, an empty one,
    // a capital X or no size at all falls back to 320x240.
    struct Case {
        std::string query;
        int width, height;
    } cases[] = {
        {"&size=220x180", 220, 180}, {"&size=320x240", 320, 240}, {"&size=352x288", 352, 288},
        {"&size=640x480", 640, 480}, {"&size=0", 100, 100},       {"&size=1", 128, 128},
        {"&size=2", 176, 182},       {"&size=3", 200, 200},       {"&size=", 320, 240},
        {"&size=4", 320, 240},       {"&size=640X480", 320, 240}, {"", 320, 240},
    };
    for (const Case& c : cases) {
        Response r = client.get("/camera?id=1" + c.query);
        ASSERT_TRUE(r.complete) << c.query;
        EXPECT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.header("content-type"), "image/jpeg") << c.query;
        EXPECT_EQ(r.header("signal"), "1") << c.query;
        JpegInfo jpeg = inspectJpeg(r.body);
        EXPECT_TRUE(jpeg.decodedOk) << c.query;
        EXPECT_EQ(jpeg.width, c.width) << c.query;
        EXPECT_EQ(jpeg.height, c.height) << c.query;
    }
}

TEST(DemoServer, FramesMoveOnFromOneFrameIntervalToTheNext) {
    ServerProcess server({});
    ASSERT_NE(server.port(), 0);
    RawClient client(server.port());
    Response first = client.get("/camera?id=2&size=320x240");
    // A new picture is made once per frame interval; a later request gets it.
    Response later;
    // Up to 200 tries 20 ms apart, so at least 4 seconds for a new picture. If none comes, the
    // last body still equals the first and the final check fails.
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        later = client.get("/camera?id=2&size=320x240");
        if (later.complete && later.body != first.body) {
            break;
        }
    }
    ASSERT_TRUE(first.complete && later.complete);
    EXPECT_NE(first.body, later.body);
}

TEST(DemoServer, OnlyTheLastCameraReportsNoSignalAndStillSendsAFrame) {
    // With a single camera, the first is also the last and reports 0. With three, cameras 1 and 2
    // report 1 and camera 3 reports 0.
    for (int cameras : {1, 3}) {
        ServerProcess server({"--cameras", std::to_string(cameras)});
        ASSERT_NE(server.port(), 0);
        RawClient client(server.port());
        for (int id = 1; id <= cameras; ++id) {
            Response r = client.get("/camera?id=" + std::to_string(id) + "&size=0");
            ASSERT_TRUE(r.complete);
            EXPECT_EQ(r.header("signal"), id == cameras ? "0" : "1")
                << "camera " << id << " of " << cameras;
            EXPECT_TRUE(inspectJpeg(r.body).decodedOk) << "camera " << id;
        }
    }
}

TEST(DemoServer, UnknownCamerasAreNotFound) {
    ServerProcess server({"--cameras", "2"});
    ASSERT_NE(server.port(), 0);
    RawClient client(server.port());
    // Numbering starts at 1, so 0 and 3 lie just outside a server of two cameras. The rest are a
    // number that is none, a missing one, a negative one and an unknown path.
    for (const char* target : {"/camera?id=0&size=0", "/camera?id=3&size=0", "/camera?id=x",
                               "/camera?size=0", "/camera?id=-1", "/nothing"}) {
        Response r = client.get(target);
        ASSERT_TRUE(r.complete) << target;
        EXPECT_EQ(r.status, 404) << target;
        // Compares only the beginning, so a charset may follow the type.
        EXPECT_EQ(r.header("content-type").rfind("text/html", 0), 0u) << target;
    }
}

TEST(DemoServer, AClientStalledMidRequestDoesNotHoldUpOthers) {
    // With one service thread, a server that blocked while reading the unfinished request could
    // answer nobody else.
    ServerProcess server({"--threads", "1"});
    ASSERT_NE(server.port(), 0);
    RawClient stalled(server.port());
    ASSERT_TRUE(stalled.connected);
    // Breaks off inside the parameter name: "&si" here and "ze=0" later must join to size=0, the
    // 100 pixel wide frame checked at the end.
    ASSERT_TRUE(stalled.sendRaw("GET /camera?id=1&si"));

    RawClient other(server.port());
    Response page = other.get(loginTarget);
    EXPECT_EQ(page.status, 200);
    Response frame = other.get("/camera?id=1&size=640x480");
    ASSERT_TRUE(frame.complete);
    EXPECT_EQ(inspectJpeg(frame.body).width, 640);

    // The stalled request, once finished, is still served.
    ASSERT_TRUE(stalled.sendRaw("ze=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    Response late = stalled.readResponse(generousDeadline);
    ASSERT_TRUE(late.complete);
    EXPECT_EQ(inspectJpeg(late.body).width, 100);
}

TEST(DemoServer, ADelayedFrameDoesNotHoldUpOtherConnections) {
    // One service thread and a delay far beyond the test's own deadlines: the other
    // connection can only be answered if the delay does not occupy the thread.
    ServerProcess server({"--threads", "1", "--delay-ms", "600000"});
    ASSERT_NE(server.port(), 0);
    RawClient slow(server.port());
    // Sent without reading, since get() would wait out its deadline for a frame that is ten
    // minutes away.
    ASSERT_TRUE(slow.sendRaw("GET /camera?id=1&size=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    RawClient other(server.port());
    EXPECT_EQ(countOf(other.get(loginTarget).body, "<a href="), 4u);
    // An unknown camera is answered without the delay; otherwise the wait would run out and leave
    // status 0.
    EXPECT_EQ(other.get("/camera?id=9").status, 404);

    // A short delay still ends in the frame.
    ServerProcess brief({"--delay-ms", "50"});
    RawClient client(brief.port());
    Response r = client.get("/camera?id=1&size=1");
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(inspectJpeg(r.body).width, 128);
}

TEST(DemoServer, ServesManyClientsAtOnce) {
    ServerProcess server({"--cameras", "3"});
    // This call also stores the port, so the threads below only read it and do not compete for the
    // server's output.
    ASSERT_NE(server.port(), 0);
    constexpr int clients = 8;
    constexpr int framesEach = 6;
    // One element per thread, written without a lock. It holds int rather than bool because
    // vector<bool> packs neighbours into shared bytes, which would make these writes a data race.
    std::vector<int> good(clients, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            RawClient client(server.port());
            for (int f = 0; f < framesEach; ++f) {
                // Each client goes through cameras 1, 2, 3, 1, 2, 3. Odd clients ask for 640x480
                // and even ones for label 1, so large and small frames are served together.
                Response r = client.get("/camera?id=" + std::to_string(1 + f % 3) +
                                        "&size=" + (i % 2 ? "640x480" : "1"));
                good[i] += r.complete && inspectJpeg(r.body).decodedOk;
            }
        });
    }
    // The counts may be read only after all threads have ended.
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < clients; ++i) {
        EXPECT_EQ(good[i], framesEach) << "client " << i;
    }
}

TEST(DemoServer, FaultModesMisbehaveAsNamed) {
    {
        // Each fault has a block of its own, so its server is gone before the next one starts.
        ServerProcess server({"--fault", "garbage"});
        RawClient client(server.port());
        Response r = client.get("/camera?id=1&size=0");
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), "image/jpeg");
        EXPECT_EQ(r.header("signal"), "1");
        EXPECT_FALSE(r.body.empty());
        // The answer looks right from outside, with status, type and signal as usual; only the
        // body is no JPEG.
        EXPECT_FALSE(inspectJpeg(r.body).headerOk);
    }
    {
        ServerProcess server({"--fault", "truncated"});
        RawClient client(server.port());
        Response r = client.get("/camera?id=1&size=640x480");
        // The response itself is whole: Content-Length matches the shortened body, so the damage
        // shows only on decoding.
        ASSERT_TRUE(r.complete);
        JpegInfo jpeg = inspectJpeg(r.body);
        EXPECT_TRUE(jpeg.headerOk);
        EXPECT_EQ(jpeg.width, 640);
        EXPECT_FALSE(jpeg.decodedOk);
        // Guards the next line, where size() - 2 would wrap around for a shorter body and substr
        // would throw.
        ASSERT_GE(r.body.size(), 2u);
        // FF D9 is the marker that ends a JPEG.
        EXPECT_NE(r.body.substr(r.body.size() - 2), "\xFF\xD9");
    }
    {
        ServerProcess server({"--fault", "error-page"});
        RawClient client(server.port());
        Response r = client.get("/camera?id=1&size=0");
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.header("content-type").rfind("text/html", 0), 0u);
        EXPECT_NE(r.body.find("<html"), std::string::npos);
        // The fault touches frames only; the camera page still works, on the same connection.
        EXPECT_EQ(client.get(loginTarget).status, 200);
    }
    {
        ServerProcess server({"--fault", "no-signal-header"});
        RawClient client(server.port());
        // Camera 4 is the last of the default four and would normally report signal 0; here the
        // header is absent altogether.
        Response r = client.get("/camera?id=4&size=0");
        ASSERT_TRUE(r.complete);
        EXPECT_FALSE(r.hasHeader("signal"));
        EXPECT_TRUE(inspectJpeg(r.body).decodedOk);
    }
    {
        ServerProcess server({"--fault", "signal-nan"});
        RawClient client(server.port());
        Response r = client.get("/camera?id=1&size=0");
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.header("signal"), "abc");
        EXPECT_TRUE(inspectJpeg(r.body).decodedOk);
    }
    {
        ServerProcess server({"--fault", "empty-list"});
        RawClient client(server.port());
        Response r = client.get(loginTarget);
        ASSERT_TRUE(r.complete);
        // Status 200 sets an empty list apart from a refused login, which has no links either but
        // answers 403.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.find("<a "), std::string::npos);
    }
}

TEST(DemoServer, CloseMidBodyPromisesMoreThanItSends) {
    ServerProcess server({"--fault", "close-mid-body"});
    ASSERT_NE(server.port(), 0);
    RawClient client(server.port());
    Response r = client.get("/camera?id=1&size=640x480");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.complete);
    EXPECT_GT(r.promisedLength, 0u);
    EXPECT_GT(r.body.size(), 0u);
    EXPECT_LT(r.body.size(), r.promisedLength);
    // Shows that the body fell short because the server closed the connection, not because the
    // wait ran out.
    EXPECT_TRUE(client.closedByPeer(generousDeadline));
}

TEST(DemoServer, StallNeverAnswersFramesButStillListsCameras) {
    ServerProcess server({"--fault", "stall"});
    ASSERT_NE(server.port(), 0);
    RawClient frames(server.port());
    // Only sent, so that the camera page can be fetched while this request is still hanging.
    ASSERT_TRUE(frames.sendRaw("GET /camera?id=1&size=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    RawClient page(server.port());
    Response list = page.get(loginTarget);
    EXPECT_EQ(countOf(list.body, "<a href="), 4u);
    // Whatever the wait, nothing comes back and the connection stays open.
    Response none = frames.readResponse(std::chrono::milliseconds(300));
    // Status 0 means that not even complete headers arrived.
    EXPECT_EQ(none.status, 0);
    EXPECT_FALSE(frames.closedByPeer(std::chrono::milliseconds(100)));
}

TEST(DemoServer, StopsWithExitCodeZeroOnSigtermAndSigint) {
    for (int sig : {SIGTERM, SIGINT}) {
        ServerProcess server({"--fault", "stall"});
        ASSERT_NE(server.port(), 0);
        // An idle keep-alive connection and a stalled request must not keep it alive.
        RawClient idle(server.port());
        EXPECT_EQ(idle.get(loginTarget).status, 200);
        RawClient stalled(server.port());
        stalled.sendRaw("GET /camera?id=1&size=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_EQ(idle.get(loginTarget).status, 200);  // the stalled one has been read by now

        kill(server.pid, sig);
        std::optional<int> status = server.waitExit();
        ASSERT_TRUE(status.has_value()) << "signal " << sig;
        // A process that left the signal to its default action would be ended by it, and WIFEXITED
        // would be false. Only a server that handles the signal and exits by itself passes.
        EXPECT_TRUE(WIFEXITED(*status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << "signal " << sig;
    }
}

TEST(DemoServer, RejectsBadOptionsWithoutListening) {
    // The first list spells out its type because the type of the whole braced list is deduced from
    // it; the bare lists after it convert to that type.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--fault", "sometimes"},
          {"--cameras", "many"},
          {"--bogus", "1"},
          {"--cert", "/dev/null"},  // without --key
          {"--cert", "/nonexistent.pem", "--key", "/nonexistent.key"}}) {
        ServerProcess server(args);
        // An empty line means that the output ended without the announcement of a port.
        EXPECT_EQ(server.firstLine(), "") << args[0];
        std::optional<int> status = server.waitExit();
        ASSERT_TRUE(status.has_value()) << args[0];
        EXPECT_NE(WEXITSTATUS(*status), 0) << args[0];
    }
}

}  // namespace
