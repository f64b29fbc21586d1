// The desktop portal's names on the session bus: where it lives, where it puts the objects it
// makes for a caller, and what the error names of an answer mean for a call to it.
#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Where the portal puts the object (a request, a session) it makes for the caller whose
// unique bus name is `uniqueName` under `token`: /org/freedesktop/portal/desktop/<kind>/,
// the name without its ':' and with '_' for '.', '/', the token.
QString portalObjectPath(const QString& uniqueName, const QString& kind, const QString& token);

// How a call to the portal ended without the answer it was sent for.
enum class PortalFault {
    kUnanswered,  // nothing came within the time-out
    kGone,        // nobody holds the portal's name, or its holder left the bus meanwhile
    kRefused,     // answered with an error
};

// What an error answer named `errorName` means for a call that had waited `elapsedMs` of its
// `timeoutMs`. The bus reports a holder that left the bus before replying as "no reply" too,
// well before the time-out.
PortalFault faultOf(const QString& errorName, qint64 elapsedMs, int timeoutMs);

}  // namespace platform
