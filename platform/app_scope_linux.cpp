/*
 * Moves the process into its own systemd user scope without blocking the event loop, and calls
 * back when the attempt is over. moveToOwnScope creates a ScopeMove, which subscribes to
 * JobRemoved, sends StartTransientUnit asynchronously and then lets the reply, the signal or a
 * polling timer lead to finish(). finish() runs the callback once and schedules the object's
 * deletion. The steps after start() are driven by events, so the calling thread must run an event
 * loop.
 */
#include "platform/app_scope.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <utility>

// A unit property as systemd's StartTransientUnit takes them: name and value.
struct UnitProperty {
    QString name;
    QDBusVariant value;
};
// Needed for QVariant::fromValue on the lists built in ScopeMove::start.
Q_DECLARE_METATYPE(UnitProperty)

// Properties of an auxiliary unit started alongside; none are.
struct AuxiliaryUnit {
    QString name;
    QList<UnitProperty> properties;
};
Q_DECLARE_METATYPE(AuxiliaryUnit)

QDBusArgument& operator<<(QDBusArgument& argument, const UnitProperty& property) {
    // Written as one (sv) structure, the element type that the call's property array expects.
    argument.beginStructure();
    argument << property.name << property.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, UnitProperty& property) {
    argument.beginStructure();
    argument >> property.name >> property.value;
    argument.endStructure();
    return argument;
}

// Marshals as (sa(sv)). The list sent is empty, yet its element type must still be known to give
// the argument its signature.
QDBusArgument& operator<<(QDBusArgument& argument, const AuxiliaryUnit& unit) {
    argument.beginStructure();
    argument << unit.name << unit.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AuxiliaryUnit& unit) {
    argument.beginStructure();
    argument >> unit.name >> unit.properties;
    argument.endStructure();
    return argument;
}

namespace platform {

namespace {

// Shared by the connect and disconnect of JobRemoved, which must name the same service, path and
// interface for the subscription to be removed.
const QString kSystemdService = QStringLiteral("org.freedesktop.systemd1");
const QString kSystemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
// Bounds the asynchronous call: on expiry the watcher finishes with an error message, so finish()
// is still reached.
constexpr int kSystemdTimeoutMs = 5000;
// The scope's job runs soon after the call returns; the portal must not see the old unit, but
// nor is it kept waiting by a job that never reports.
constexpr int kJobWaitMs = 1000;
// Within kJobWaitMs this allows about 50 looks at the cgroup (1000 / 20).
constexpr int kMoveCheckMs = 20;

// The id must be followed by '-', '@' or exactly ".service": for "ed", "ed-7.scope" passes and
// "ed2-7.scope" does not.
bool namesApp(const QString& rest, const QString& appId) {
    return (rest.startsWith(appId + QLatin1Char('-')) && rest.endsWith(QLatin1String(".scope"))) ||
           (rest.startsWith(appId + QLatin1Char('@')) &&
            rest.endsWith(QLatin1String(".service"))) ||
           rest == appId + QLatin1String(".service");
}

// One matching line is enough, as the file may list several hierarchies; the empty piece after the
// last newline fails the "app-" test.
bool inOwnUnit(const QString& appId) {
    QFile cgroup(QStringLiteral("/proc/self/cgroup"));
    if (!cgroup.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : cgroup.readAll().split('\n')) {
        if (unitBelongsTo(QString::fromUtf8(line), appId)) {
            return true;
        }
    }
    return false;
}

// Has to run before the message is sent; repeating it for a later move does no harm.
void registerUnitTypes() {
    qDBusRegisterMetaType<UnitProperty>();
    qDBusRegisterMetaType<QList<UnitProperty>>();
    qDBusRegisterMetaType<AuxiliaryUnit>();
    qDBusRegisterMetaType<QList<AuxiliaryUnit>>();
    qDBusRegisterMetaType<QList<unsigned>>();
}

// One move: StartTransientUnit, then its job's JobRemoved signal, or the cgroup naming the
// scope, whichever comes first.
class ScopeMove : public QObject {
    Q_OBJECT

  public:
    // The parent is the caller's context: destroying it destroys this object with its timer and
    // watcher, and so the callback is never made.
    ScopeMove(QDBusConnection bus, QString appId, std::function<void()> done, QObject* parent)
        : QObject(parent), bus_(std::move(bus)), appId_(std::move(appId)), done_(std::move(done)) {
        check_.setInterval(kMoveCheckMs);
        connect(&check_, &QTimer::timeout, this, [this] {
            // Covers a JobRemoved that does not come: the cgroup shows the move itself, and the
            // time limit ends the wait even if the move has not happened.
            if (inOwnUnit(appId_) || waited_.hasExpired(kJobWaitMs)) {
                finish();
            }
        });
    }

