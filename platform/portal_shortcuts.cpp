// Global hotkeys through org.freedesktop.portal.GlobalShortcuts, over QtDBus.
#include "platform/portal_shortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "platform/app_scope.h"
#include "platform/shortcut_trigger.h"
#include "platform/window.h"

// One shortcut as the portal passes them: its id and a dictionary of properties.
struct PortalShortcut {
    QString id;
    // bindShortcuts() fills in the text and the wanted keys; logAnswer() reads back the desktop's
    // own trigger text.
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    // Mirrors operator<<: the id first, then the properties, inside one structure.
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace platform {

namespace {

using portal::FallBack;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kRegistryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
// The desktop entry's id; the portal names the program by it.
const QString kAppId = QStringLiteral("io.github.ovisto.Ovisto");
// Limits each of the two blocking probes, so an unresponsive portal can hold the first inUse() for
// up to 20 s across both.
constexpr int kProbeTimeoutMs = 10000;

// Null until setDiagnosticLog() is called; messages logged before that are dropped.
DiagnosticLog diagnosticLog = nullptr;

void logText(int threshold, const QString& text) {
    if (diagnosticLog != nullptr) {
        // The UTF-8 text is a temporary that lives only until the callback returns, so a log that
        // keeps it must copy it.
        diagnosticLog(threshold, text.toUtf8().constData());
    }
}

struct Description {
    std::string shortcutId;
    std::wstring text;
};
// Keyed by hotkey id and read when a hotkey is bound; a later change reaches the desktop only with
// the next bind() of that id.
std::map<int, Description> descriptions;

Description describe(int id) {
    const auto found = descriptions.find(id);
    if (found != descriptions.end()) {
        return found->second;
    }
    // Without a description, id 3 becomes "hotkey-3" with the text "Ovisto 3".
    return {"hotkey-" + std::to_string(id), L"Ovisto " + std::to_wstring(id)};
}

struct Wanted {
    Window* window = nullptr;
    int id = 0;
    unsigned modifiers = 0;
    unsigned virtualKey = 0;
    QString shortcutId;
    QString description;
    QString trigger;
    // Compares every field, so a changed window or description counts as a different hotkey just
    // as changed keys do, and leads to a new session.
    bool operator==(const Wanted&) const = default;
};

bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // Either variable is enough; an empty WAYLAND_DISPLAY counts as unset.
    return (display != nullptr && *display != '\0') ||
           (type != nullptr && std::string(type) == "wayland");
}

// The request and session objects the portal makes for us are named after our unique bus
// name without its ':' and with '_' for '.'.
QString senderPart(const QDBusConnection& bus) {
    QString name = bus.baseService();
    if (name.startsWith(QLatin1Char(':'))) {
        name.remove(0, 1);
    }
    return name.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// The documentation gives object paths; the 1.16 portal sends the session handle as a string.
QString pathOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    // A missing value gives an empty string, which the callers treat as no session or no match.
    return value.toString();
}

// Keeps one portal session in step with the hotkeys in wanted_. set() and remove() only edit that
// map and queue a sync(), which closes the old session and builds a new one in two requests,
// CreateSession and then BindShortcuts, with step_ telling which is in flight. A refusal is final:
// the wanted hotkeys go to fallBack_ and no further session is made.
class PortalClient : public QObject {
    Q_OBJECT

  public:
    // sender_ is computed from the member bus_, as the parameter has been moved from by then; this
    // relies on bus_ being declared before sender_.
    PortalClient(QDBusConnection bus, FallBack fallBack)
        : bus_(std::move(bus)), fallBack_(fallBack), sender_(senderPart(bus_)) {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        // One subscription serves every session this client opens; onActivated() filters by
        // session path.
        bus_.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"),
                     this, SLOT(onActivated(QDBusMessage)));
    }

    bool refused() const { return refused_; }

    void set(const Wanted& wanted) {
        // An id already present is replaced. Setting an identical hotkey again still queues a
        // sync, which then finds nothing to change.
        wanted_[wanted.id] = wanted;
        queueSync();
    }

    bool remove(int id) {
        if (wanted_.erase(id) == 0) {
            return false;
        }
        queueSync();
        return true;
    }

  private slots:
    void onActivated(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        if (args.size() < 2 || !sessionOpen_ || pathOf(args[0]) != sessionPath_) {
            return;  // another program's session, or one of ours already closed
        }
        const QString shortcutId = args[1].toString();
        for (const auto& [id, wanted] : wanted_) {
            // The session may still hold an older version of this hotkey. If id 1 was given new
            // keys and the new bind is not answered yet, bound_ differs from wanted_ and a press
            // of the old keys is ignored.
            const auto bound = bound_.find(id);
            if (wanted.shortcutId == shortcutId && bound != bound_.end() &&
                bound->second == wanted) {
                // Posted rather than handled here, so the window gets it from its message queue
                // like any other hotkey message.
                postMessage(wanted.window, kHotkey, static_cast<WParam>(id), 0);
                return;
            }
        }
    }

    void onResponse(const QDBusMessage& message) {
        // Between requests requestPath_ is empty, which no signal's path equals, so stray
        // Responses stop here.
        if (message.path() != requestPath_) {
            return;
        }
        bus_.disconnect(kPortalService, requestPath_, kRequestInterface, QStringLiteral("Response"),
                        this, SLOT(onResponse(QDBusMessage)));
        requestPath_.clear();
        const QList<QVariant> args = message.arguments();
        // A Response without arguments is read as code 2 and so ends as a refusal.
        const unsigned code = args.isEmpty() ? 2 : args[0].toUInt();
        const QVariantMap results =
            args.size() < 2 ? QVariantMap() : qdbus_cast<QVariantMap>(args[1]);
        if (code != 0) {
            refuse(QStringLiteral("response %1").arg(code));
            return;
        }
        if (step_ == Step::kCreating) {
            sessionPath_ = pathOf(results.value(QStringLiteral("session_handle")));
            if (sessionPath_.isEmpty()) {
                refuse(QStringLiteral("no session handle"));
                return;
            }
            // Marked open before the bind, so that a refused bind makes refuse() close this
            // session on the portal.
            sessionOpen_ = true;
            bindShortcuts();
        } else if (step_ == Step::kBinding) {
            // Takes the set that was sent, not wanted_, which may have changed while the desktop
            // was asking the user.
            bound_ = binding_;
            step_ = Step::kIdle;
            logAnswer(results);
            // A change made during kCreating is already in this bind, so the sync then finds both
            // sets equal and stops; one made during kBinding leads to a new session.
            if (dirty_) {
                queueSync();
            }
        }
    }

    void onCallError(const QDBusError& error) {
        // After a refusal step_ is kIdle, so a late error for the same request does not hand the
        // hotkeys over twice.
        if (step_ != Step::kIdle) {
            refuse(error.message());
        }
    }

  private:
    // Moves from kIdle to kCreating, kBinding and back to kIdle; refuse() returns to kIdle from
    // either request.
    enum class Step { kIdle, kCreating, kBinding };

    void queueSync() {
        if (syncQueued_) {
            return;
        }
        syncQueued_ = true;
        // Registrations come in pairs (both hotkeys, or both released by the dialog): one
        // session change for the pair.
        QTimer::singleShot(0, this, [this] {
            // Cleared before sync() runs, so a change made from then on can queue another.
            syncQueued_ = false;
            sync();
        });
    }

    void sync() {
        // The fallback owns the hotkeys after a refusal.
        if (refused_) {
            return;
        }
        if (step_ != Step::kIdle) {
            dirty_ = true;  // the set is sent again once the request in flight is answered
            return;
        }
        dirty_ = false;
        // With a session open, the sets are compared; without one, there is work only if something
        // is wanted. Removing a hotkey and setting the same one again before the timer fires
        // therefore leaves the session untouched.
        if (sessionOpen_ ? bound_ == wanted_ : wanted_.empty()) {
            return;
        }
        // A session is never edited, only replaced as a whole; when the last hotkey is gone,
        // closing it is all that is done.
        closeSession();
        if (!wanted_.empty()) {
            createSession();
        }
    }

    // Every request gets its own token; its Response is watched for before it is sent.
    QString nextToken() { return QStringLiteral("ovisto%1").arg(++tokens_); }

    void expectResponse(const QString& token) {
        // The path is predicted from our bus name and the token, such as .../request/1_42/ovisto1.
        // Subscribing after the call could lose a Response sent at once.
        requestPath_ =
            kPortalPath + QStringLiteral("/request/") + sender_ + QLatin1Char('/') + token;
        bus_.connect(kPortalService, requestPath_, kRequestInterface, QStringLiteral("Response"),
                     this, SLOT(onResponse(QDBusMessage)));
    }

    void send(QDBusMessage message) {
        // No slot is given for the reply, since the outcome arrives as the Response signal; only
        // errors of the call itself come back, to onCallError().
        bus_.callWithCallback(message, this, nullptr, SLOT(onCallError(QDBusError)));
    }

    void createSession() {
        const QString token = nextToken();
        expectResponse(token);
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        // Uses the number nextToken() has just drawn, so request and session share a token. They
        // do not clash, because their paths differ in the "request" and "session" part.
        options.insert(QStringLiteral("session_handle_token"),
                       QStringLiteral("ovisto%1").arg(tokens_));
        QDBusMessage message = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("CreateSession"));
        message << options;
        step_ = Step::kCreating;
        send(message);
    }

