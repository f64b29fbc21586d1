// Windows: one viewer per settings file. The claim is a named mutex in the session's own
// namespace (Local\), held by handle, so it goes with the process however it ends; beside it
// the holder keeps a named pipe that a later start connects to with its request. The names
// carry this user's SID and the session, and both objects admit this user only; each end
// checks that the process at the other end runs as this user before it says anything.
//
// The pipe is served by a thread of its own, one asker at a time (others wait for the pipe
// with WaitNamedPipe); the request is handed to the UI thread and answered once `show` has
// run there.
#include "platform/single_instance.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/single_instance_impl.h"
#include "platform/ui_handoff.h"

namespace platform {

namespace {

constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "shown\n";
// What a request may hold before its asker is taken for something else and dropped.
constexpr std::size_t kMaxRequest = 64;
// How long one asker may take to send its request or to read the answer: the pipe serves one
// at a time, so a stalled one must not keep the others waiting for ever.
constexpr DWORD kAskerPatienceMs = 5000;
// How long giving the name up waits for the pipe to be gone, before the mutex goes too.
constexpr DWORD kPipeCloseMs = 2000;

// ----- this user -----

struct UserSid {
    std::vector<BYTE> bytes;
    PSID sid() { return bytes.empty() ? nullptr : reinterpret_cast<PSID>(bytes.data()); }
};

UserSid userOfProcess(HANDLE process) {
    UserSid user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return user;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        user.bytes.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    }
    CloseHandle(token);
    return user;
}

UserSid& thisUser() {
    static UserSid user = userOfProcess(GetCurrentProcess());
    return user;
}

bool processIsThisUser(ULONG pid) {
    if (pid == GetCurrentProcessId()) {
        return true;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return false;
    }
    UserSid other = userOfProcess(process);
    CloseHandle(process);
    return other.sid() != nullptr && thisUser().sid() != nullptr &&
           EqualSid(other.sid(), thisUser().sid());
}

// Security for the mutex and the pipe: all rights for this user, none for anyone else.
class OwnerOnly {
  public:
    OwnerOnly() {
        PSID sid = thisUser().sid();
        if (sid == nullptr) {
            return;
        }
        const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl_.resize(size);
        auto* acl = reinterpret_cast<PACL>(acl_.data());
        if (InitializeAcl(acl, size, ACL_REVISION) &&
            AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
            attributes_.nLength = sizeof attributes_;
            attributes_.lpSecurityDescriptor = &descriptor_;
            ready_ = true;
        }
    }
    // Null (the default security) where the user's SID could not be read.
    SECURITY_ATTRIBUTES* get() { return ready_ ? &attributes_ : nullptr; }

  private:
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
};

std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// ----- overlapped I/O with a deadline and a stop -----

enum class Io { kDone, kBroken, kTimeout, kStopped, kFailed };

bool pipeBroken(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

// Waits for the operation just started (`started` its result) to end.
Io finish(HANDLE file, OVERLAPPED& overlapped, BOOL started, DWORD& bytes, DWORD timeoutMs,
          HANDLE stop) {
    if (!started) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return pipeBroken(error) ? Io::kBroken : Io::kFailed;
        }
        const HANDLE waits[] = {overlapped.hEvent, stop};
        const DWORD woke = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, timeoutMs);
        if (woke != WAIT_OBJECT_0) {
            CancelIo(file);
            GetOverlappedResult(file, &overlapped, &bytes, TRUE);
            return woke == WAIT_OBJECT_0 + 1 ? Io::kStopped : Io::kTimeout;
        }
    }
    if (!GetOverlappedResult(file, &overlapped, &bytes, FALSE)) {
        return pipeBroken(GetLastError()) ? Io::kBroken : Io::kFailed;
    }
    return Io::kDone;
}

Io writeAll(HANDLE file, OVERLAPPED& overlapped, const char* text, DWORD size, DWORD timeoutMs,
            HANDLE stop) {
    DWORD bytes = 0;
    const BOOL started = WriteFile(file, text, size, nullptr, &overlapped);
    const Io io = finish(file, overlapped, started, bytes, timeoutMs, stop);
    return io == Io::kDone && bytes != size ? Io::kFailed : io;
}