    void start() {
        if (inOwnUnit(appId_)) {
            // Deferred to the event loop, so that the callback does not run before moveToOwnScope
            // has returned.
            QTimer::singleShot(0, this, [this] { finish(); });
            return;
        }
        registerUnitTypes();
        // Listened for before the call: the job may end before its reply is read.
        listening_ =
            bus_.connect(kSystemdService, kSystemdPath, kManagerInterface,
                         QStringLiteral("JobRemoved"), this, SLOT(onJobRemoved(QDBusMessage)));
        // Unsigned because systemd takes PIDs as an array of 32-bit unsigned numbers (au); a
        // signed int would give another signature.
        const auto pid = static_cast<unsigned>(::getpid());
        const QList<UnitProperty> properties = {
            {QStringLiteral("PIDs"), QDBusVariant(QVariant::fromValue(QList<unsigned>{pid}))},
            {QStringLiteral("Description"), QDBusVariant(QStringLiteral("Ovisto"))},
        };
        QDBusMessage call = QDBusMessage::createMethodCall(
            kSystemdService, kSystemdPath, kManagerInterface, QStringLiteral("StartTransientUnit"));
        // For the id "ed" and process 1234 this is "app-ed-1234.scope", which unitBelongsTo
        // recognises later.
        call << QStringLiteral("app-%1-%2.scope").arg(appId_).arg(pid) << QStringLiteral("fail")
             << QVariant::fromValue(properties) << QVariant::fromValue(QList<AuxiliaryUnit>());
        // Not auto-started: a session bus without systemd has nothing to start.
        call.setAutoStartService(false);
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kSystemdTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            // Refusal, no systemd on the bus and timeout all come as a message of another type;
            // the callback is due in these cases too.
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                finish();
                return;
            }
            // From here onJobRemoved compares with this path. A signal handled earlier left its
            // path in removed_, so both orders of reply and signal end the move.
            job_ = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
            if (removed_.contains(job_) || inOwnUnit(appId_)) {
                finish();
                return;
            }
            // Started before the timer, whose handler measures the limit from here; time spent
            // waiting for the reply does not count.
            waited_.start();
            check_.start();
        });
    }

  private slots:
    // JobRemoved(u id, o job, s unit, s result)
    void onJobRemoved(const QDBusMessage& message) {
        // The signal may concern other units' jobs, so the job path decides; only argument 1 is
        // read, hence the minimum of two.
        const QList<QVariant> args = message.arguments();
        if (args.size() < 2) {
            return;
        }
        const QString job = qdbus_cast<QDBusObjectPath>(args[1]).path();
        if (job_.isEmpty()) {
            removed_.append(job);  // before the reply named ours
        } else if (job == job_) {
            finish();
        }
    }

  private:
    // Reply, signal and timer can each get here, and events may still arrive before the deferred
    // deletion; the flag keeps the callback to one call. The callback comes last, when the timer
    // and subscription are already stopped.
    void finish() {
        if (finished_) {
            return;
        }
        finished_ = true;
        check_.stop();
        if (listening_) {
            bus_.disconnect(kSystemdService, kSystemdPath, kManagerInterface,
                            QStringLiteral("JobRemoved"), this, SLOT(onJobRemoved(QDBusMessage)));
        }
        deleteLater();
        done_();
    }

    QDBusConnection bus_;
    QString appId_;
    // Called without a check, so it must hold a callable.
    std::function<void()> done_;
    bool listening_ = false;
    bool finished_ = false;
    // Empty until the reply has been read, which tells onJobRemoved to store paths rather than
    // compare them.
    QString job_;
    QStringList removed_;
    QTimer check_;
    QElapsedTimer waited_;
};

}  // namespace

bool unitBelongsTo(const QString& cgroupLine, const QString& appId) {
    // "0::/user.slice/app-ed-12.scope" gives "app-ed-12.scope"; trimming drops surrounding white
    // space that would spoil the suffix tests.
    const QString unit = cgroupLine.section(QLatin1Char('/'), -1).trimmed();
    if (!unit.startsWith(QLatin1String("app-"))) {
        return false;
    }
    const QString rest = unit.mid(4);
    if (namesApp(rest, appId)) {
        return true;
    }
    // app-<launcher>-<id>-...: the launcher's name is one word.
    const int dash = rest.indexOf(QLatin1Char('-'));
    // "app-kde-ed-12.scope" fails the first test as "kde-ed-12.scope" and passes here as
    // "ed-12.scope".
    return dash > 0 && namesApp(rest.mid(dash + 1), appId);
}

void moveToOwnScope(const QDBusConnection& bus, const QString& appId, QObject* context,
                    std::function<void()> done) {
    // No owner is kept here: the object goes with its context or through finish(). As its parent,
    // the context must live in the calling thread.
    auto* move = new ScopeMove(bus, appId, std::move(done), context);
    move->start();
}

}  // namespace platform

#include "app_scope_linux.moc"