    void bindShortcuts() {
        // A snapshot: wanted_ may change before the answer comes, and onResponse() must record
        // exactly what was sent.
        binding_ = wanted_;
        QList<PortalShortcut> shortcuts;
        for (const auto& [id, wanted] : binding_) {
            QVariantMap properties;
            properties.insert(QStringLiteral("description"), wanted.description);
            properties.insert(QStringLiteral("preferred_trigger"), wanted.trigger);
            shortcuts.append(PortalShortcut{wanted.shortcutId, properties});
        }
        const QString token = nextToken();
        expectResponse(token);
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        QDBusMessage message = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("BindShortcuts"));
        message << QVariant::fromValue(QDBusObjectPath(sessionPath_))
                << QVariant::fromValue(shortcuts) << QString() << options;
        step_ = Step::kBinding;
        send(message);
    }

    void closeSession() {
        if (sessionOpen_) {
            // Sent without waiting for a reply, so a replacement session can be asked for at once.
            bus_.call(QDBusMessage::createMethodCall(kPortalService, sessionPath_,
                                                     kSessionInterface, QStringLiteral("Close")),
                      QDBus::NoBlock);
        }
        // From here activations of the old session fail the check in onActivated(), even if they
        // were already on their way.
        sessionOpen_ = false;
        sessionPath_.clear();
        bound_.clear();
    }

    // What the desktop assigned: its own text for each trigger where it gives one.
    void logAnswer(const QVariantMap& results) {
        std::map<QString, QString> assigned;
        const QVariant list = results.value(QStringLiteral("shortcuts"));
        // When the answer lists no shortcuts the map stays empty, and each hotkey is logged as not
        // assigned.
        if (list.metaType() == QMetaType::fromType<QDBusArgument>()) {
            for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(list)) {
                assigned[shortcut.id] =
                    shortcut.properties.value(QStringLiteral("trigger_description")).toString();
            }
        }
        QString text = QStringLiteral("Global shortcuts bound by the desktop:");
        // Goes through what was asked for, not what came back, so a shortcut the desktop left out
        // shows up as well.
        for (const auto& [id, wanted] : bound_) {
            const auto found = assigned.find(wanted.shortcutId);
            const QString trigger = found == assigned.end()   ? QStringLiteral("(not assigned)")
                                    : found->second.isEmpty() ? QStringLiteral("(no trigger)")
                                                              : found->second;
            // Passing both texts to one arg() call keeps a "%" sequence inside the first from
            // being taken for a placeholder.
            text += QStringLiteral(" %1=%2").arg(wanted.shortcutId, trigger);
        }
        logText(1, text);
    }

    // The desktop said no (or the call failed): the X grabs take over, now and from here on.
    void refuse(const QString& why) {
        // Still set when the call itself failed; after a Response, onResponse() has already
        // cleared it.
        if (!requestPath_.isEmpty()) {
            bus_.disconnect(kPortalService, requestPath_, kRequestInterface,
                            QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
            requestPath_.clear();
        }
        closeSession();
        step_ = Step::kIdle;
        // Set before the handover, so inUse() already answers false to anything fallBack_ calls.
        refused_ = true;
        logText(0, QStringLiteral("Global shortcuts refused by the desktop portal (%1); using X "
                                  "key grabs")
                       .arg(why));
        // Taken out of the member first, so that a set() or remove() made from within fallBack_
        // cannot disturb the loop.
        const std::map<int, Wanted> handOver = std::move(wanted_);
        // A moved-from map is valid but its content is unspecified, hence the explicit clear.
        wanted_.clear();
        for (const auto& [id, wanted] : handOver) {
            fallBack_(wanted.window, wanted.id, wanted.modifiers, wanted.virtualKey);
        }
    }

    QDBusConnection bus_;
    FallBack fallBack_;
    QString sender_;
    std::map<int, Wanted> wanted_;   // what the program asked for
    std::map<int, Wanted> binding_;  // what the bind in flight asks for
    std::map<int, Wanted> bound_;    // what the open session holds
    QString sessionPath_;
    // Empty when no Response is awaited.
    QString requestPath_;
    bool sessionOpen_ = false;
    Step step_ = Step::kIdle;
    // Set when a sync() came while a request was in flight.
    bool dirty_ = false;
    bool syncQueued_ = false;
    bool refused_ = false;
    int tokens_ = 0;
};

