// How calls to the desktop portal are read: where the portal puts the objects it makes for
// the caller, and what an error answer means for the hotkeys.
#include <gtest/gtest.h>

#include <QString>

#include "platform/portal_names.h"

namespace {

using platform::PortalFault;

// The unique name loses its leading colon and has its dots turned into underscores, as D-Bus
// object paths allow neither character: ":1.42" becomes "1_42". The name with two dots shows that
// replacing just the first is not enough. The kind goes before the name and the token after it,
// both unchanged.
TEST(PortalNamesTest, ObjectPathsFollowTheUniqueNameAndToken) {
    struct Case {
        const char* uniqueName;
        const char* kind;
        const char* token;
        const char* path;
    } cases[] = {
        {":1.42", "request", "ovisto3", "/org/freedesktop/portal/desktop/request/1_42/ovisto3"},
        {":1.42", "session", "ovisto1", "/org/freedesktop/portal/desktop/session/1_42/ovisto1"},
        {":12.345.6", "request", "t", "/org/freedesktop/portal/desktop/request/12_345_6/t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            platform::portalObjectPath(QString::fromLatin1(c.uniqueName),
                                       QString::fromLatin1(c.kind), QString::fromLatin1(c.token)),
            QString::fromLatin1(c.path))
            << c.uniqueName << " " << c.kind;
    }
}

// The error's name decides first: a missing owner or a lost connection means gone even at 9999 ms,
// and a name such as InvalidArgs is a refusal even at 10000 ms. For NoReply the elapsed time
// decides, since the bus gives the same error for a holder that left and for one that stayed
// silent.
TEST(PortalNamesTest, ErrorAnswersTellAGonePortalFromASilentOneAndARefusal) {
    // In milliseconds, like elapsedMs. NoReply at 9000 is still kGone and at 9600 is kUnanswered,
    // so the dividing point lies somewhat below the full time-out; changing this value means
    // choosing those rows again.
    constexpr int kTimeout = 10000;
    struct Case {
        const char* error;
        qint64 elapsedMs;
        PortalFault fault;
    } cases[] = {
        {"org.freedesktop.DBus.Error.ServiceUnknown", 3, PortalFault::kGone},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", 3, PortalFault::kGone},
        {"org.freedesktop.DBus.Error.Disconnected", 9999, PortalFault::kGone},
        // The bus's "no reply" for a holder that left the bus, long before the time-out.
        {"org.freedesktop.DBus.Error.NoReply", 200, PortalFault::kGone},
        {"org.freedesktop.DBus.Error.NoReply", 9000, PortalFault::kGone},
        {"org.freedesktop.DBus.Error.NoReply", 9600, PortalFault::kUnanswered},
        {"org.freedesktop.DBus.Error.NoReply", 10000, PortalFault::kUnanswered},
        {"org.freedesktop.DBus.Error.Timeout", 10050, PortalFault::kUnanswered},
        {"org.freedesktop.DBus.Error.TimedOut", 10000, PortalFault::kUnanswered},
        {"org.freedesktop.DBus.Error.AccessDenied", 5, PortalFault::kRefused},
        {"org.freedesktop.DBus.Error.UnknownMethod", 5, PortalFault::kRefused},
        {"org.freedesktop.DBus.Error.InvalidArgs", 10000, PortalFault::kRefused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::faultOf(QString::fromLatin1(c.error), c.elapsedMs, kTimeout), c.fault)
            << c.error << " after " << c.elapsedMs << " ms";
    }
}

}  // namespace
