// Calls to the desktop portal that never wait: a method call answered by its reply, and a
// request, answered later by the Response signal of a Request object the call returns.
//
// Nothing here blocks the thread that calls: the replies, the signals and the time-outs all
// come back through the event loop.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>

#include "platform/portal_names.h"

namespace platform {

// Sends `call` and hands its reply to `answered`, or its error reply (the bus's own on a
// time-out) with the fault to `failed`. Neither is called once `context` is gone.
void callPortal(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs,
                QObject* context, std::function<void(const QDBusMessage& reply)> answered,
                std::function<void(PortalFault fault, const QDBusMessage& error)> failed);

// One request. Its Response is listened for on the path the portal documents (built from our
// unique name and the handle token) before the call goes out, so that an answer that follows
// the reply at once is not missed; a portal that returns another handle is followed to that
// one. Responses on any path are looked at too until the request is over, for a portal
// answering on another path before its reply has been read, or before the subscription to its
// handle is in place. A request that has no answer `timeoutMs` after it was sent fails as
// unanswered. Exactly one of the two callbacks is called, and none once the request is deleted.
class PortalRequest : public QObject {
    Q_OBJECT

  public:
    using Answered = std::function<void(unsigned response, const QVariantMap& results)>;
    using Failed = std::function<void(PortalFault fault, const QString& why)>;

    // `call` holds every argument but the trailing options; `options` goes last, with
    // "handle_token" set to `token`.
    PortalRequest(QDBusConnection bus, QDBusMessage call, QVariantMap options, const QString& token,
                  int timeoutMs, Answered answered, Failed failed, QObject* parent);
    ~PortalRequest() override;

    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;

  private slots:
    void onResponse(const QDBusMessage& message);
    void onUnnamedResponse(const QDBusMessage& message);

  private:
    void onReply(const QDBusMessage& reply);
    void listen(const QString& path);
    void stopListening();
    void stopListeningUnnamed();
    void fail(PortalFault fault, const QString& why);

    QDBusConnection bus_;
    Answered answered_;
    Failed failed_;
    int timeoutMs_;
    QString path_;               // where the Response is listened for; empty once it is over
    bool replied_ = false;       // the call's reply has named the handle
    bool unnamed_ = false;       // Responses on any path are looked at
    QList<QDBusMessage> early_;  // Responses on other paths that came before the reply
    QTimer deadline_;
};

}  // namespace platform
