// Global hotkeys through org.freedesktop.portal.GlobalShortcuts, over QtDBus.
#include "platform/portal_shortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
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
#include <vector>

#include "platform/app_scope.h"
#include "platform/portal_request.h"
#include "platform/portal_session.h"
#include "platform/shortcut_trigger.h"
#include "platform/window.h"

namespace platform {

namespace {

using portal::XGrabs;

const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRegistryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
// The desktop entry's id; the portal names the program by it.
const QString kAppId = QStringLiteral("io.github.ovisto.Ovisto");
constexpr int kCallTimeoutMs = 10000;
// A failure this soon after the one before leaves the hotkeys to the X grabs for the run.
constexpr qint64 kFailureWindowMs = 60000;
// How long a portal that went away is waited for before the X grabs stand in.
constexpr int kAwayWaitMs = 10000;

DiagnosticLog diagnosticLog = nullptr;

void logText(int threshold, const QString& text) {
    if (diagnosticLog != nullptr) {
        diagnosticLog(threshold, text.toUtf8().constData());
    }
}

struct Description {
    std::string shortcutId;
    std::wstring text;
};
std::map<int, Description> descriptions;

Description describe(int id) {
    const auto found = descriptions.find(id);
    if (found != descriptions.end()) {
        return found->second;
    }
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
    bool operator==(const Wanted&) const = default;
};

bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display != nullptr && *display != '\0') ||
           (type != nullptr && std::string(type) == "wayland");
}

bool isUnknownMethod(const QDBusMessage& reply) {
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface");
}

// The hotkeys of a Wayland session, wherever they are held: by a portal session, or by X key
// grabs while the portal cannot hold them. Nothing waits for the portal: every call and
// request is answered through the event loop, and an attempt (whatever is in flight) is
// dropped as a whole when the portal fails, so nothing of it arrives afterwards.
class PortalClient : public QObject {
    Q_OBJECT

