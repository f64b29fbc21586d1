/*
 * Puts the process into a systemd user scope named after the app id, holding the caller until that
 * is done or given up. moveToOwnScope asks inOwnUnit first, sends StartTransientUnit only if the
 * cgroup does not name a matching unit, then polls inOwnUnit again. The structs and stream
 * operators serve only to marshal that call's arguments. A failure is not reported to the caller.
 */
#include "platform/app_scope.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

// A unit property as systemd's StartTransientUnit takes them: name and value.
struct UnitProperty {
    QString name;
    QDBusVariant value;
};
// Lets a QVariant hold the type; the D-Bus marshalling is added at run time by
// qDBusRegisterMetaType in moveToOwnScope.
Q_DECLARE_METATYPE(UnitProperty)

// Properties of an auxiliary unit started alongside; none are.
struct AuxiliaryUnit {
    QString name;
    QList<UnitProperty> properties;
};
Q_DECLARE_METATYPE(AuxiliaryUnit)

QDBusArgument& operator<<(QDBusArgument& argument, const UnitProperty& property) {
    // The brackets give the signature (sv); without them the two values would not form one array
    // element of a(sv).
    argument.beginStructure();
    argument << property.name << property.value;
    argument.endStructure();
    return argument;
}

// Nothing here reads a property back, but qDBusRegisterMetaType needs both directions.
const QDBusArgument& operator>>(const QDBusArgument& argument, UnitProperty& property) {
    argument.beginStructure();
    argument >> property.name >> property.value;
    argument.endStructure();
    return argument;
}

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

constexpr int kSystemdTimeoutMs = 5000;
// The scope's job runs soon after the call returns; the portal must not see the old unit.
constexpr int kMoveChecks = 50;
// With kMoveChecks this bounds the polling to about 50 x 10 ms, half a second.
constexpr unsigned long kMoveCheckMs = 10;

bool namesApp(const QString& rest, const QString& appId) {
    return (rest.startsWith(appId + QLatin1Char('-')) && rest.endsWith(QLatin1String(".scope"))) ||
           (rest.startsWith(appId + QLatin1Char('@')) &&
            rest.endsWith(QLatin1String(".service"))) ||
           rest == appId + QLatin1String(".service");
}

// Reads the file afresh on each call, so it can be polled; an unreadable file counts as not being
// in the unit.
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

}  // namespace

bool unitBelongsTo(const QString& cgroupLine, const QString& appId) {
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
    // For "gnome-ed-12.scope" the dash is at 5 and "ed-12.scope" is tested; no dash (-1) or an
    // empty launcher (0) fails.
    return dash > 0 && namesApp(rest.mid(dash + 1), appId);
}

void moveToOwnScope(QDBusConnection& bus, const QString& appId) {
    if (inOwnUnit(appId)) {
        return;
    }
    // Must precede the call: QtDBus cannot marshal these types until they are registered.
    qDBusRegisterMetaType<UnitProperty>();
    qDBusRegisterMetaType<QList<UnitProperty>>();
    qDBusRegisterMetaType<AuxiliaryUnit>();
    qDBusRegisterMetaType<QList<AuxiliaryUnit>>();
    qDBusRegisterMetaType<QList<unsigned>>();
    const auto pid = static_cast<unsigned>(::getpid());
    const QList<UnitProperty> properties = {
        {QStringLiteral("PIDs"), QDBusVariant(QVariant::fromValue(QList<unsigned>{pid}))},
        {QStringLiteral("Description"), QDBusVariant(QStringLiteral("Ovisto"))},
    };
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
        QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("StartTransientUnit"));
    // The name is one that namesApp accepts, so the polling below recognises it. "fail" makes
    // systemd refuse rather than replace a conflicting job.
    call << QStringLiteral("app-%1-%2.scope").arg(appId).arg(pid) << QStringLiteral("fail")
         << QVariant::fromValue(properties) << QVariant::fromValue(QList<AuxiliaryUnit>());
    // Not auto-started: a session bus without systemd has nothing to start.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kSystemdTimeoutMs);
    // A timeout also arrives here, as an error message.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return;
    }
    // The reply only says that the job was queued, so the cgroup is what shows the move.
    for (int i = 0; i < kMoveChecks && !inOwnUnit(appId); ++i) {
        QThread::msleep(kMoveCheckMs);
    }
}

}  // namespace platform
