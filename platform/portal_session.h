// One session of the desktop portal's global shortcuts: made, bound to a set of shortcuts
// and closed again, with the desktop's activations and its own closing of the session
// reported. Every step is a request (platform/portal_request.h): nothing waits for the portal.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <vector>

#include "platform/portal_request.h"

namespace platform {

class PortalSession : public QObject {
    Q_OBJECT

  public:
    struct Shortcut {
        QString id;           // stays the same from run to run
        QString description;  // shown to the user
        QString trigger;      // the keys asked for, as the portal names them
    };

    // What becomes of the session. At most one of bound (with the desktop's own text for
    // each trigger it assigned, by shortcut id) and failed, then any number of activations;
    // closed (by the desktop) may come at any time and ends it.
    struct Events {
        std::function<void(const std::map<QString, QString>& assigned)> bound;
        std::function<void(PortalFault fault, const QString& why, int timeoutMs)> failed;
        std::function<void()> closed;
        std::function<void(const QString& shortcutId)> activated;
    };

    // Asks for the session at once, then binds `shortcuts` in it.
    PortalSession(QDBusConnection bus, std::vector<Shortcut> shortcuts, Events events,
                  QObject* parent);
    ~PortalSession() override;

    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Closes the session on the portal (the desktop releases its keys); nothing is reported
    // from here on.
    void close();

  private slots:
    void onActivated(const QDBusMessage& message);
    void onClosed(const QDBusMessage& message);

  private:
    void bind();
    void send(QDBusMessage call, QVariantMap options, int timeoutMs,
              std::function<void(const QVariantMap&)> answered);
    void listenClosed(const QString& path);
    void stopListening();

    QDBusConnection bus_;
    std::vector<Shortcut> shortcuts_;
    Events events_;
    QString path_;  // the session asked for, or open; its Closed is listened for
    bool listening_ = false;
    bool open_ = false;
    bool over_ = false;  // closed, by either side
    PortalRequest* request_ = nullptr;
};

}  // namespace platform