// Reads until `wanted` has come (kDone), the other end closes (kBroken), or more than `limit`
// bytes came without it (kFailed).
Io readUntil(HANDLE file, OVERLAPPED& overlapped, const char* wanted, std::size_t limit,
             std::chrono::steady_clock::time_point deadline, HANDLE stop) {
    std::string got;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return Io::kTimeout;
        }
        char buffer[32];
        DWORD bytes = 0;
        const BOOL started = ReadFile(file, buffer, sizeof buffer, nullptr, &overlapped);
        const Io io = finish(file, overlapped, started, bytes, static_cast<DWORD>(left), stop);
        if (io != Io::kDone) {
            return io;
        }
        if (bytes == 0) {
            continue;
        }
        got.append(buffer, bytes);
        if (got.find(wanted) != std::string::npos) {
            return Io::kDone;
        }
        if (got.size() > limit) {
            return Io::kFailed;
        }
    }
}

class Event {
  public:
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// ----- the holder -----

// The show handler, for every holder of the run.
std::mutex handlerMutex;
std::function<void()>& showHandler() {
    static auto* handler = new std::function<void()>;  // never destroyed: used until the end
    return *handler;
}

struct Holder {
    HANDLE claim = nullptr;  // the mutex
    HANDLE pipe = INVALID_HANDLE_VALUE;
    Event stop;          // the name is given up
    Event handlerReady;  // onInstanceRequests has been called
    Event pipeClosed;    // the serving thread has let the pipe go
    std::atomic<bool> givenUp{false};
};

std::mutex holderMutex;
std::shared_ptr<Holder> holder;

// One request handed to the UI thread; `shown` is set once it has run there.
struct Handed {
    Event shown;
    bool answer = false;
};

void serveAsker(const std::shared_ptr<Holder>& self) {
    Holder& h = *self;
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(h.pipe, &pid) || !processIsThisUser(pid)) {
        return;
    }
    Event ioDone;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioDone.get();
    const auto patience = [] {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(kAskerPatienceMs);
    };
    if (readUntil(h.pipe, overlapped, kRequest, kMaxRequest, patience(), h.stop.get()) !=
        Io::kDone) {
        return;
    }
    // Requests that came before the application was ready wait for it.
    const HANDLE ready[] = {h.stop.get(), h.handlerReady.get()};
    if (WaitForMultipleObjects(2, ready, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        return;
    }
    auto handed = std::make_shared<Handed>();
    queueToUiThread([handed, self] {
        // Given up meanwhile (on this thread, so no later): the asker goes unanswered.
        if (!self->givenUp) {
            std::function<void()> show;
            {
                std::lock_guard<std::mutex> lock(handlerMutex);
                show = showHandler();
            }
            if (show) {
                show();
            }
            // The handler may have given the name up, and this asker with it.
            handed->answer = !self->givenUp;
        }
        SetEvent(handed->shown.get());
    });
    const HANDLE waits[] = {h.stop.get(), handed->shown.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1 || !handed->answer) {
        return;
    }
    if (writeAll(h.pipe, overlapped, kAnswer, sizeof kAnswer - 1, kAskerPatienceMs, h.stop.get()) !=
        Io::kDone) {
        return;
    }
    // Disconnecting drops what the asker has not read yet: it closes its end first (nothing
    // it could send holds two line ends in a row).
    readUntil(h.pipe, overlapped, "\n\n", kMaxRequest, patience(), h.stop.get());
}

void servePipe(std::shared_ptr<Holder> h) {
    Event connected;
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.get();
    for (;;) {
        DWORD bytes = 0;
        const BOOL started = ConnectNamedPipe(h->pipe, &overlapped);
        bool ready = false;
        if (!started && GetLastError() == ERROR_PIPE_CONNECTED) {
            ready = true;  // it connected before we asked
        } else if (!started && GetLastError() == ERROR_NO_DATA) {
            ready = false;  // it came and went: the instance is free again below
        } else {
            const Io io = finish(h->pipe, overlapped, started, bytes, INFINITE, h->stop.get());
            if (io == Io::kStopped) {
                break;
            }
            ready = io == Io::kDone;
        }
        if (ready) {
            serveAsker(h);
        }
        DisconnectNamedPipe(h->pipe);
        if (WaitForSingleObject(h->stop.get(), 0) == WAIT_OBJECT_0) {
            break;
        }
    }
    CloseHandle(h->pipe);
    h->pipe = INVALID_HANDLE_VALUE;
    SetEvent(h->pipeClosed.get());
}

// Asks the holder of `pipe` to show its window.
Asked askHolder(const std::wstring& pipe, std::chrono::steady_clock::time_point deadline) {
    HANDLE file = INVALID_HANDLE_VALUE;
    for (;;) {
        // Identification only: the holder may see who asks, and act as nobody.
        file = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            break;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return Asked::kGone;  // the holder has no pipe: on its way out (or in)
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (error != ERROR_PIPE_BUSY || left <= 0) {
            return Asked::kSilent;
        }
        // Another start is being served.
        WaitNamedPipeW(pipe.c_str(), static_cast<DWORD>(std::min<long long>(left, 100)));
    }
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(file, &pid) || !processIsThisUser(pid)) {
        CloseHandle(file);
        return Asked::kSilent;  // another user's: it is not asked
    }
    Event ioDone;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioDone.get();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    Io io = writeAll(file, overlapped, kRequest, sizeof kRequest - 1,
                     static_cast<DWORD>(std::max<long long>(left, 0)), nullptr);
    if (io == Io::kDone) {
        io = readUntil(file, overlapped, kAnswer, kMaxRequest, deadline, nullptr);
    }
    CloseHandle(file);
    switch (io) {
        case Io::kDone:
            return Asked::kShown;
        case Io::kBroken:
            return Asked::kGone;
        default:
            return Asked::kSilent;
    }
}

}  // namespace

