// The program's own systemd user scope, named after its desktop entry.
//
// A portal without the host registry knows a host program by the systemd unit it runs in
// (app-<desktop entry id>-<anything>.scope, as desktops start programs from their entries).
// Started some other way (a terminal, a script), the program asks the user's systemd to put
// it into such a scope of its own before it first talks to the portal.
#pragma once

#include <functional>

class QDBusConnection;
class QObject;
class QString;

namespace platform {

// Whether a cgroup line of /proc/self/cgroup ("0::/user.slice/.../app-<id>-12.scope") names a
// unit of the app id: app-[<launcher>-]<id>-<anything>.scope or app-[<launcher>-]<id>@....service.
// The id holds no '-', so the launcher's name is told from it at the first one.
bool unitBelongsTo(const QString& cgroupLine, const QString& appId);

// Moves the process into app-<appId>-<pid>.scope unless it runs in a unit of the app id
// already, then calls `done`: once systemd's job for the scope has run, or systemd refused,
// is not on the session bus or did not answer within a few seconds (quietly, in all of them).
// Nothing waits for systemd meanwhile; `done` is not called once `context` is gone.
void moveToOwnScope(const QDBusConnection& bus, const QString& appId, QObject* context,
                    std::function<void()> done);

}  // namespace platform