  public:
    PortalClient(QDBusConnection bus, XGrabs grabs)
        : bus_(std::move(bus)),
          grabs_(grabs),
          watcher_(kPortalService, bus_, QDBusServiceWatcher::WatchForOwnerChange) {
        connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                    if (!oldOwner.isEmpty()) {
                        portalGone(true);
                    }
                    if (!newOwner.isEmpty()) {
                        portalThere();
                    }
                });
        away_.setSingleShot(true);
        connect(&away_, &QTimer::timeout, this, [this] {
            useXGrabs(false, QStringLiteral("Global shortcuts: the desktop portal has not come "
                                            "back within %1 s; using X key grabs until it does")
                                 .arg(kAwayWaitMs / 1000));
        });
        renew();
        // First of all: a portal without the registry tells the program by its scope.
        moveToOwnScope(bus_, kAppId, this, [this] {
            moving_ = false;
            begin();
        });
    }

    // False when X grabs hold the hotkeys and refused this one.
    bool set(const Wanted& wanted) {
        wanted_[wanted.id] = wanted;
        const bool grabbed = !standIn_ || grab(wanted);
        if (phase_ != Phase::kXGrabs) {
            queueSync();
        }
        return grabbed;
    }

    bool remove(int id) {
        const auto found = wanted_.find(id);
        if (found == wanted_.end()) {
            return false;
        }
        Window* window = found->second.window;
        wanted_.erase(found);
        if (grabbed_.erase(id) != 0) {
            grabs_.release(window, id);
        }
        if (phase_ != Phase::kXGrabs) {
            queueSync();
        }
        return true;
    }

  private:
    enum class Phase {
        kStarting,  // the registry and the portal's offer asked
        kReady,     // the portal offers global shortcuts: a session holds the set
        kAway,      // the portal went away; its return is waited for
        kXGrabs,    // X key grabs hold the hotkeys
    };

    // Registers the app id where the portal has a registry (before any other call on the
    // connection), then asks whether the portal offers global shortcuts.
    void begin() {
        phase_ = Phase::kStarting;
        QObject* attempt = renew();
        QDBusMessage call = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, kRegistryInterface, QStringLiteral("Register"));
        call << kAppId << QVariantMap();
        callPortal(
            bus_, call, kCallTimeoutMs, attempt,
            [this, attempt](const QDBusMessage&) {
                if (attempt == attempt_) {
                    reached_ = true;
                    probe();
                }
            },
            [this, attempt](PortalFault fault, const QDBusMessage& error) {
                if (attempt != attempt_) {
                    return;
                }
                if (fault != PortalFault::kRefused) {
                    callFailed(fault, error.errorMessage(), kCallTimeoutMs);
                    return;
                }
                reached_ = true;
                // Portals before 1.19 have no registry: they go by the scope.
                if (!isUnknownMethod(error)) {
                    logText(1, QStringLiteral("Portal registry: ") + error.errorMessage());
                }
                probe();
            });
    }

    void probe() {
        QObject* attempt = attempt_;
        QDBusMessage call = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        call << kShortcutsInterface << QStringLiteral("version");
        callPortal(
            bus_, call, kCallTimeoutMs, attempt,
            [this, attempt](const QDBusMessage& reply) {
                if (attempt != attempt_) {
                    return;
                }
                const QList<QVariant> args = reply.arguments();
                if (args.isEmpty() ||
                    qdbus_cast<QDBusVariant>(args.first()).variant().toUInt() < 1) {
                    notOffered();
                    return;
                }
                phase_ = Phase::kReady;
                queueSync();
            },
            [this, attempt](PortalFault fault, const QDBusMessage& error) {
                if (attempt != attempt_) {
                    return;
                }
                if (fault == PortalFault::kRefused) {
                    notOffered();  // no such interface
                } else {
                    callFailed(fault, error.errorMessage(), kCallTimeoutMs);
                }
            });
    }

    void queueSync() {
        if (syncQueued_) {
            return;
        }
        syncQueued_ = true;
        // Registrations come in pairs (both hotkeys, or both released by the dialog): one
        // session change for the pair.
        QTimer::singleShot(0, this, [this] {
            syncQueued_ = false;
            sync();
        });
    }

    // The session is made anew for every change of the set (closing it releases the keys on
    // the desktop's side too).
    void sync() {
        if (phase_ != Phase::kReady) {
            return;
        }
        if (session_ != nullptr && !sessionBound_) {
            dirty_ = true;  // the set is sent again once the bind in flight is answered
            return;
        }
        dirty_ = false;
        if (session_ != nullptr ? bound_ == wanted_ : wanted_.empty()) {
            return;
        }
        closeSession();
        if (!wanted_.empty()) {
            openSession();
        }
    }

    void openSession() {
        QObject* attempt = attempt_;
        binding_ = wanted_;
        std::vector<PortalSession::Shortcut> shortcuts;
        for (const auto& [id, wanted] : binding_) {
            shortcuts.push_back({wanted.shortcutId, wanted.description, wanted.trigger});
        }
        PortalSession::Events events;
        events.bound = [this, attempt](const std::map<QString, QString>& assigned) {
            if (attempt != attempt_) {
                return;
            }
            sessionBound_ = true;
            bound_ = binding_;
            // The portal holds the keys now: X grabs that stood in go.
            releaseGrabs();
            logAnswer(assigned);
            if (dirty_) {
                queueSync();
            }
        };
        events.failed = [this, attempt](PortalFault fault, const QString& why, int timeoutMs) {
            if (attempt == attempt_) {
                callFailed(fault, why, timeoutMs);
            }
        };
        events.closed = [this, attempt] {
            if (attempt == attempt_) {
                failed(QStringLiteral("the desktop closed the session"));
            }
        };
        events.activated = [this, attempt](const QString& shortcutId) {
            if (attempt == attempt_) {
                activated(shortcutId);
            }
        };
        sessionBound_ = false;
        session_ = new PortalSession(bus_, std::move(shortcuts), std::move(events), attempt);
    }

    void activated(const QString& shortcutId) {
        for (const auto& [id, wanted] : wanted_) {
            const auto bound = bound_.find(id);
            if (wanted.shortcutId == shortcutId && bound != bound_.end() &&
                bound->second == wanted) {
                postMessage(wanted.window, kHotkey, static_cast<WParam>(id), 0);
                return;
            }
        }
    }

    void closeSession() {
        if (session_ != nullptr) {
            session_->close();
            session_->deleteLater();
            session_ = nullptr;
        }
        sessionBound_ = false;
        bound_.clear();
    }

    // What the desktop assigned: its own text for each trigger where it gives one.
    void logAnswer(const std::map<QString, QString>& assigned) const {
        QString text = QStringLiteral("Global shortcuts bound by the desktop:");
        for (const auto& [id, wanted] : bound_) {
            const auto found = assigned.find(wanted.shortcutId);
            const QString trigger = found == assigned.end()   ? QStringLiteral("(not assigned)")
                                    : found->second.isEmpty() ? QStringLiteral("(no trigger)")
                                                              : found->second;
            text += QStringLiteral(" %1=%2").arg(wanted.shortcutId, trigger);
        }
        logText(1, text);
    }

    // A new attempt: whatever the previous one still awaits is dropped with it. The session
    // goes without a word to the portal: close it first where the portal should know.
    QObject* renew() {
        if (attempt_ != nullptr) {
            attempt_->deleteLater();
        }
        attempt_ = new QObject(this);
        session_ = nullptr;
        sessionBound_ = false;
        bound_.clear();
        dirty_ = false;
        return attempt_;
    }

    void callFailed(PortalFault fault, const QString& why, int timeoutMs) {
        switch (fault) {
            case PortalFault::kGone:
                portalGone(false);
                break;
            case PortalFault::kUnanswered:
                failed(QStringLiteral("the desktop portal did not answer within %1 s")
                           .arg(timeoutMs / 1000));
                break;
            case PortalFault::kRefused:
                refuse(why);
                break;
        }
    }

    // Whether a failure now is the second within the minute; it counts as the last one.
    bool secondFailure() {
        const bool second = lastFailure_.isValid() && !lastFailure_.hasExpired(kFailureWindowMs);
        lastFailure_.start();
        return second;
    }

    void giveUp(const QString& what) {
        useXGrabs(true, QStringLiteral("Global shortcuts: %1, the second failure within %2 s; "
                                       "using X key grabs")
                            .arg(what)
                            .arg(kFailureWindowMs / 1000));
    }

    // A session closed by the desktop, or a portal that did not answer: bound again once; a
    // second failure within the minute leaves the hotkeys to the X grabs.
    void failed(const QString& what) {
        if (secondFailure()) {
            giveUp(what);
            return;
        }
        logText(0, QStringLiteral("Global shortcuts: %1; binding again").arg(what));
        closeSession();
        renew();
        if (phase_ == Phase::kReady) {
            queueSync();
        } else {
            begin();
        }
    }

    // The portal's name lost its holder (the watcher saw it, or a call found it so); whatever
    // it held for us went with it.
    void portalGone(bool seen) {
        if (moving_ || phase_ == Phase::kAway || phase_ == Phase::kXGrabs) {
            return;
        }
        if (!reached_) {
            // Never there: X grabs, until a portal turns up.
            useXGrabs(false, QStringLiteral("Global shortcuts: the desktop portal does not offer "
                                            "them; using X key grabs"));
            return;
        }
        const QString what = QStringLiteral("the desktop portal went away");
        if (secondFailure()) {
            giveUp(what);
            return;
        }
        logText(0, QStringLiteral("Global shortcuts: %1; binding again once it is back").arg(what));
        QObject* attempt = renew();
        phase_ = Phase::kAway;
        away_.start(kAwayWaitMs);
        if (!seen) {
            // A call's failure told first: a portal back already would bring the watcher no news.
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
            call << kPortalService;
            callPortal(
                bus_, call, kCallTimeoutMs, attempt,
                [this, attempt](const QDBusMessage& reply) {
                    if (attempt == attempt_ && !reply.arguments().isEmpty() &&
                        reply.arguments().first().toBool()) {
                        portalThere();
                    }
                },
                [](PortalFault, const QDBusMessage&) {});
        }
    }

    // The portal's name has a holder again, or for the first time.
    void portalThere() {
        if (moving_) {
            return;
        }
        if (phase_ == Phase::kAway) {
            away_.stop();
            begin();
        } else if (phase_ == Phase::kXGrabs && !final_) {
            logText(0, QStringLiteral("Global shortcuts: the desktop portal is there; binding "
                                      "there"));
            begin();
        }
    }

    void notOffered() {
        useXGrabs(true, QStringLiteral("Global shortcuts: the desktop portal does not offer them; "
                                       "using X key grabs"));
    }

    // The desktop said no: the X grabs take over for the run.
    void refuse(const QString& why) {
        useXGrabs(true, QStringLiteral("Global shortcuts refused by the desktop portal (%1); "
                                       "using X key grabs")
                            .arg(why));
    }

    // X key grabs hold the hotkeys: for the run when `final`, else until a portal binds them.
    void useXGrabs(bool final, const QString& line) {
        closeSession();
        renew();
        away_.stop();
        phase_ = Phase::kXGrabs;
        final_ = final;
        standIn_ = true;
        logText(0, line);
        for (const auto& [id, wanted] : wanted_) {
            if (grabbed_.find(id) == grabbed_.end()) {
                grab(wanted);
            }
        }
    }

    bool grab(const Wanted& wanted) {
        if (grabs_.grab(wanted.window, wanted.id, wanted.modifiers, wanted.virtualKey)) {
            grabbed_[wanted.id] = wanted.window;
            return true;
        }
        grabbed_.erase(wanted.id);
        return false;
    }

    void releaseGrabs() {
        for (const auto& [id, window] : grabbed_) {
            grabs_.release(window, id);
        }
        grabbed_.clear();
        standIn_ = false;
    }

    QDBusConnection bus_;
    XGrabs grabs_;
    QDBusServiceWatcher watcher_;
    QTimer away_;
    std::map<int, Wanted> wanted_;    // what the program asked for
    std::map<int, Wanted> binding_;   // what the session in flight asks for
    std::map<int, Wanted> bound_;     // what the session holds
    std::map<int, Window*> grabbed_;  // the ids X grabs hold for us
    QObject* attempt_ = nullptr;      // owns the calls and the session in flight
    PortalSession* session_ = nullptr;
    bool sessionBound_ = false;
    Phase phase_ = Phase::kStarting;
    bool moving_ = true;    // the scope move is not over: the portal is not asked yet
    bool reached_ = false;  // the portal has answered a call
    bool final_ = false;    // X grabs for the rest of the run
    bool standIn_ = false;  // X grabs hold the hotkeys (also while a portal binds them anew)
    bool dirty_ = false;
    bool syncQueued_ = false;
    QElapsedTimer lastFailure_;
};

