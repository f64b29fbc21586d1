/*
 * Runs one global-shortcuts session on the portal as a chain of asynchronous requests. The
 * constructor asks for the session, its answer leads to bind(), and the answer to that reports the
 * assigned triggers. Both steps go through send(), which keeps the one request in flight in
 * request_ and turns a failure into a single failed event. Once over_ is set, by a failure or by
 * either side closing, later answers and signals are dropped without a report.
 */
#include "platform/portal_session.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QVariant>

#include <utility>

// One shortcut as the portal passes them: its id and a dictionary of properties.
struct PortalShortcut {
    QString id;
    // Outgoing entries carry "description" and "preferred_trigger"; the answer's are read for
    // "trigger_description".
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    // The wire form is a structure of string and dictionary; operator>> must read the fields in
    // this same order.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace platform {

namespace {

const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// Calls that wait for nobody's decision.
constexpr int kCreateTimeoutMs = 10000;
// Binding may wait for the user to confirm the shortcuts in a dialog of the desktop's.
constexpr int kBindTimeoutMs = 60000;

// Tokens name the requests and sessions: unique among ours for the run.
QString nextToken() {
    static int tokens = 0;
    return QStringLiteral("ovisto%1").arg(++tokens);
}

// The documentation gives object paths; the 1.16 portal sends the session handle as a string.
QString pathOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

}  // namespace

PortalSession::PortalSession(QDBusConnection bus, std::vector<Shortcut> shortcuts, Events events,
                             QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      shortcuts_(std::move(shortcuts)),
      events_(std::move(events)) {
    // Both types must be registered before bind() puts the list in a message, or QtDBus cannot
    // marshal it.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    bus_.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"),
                 this, SLOT(onActivated(QDBusMessage)));
    // This token names the session only; send() draws another for the request, so the first
    // session gets ovisto1 and its request ovisto2.
    const QString token = nextToken();
    // Listened on before the call: a desktop may close a session as soon as it exists.
    listenClosed(portalObjectPath(bus_.baseService(), QStringLiteral("session"), token));
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), token);
    send(QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface,
                                        QStringLiteral("CreateSession")),
         options, kCreateTimeoutMs, [this](const QVariantMap& results) {
             const QString handle = pathOf(results.value(QStringLiteral("session_handle")));
             // A missing or unreadable handle comes out of pathOf() as an empty string, and
             // without a path nothing can be bound.
             if (handle.isEmpty()) {
                 over_ = true;
                 events_.failed(PortalFault::kRefused, QStringLiteral("no session handle"), 0);
                 return;
             }
             // The portal chose another path than the predicted one: the Closed subscription moves
             // there, and path_ with it, before bind() uses it.
             if (handle != path_) {
                 listenClosed(handle);
             }
             open_ = true;
             bind();
         });
}

PortalSession::~PortalSession() {
    stopListening();
    bus_.disconnect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"),
                    this, SLOT(onActivated(QDBusMessage)));
}

void PortalSession::close() {
    // Sent before over_ is set, since the test reads it, and without waiting for a reply.
    if (open_ && !over_) {
        bus_.call(QDBusMessage::createMethodCall(kPortalService, path_, kSessionInterface,
                                                 QStringLiteral("Close")),
                  QDBus::NoBlock);
    }
    over_ = true;
    stopListening();
    // Deleting the request guarantees that neither of its callbacks runs; deleteLater() keeps this
    // usable from inside one of them.
    if (request_ != nullptr) {
        request_->deleteLater();
        request_ = nullptr;
    }
}

void PortalSession::bind() {
    QList<PortalShortcut> shortcuts;
    for (const Shortcut& shortcut : shortcuts_) {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), shortcut.description);
        properties.insert(QStringLiteral("preferred_trigger"), shortcut.trigger);
        shortcuts.append(PortalShortcut{shortcut.id, properties});
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("BindShortcuts"));
    // The options are left out here because PortalRequest appends them as the last argument.
    call << QVariant::fromValue(QDBusObjectPath(path_)) << QVariant::fromValue(shortcuts)
         << QString();
    send(call, {}, kBindTimeoutMs, [this](const QVariantMap& results) {
        std::map<QString, QString> assigned;
        const QVariant list = results.value(QStringLiteral("shortcuts"));
        // QtDBus leaves a nested array as an undecoded QDBusArgument. If the entry is absent the
        // variant is invalid, and bound is reported with an empty map.
        if (list.metaType() == QMetaType::fromType<QDBusArgument>()) {
            for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(list)) {
                assigned[shortcut.id] =
                    shortcut.properties.value(QStringLiteral("trigger_description")).toString();
            }
        }
        events_.bound(assigned);
    });
}

void PortalSession::send(QDBusMessage call, QVariantMap options, int timeoutMs,
                         std::function<void(const QVariantMap&)> answered) {
    request_ = new PortalRequest(
        bus_, std::move(call), std::move(options), nextToken(), timeoutMs,
        [this, answered = std::move(answered)](unsigned response, const QVariantMap& results) {
            // The lambda running here belongs to the request, so deletion has to be deferred.
            // request_ is cleared first because answered() may call bind(), which stores the next
            // request in it.
            request_->deleteLater();
            request_ = nullptr;
            if (over_) {
                return;
            }
            // Any non-zero code ends the session as refused; the 0 passed as timeoutMs goes with
            // failures that are not time-outs.
            if (response != 0) {
                over_ = true;
                events_.failed(PortalFault::kRefused, QStringLiteral("response %1").arg(response),
                               0);
                return;
            }
            answered(results);
        },
        [this, timeoutMs](PortalFault fault, const QString& why) {
            request_->deleteLater();
            request_ = nullptr;
            if (!over_) {
                over_ = true;
                events_.failed(fault, why, timeoutMs);
            }
        },
        this);
}

void PortalSession::listenClosed(const QString& path) {
    stopListening();
    // Replaced only after stopListening(), which needs the old path to disconnect.
    path_ = path;
    listening_ = bus_.connect(kPortalService, path_, kSessionInterface, QStringLiteral("Closed"),
                              this, SLOT(onClosed(QDBusMessage)));
}

void PortalSession::stopListening() {
    if (listening_) {
        bus_.disconnect(kPortalService, path_, kSessionInterface, QStringLiteral("Closed"), this,
                        SLOT(onClosed(QDBusMessage)));
        listening_ = false;
    }
}

void PortalSession::onClosed(const QDBusMessage& message) {
    if (over_ || message.path() != path_) {
        return;
    }
    // The state is settled before the event goes out, so a close() called from the handler sends
    // nothing to the portal.
    over_ = true;
    open_ = false;
    stopListening();
    if (request_ != nullptr) {
        request_->deleteLater();
        request_ = nullptr;
    }
    events_.closed();
}

void PortalSession::onActivated(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (over_ || !open_ || args.size() < 2 || pathOf(args[0]) != path_) {
        return;  // another program's session, or this one not bound yet
    }
    events_.activated(args[1].toString());
}

}  // namespace platform