enum class Route { kUndecided, kXGrabs, kPortal };
// Decided once, by the first inUse(). A later refusal does not change it but is kept in the
// client.
Route route = Route::kUndecided;
// Set by decide() when the portal is chosen; it stays null on the X route, which bind() and
// release() check for.
PortalClient* client = nullptr;

bool isUnknownMethod(const QDBusMessage& reply) {
    // Either name means that the portal has no registry, which is normal for older ones and not
    // worth logging.
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface");
}

// Newer portals learn a host program's id from the program itself, before any other call on
// the connection; older ones have no registry and take it from the systemd scope.
void registerAppId(QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kRegistryInterface, QStringLiteral("Register"));
    call << kAppId << QVariantMap();
    // Blocks so that the registration is finished before portalOffersShortcuts() makes its call. A
    // failure is at most logged and does not rule the portal out.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kProbeTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage && !isUnknownMethod(reply)) {
        logText(1, QStringLiteral("Portal registry: ") + reply.errorMessage());
    }
}

bool portalOffersShortcuts(QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << kShortcutsInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kProbeTimeoutMs);
    // Properties.Get wraps the value in a variant, which has to be unwrapped first. An error
    // reply, an empty one, or a version that does not convert to a number all count as not
    // offered.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt() >= 1;
}