enum class Route { kUndecided, kXGrabs, kPortal };
Route route = Route::kUndecided;
PortalClient* client = nullptr;

Route decide(const XGrabs& grabs) {
    if (!waylandSession()) {
        return Route::kXGrabs;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logText(0, QStringLiteral("Global shortcuts: no session bus; using X key grabs"));
        return Route::kXGrabs;
    }
    client = new PortalClient(bus, grabs);
    return Route::kPortal;
}

}  // namespace

void setDiagnosticLog(DiagnosticLog log) {
    diagnosticLog = log;
}

void describeHotKey(int id, const std::string& shortcutId, const std::wstring& description) {
    descriptions[id] = Description{shortcutId, description};
}

namespace portal {

bool inUse(const XGrabs& grabs) {
    if (route == Route::kUndecided) {
        route = decide(grabs);
    }
    return route == Route::kPortal;
}

bool bind(Window* window, int id, unsigned modifiers, unsigned virtualKey) {
    const std::string trigger = shortcutTrigger(modifiers, virtualKey);
    if (client == nullptr || trigger.empty()) {
        release(window, id);
        return false;
    }
    const Description description = describe(id);
    return client->set(
        Wanted{window, id, modifiers, virtualKey, QString::fromStdString(description.shortcutId),
               QString::fromStdWString(description.text), QString::fromStdString(trigger)});
}

bool release(Window* /*window*/, int id) {
    return client != nullptr && client->remove(id);
}

}  // namespace portal

}  // namespace platform

#include "portal_shortcuts_linux.moc"
