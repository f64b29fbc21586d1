// One viewer per settings file. The first start holds a Unix socket in the abstract namespace
// named after the file: nothing is written on disk, so copies on a shared folder or on other
// machines never meet, and the name goes with the process however it ends. A later start
// with the same file asks the holder to show its window and ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

enum class InstanceClaim {
    kFirst,     // nobody held the name: this process does now (or none was to be had)
    kAnswered,  // the viewer holding it has shown its window
    kNoAnswer,  // the holder did not answer in time (hung, stopped) or is not this user's
};

// Claims `key` for this process, or asks the process that holds it to show its window and
// waits at most `wait` for its answer. Needs no application; an empty key claims nothing.
// Once a process: the claim lasts until endInstanceRequests or the end of the process.
InstanceClaim claimInstance(const std::string& key, std::chrono::milliseconds wait);

// From now on each later start's request calls `show` on the UI thread and is answered when
// it has returned; the ones that came since the claim are served too. Call once the
// application exists.
void onInstanceRequests(std::function<void()> show);

// Gives the name up: later starts no longer find this process and start by themselves.
// Requests not answered yet are dropped (their starts try the name again).
void endInstanceRequests();

// The socket's abstract name for `key`, without its leading NUL: this user's id and the key,
// so that another user's viewer of the same file is never asked.
std::string instanceSocketName(const std::string& key);

}  // namespace platform