Route decide(FallBack fallBack) {
    if (!waylandSession()) {
        return Route::kXGrabs;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logText(0, QStringLiteral("Global shortcuts: no session bus; using X key grabs"));
        return Route::kXGrabs;
    }
    // The scope comes before the first call to the portal, because portals without a registry take
    // the program's id from it.
    moveToOwnScope(bus, kAppId);
    registerAppId(bus);
    if (!portalOffersShortcuts(bus)) {
        logText(0, QStringLiteral("Global shortcuts: the desktop portal does not offer them; "
                                  "using X key grabs"));
        return Route::kXGrabs;
    }
    // Created only after every check has passed, so a non-null client means that the portal was
    // chosen.
    client = new PortalClient(bus, fallBack);
    return Route::kPortal;
}

}  // namespace

void setDiagnosticLog(DiagnosticLog log) {
    diagnosticLog = log;
}

void describeHotKey(int id, const std::string& shortcutId, const std::wstring& description) {
    // Replaces an earlier description of the id. It has to come before portal::bind(), which
    // copies the texts into the request.
    descriptions[id] = Description{shortcutId, description};
}

namespace portal {

bool inUse(FallBack fallBack) {
    // The first call may block while the portal is probed; later ones reuse the decision and
    // ignore their fallBack.
    if (route == Route::kUndecided) {
        route = decide(fallBack);
    }
    return route == Route::kPortal && !client->refused();
}

bool bind(Window* window, int id, unsigned modifiers, unsigned virtualKey) {
    const std::string trigger = shortcutTrigger(modifiers, virtualKey);
    if (client == nullptr || trigger.empty()) {
        // An earlier hotkey under this id is dropped too, so its old keys do not stay live after
        // the failed bind.
        release(window, id);
        return false;
    }
    const Description description = describe(id);
    client->set(Wanted{window, id, modifiers, virtualKey,
                       QString::fromStdString(description.shortcutId),
                       QString::fromStdWString(description.text), QString::fromStdString(trigger)});
    // True means queued, not granted: the desktop answers later, and a refusal reaches the caller
    // through fallBack_.
    return true;
}

bool release(Window* /*window*/, int id) {
    // Hotkeys are kept by id alone, whatever the window. The result is false when nothing was held
    // under the id.
    return client != nullptr && client->remove(id);
}

}  // namespace portal

}  // namespace platform

#include "portal_shortcuts.moc"
