// The program's own systemd user scope, named after its desktop entry.
//
// A portal without the host registry knows a host program by the systemd unit it runs in
// (app-<desktop entry id>-<anything>.scope, as desktops start programs from their entries).
// Started some other way (a terminal, a script), the program asks the user's systemd to put
// it into such a scope of its own before it first talks to the portal.
#pragma once

class QDBusConnection;
class QString;

namespace platform {

// Whether a cgroup line of /proc/self/cgroup ("0::/user.slice/.../app-<id>-12.scope") names a
// unit of the app id: app-[<launcher>-]<id>-<anything>.scope or app-[<launcher>-]<id>@....service.
// The id holds no '-', so the launcher's name is told from it at the first one.
bool unitBelongsTo(const QString& cgroupLine, const QString& appId);

// Moves the process into app-<appId>-<pid>.scope unless it runs in a unit of the app id
// already. Quietly nothing where the session bus has no systemd.
void moveToOwnScope(QDBusConnection& bus, const QString& appId);

}  // namespace platform