std::string instanceSocketName(const std::string& key) {
    std::string user = "unknown";
    LPWSTR text = nullptr;
    if (thisUser().sid() != nullptr && ConvertSidToStringSidW(thisUser().sid(), &text)) {
        user.clear();
        for (const wchar_t* c = text; *c != 0; ++c) {
            user += static_cast<char>(*c);  // "S-1-5-21-...": ASCII
        }
        LocalFree(text);
    }
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    // FNV-1a: the key is any text, the names take no backslash and have a length limit.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : key) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, "-%lu-%016" PRIx64, static_cast<unsigned long>(session), hash);
    return "ovisto-" + user + tail;
}

InstanceClaim claimInstance(const std::string& key, std::chrono::milliseconds wait) {
    if (key.empty()) {
        return InstanceClaim::kFirst;
    }
    const std::wstring name = wide(instanceSocketName(key));
    const std::wstring mutexName = L"Local\\" + name;
    const std::wstring pipeName = L"\\\\.\\pipe\\" + name;
    OwnerOnly security;
    return takeOrAsk(
        [&]() -> std::optional<InstanceClaim> {
            HANDLE claim = CreateMutexW(security.get(), FALSE, mutexName.c_str());
            if (claim == nullptr) {
                // Someone else's object of that name in this session: it is not asked.
                return GetLastError() == ERROR_ACCESS_DENIED ? InstanceClaim::kNoAnswer
                                                             : InstanceClaim::kFirst;
            }
            if (GetLastError() == ERROR_ALREADY_EXISTS) {
                CloseHandle(claim);
                return std::nullopt;
            }
            auto h = std::make_shared<Holder>();
            h->claim = claim;
            h->pipe = CreateNamedPipeW(
                pipeName.c_str(),
                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64,
                64, 0, security.get());
            {
                std::lock_guard<std::mutex> lock(holderMutex);
                holder = h;
            }
            {
                std::lock_guard<std::mutex> lock(handlerMutex);
                if (showHandler()) {
                    SetEvent(h->handlerReady.get());
                }
            }
            if (h->pipe != INVALID_HANDLE_VALUE) {
                std::thread(servePipe, h).detach();
            } else {
                // The pipe's name is taken (by another user's process): this viewer holds the
                // claim and runs unfound.
                SetEvent(h->pipeClosed.get());
            }
            return InstanceClaim::kFirst;
        },
        [&pipeName](std::chrono::steady_clock::time_point deadline) {
            return askHolder(pipeName, deadline);
        },
        std::chrono::steady_clock::now() + wait);
}

void onInstanceRequests(std::function<void()> show) {
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        showHandler() = std::move(show);
    }
    std::lock_guard<std::mutex> lock(holderMutex);
    if (holder != nullptr) {
        SetEvent(holder->handlerReady.get());
    }
}

void endInstanceRequests() {
    std::shared_ptr<Holder> h;
    {
        std::lock_guard<std::mutex> lock(holderMutex);
        h = std::exchange(holder, nullptr);
    }
    if (h == nullptr) {
        return;
    }
    h->givenUp = true;
    SetEvent(h->stop.get());
    // The pipe goes before the name: a start that takes the name next makes its own pipe.
    WaitForSingleObject(h->pipeClosed.get(), kPipeCloseMs);
    CloseHandle(h->claim);
}

}  // namespace platform
