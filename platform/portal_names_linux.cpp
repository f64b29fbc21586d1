/*
 * Builds the object paths the portal uses for a caller's requests and sessions, and sorts the
 * bus's error names into three outcomes for a call.
 */
#include "platform/portal_names.h"

#include <initializer_list>

namespace platform {

namespace {

// A "no reply" this much before the time-out is the holder leaving, not the time-out.
constexpr qint64 kTimeoutSlackMs = 500;

bool oneOf(const QString& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names) {
        if (name == QLatin1String(candidate)) {
            return true;
        }
    }
    return false;
}

}  // namespace

QString portalObjectPath(const QString& uniqueName, const QString& kind, const QString& token) {
    // For example, ":1.42", "request" and "ovisto1" give
    // /org/freedesktop/portal/desktop/request/1_42/ovisto1.
    QString name = uniqueName;
    if (name.startsWith(QLatin1Char(':'))) {
        name.remove(0, 1);
    }
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QLatin1Char('/') + kind + QLatin1Char('/') + name + QLatin1Char('/') +
           token;
}

PortalFault faultOf(const QString& errorName, qint64 elapsedMs, int timeoutMs) {
    if (oneOf(errorName, {"org.freedesktop.DBus.Error.ServiceUnknown",
                          "org.freedesktop.DBus.Error.NameHasNoOwner",
                          "org.freedesktop.DBus.Error.Disconnected"})) {
        return PortalFault::kGone;
    }
    if (oneOf(errorName,
              {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
               "org.freedesktop.DBus.Error.TimedOut"})) {
        // With a 10000 ms time-out, a "no reply" after 9400 ms is kGone (9900 < 10000), while one
        // after 9500 ms is kUnanswered (10000 is not below 10000).
        return elapsedMs + kTimeoutSlackMs < timeoutMs ? PortalFault::kGone
                                                       : PortalFault::kUnanswered;
    }
    // A name in neither list, an empty one included, counts as a refusal.
    return PortalFault::kRefused;
}

}  // namespace platform
