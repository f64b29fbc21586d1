#include "platform/portal_request.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QVariant>

#include <utility>

namespace platform {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kResponse = QStringLiteral("Response");
// Responses on other paths kept while the reply is awaited; a portal answers one request once.
constexpr int kEarlyKept = 8;

}  // namespace

void callPortal(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs,
                QObject* context, std::function<void(const QDBusMessage& reply)> answered,
                std::function<void(PortalFault fault, const QDBusMessage& error)> failed) {
    QElapsedTimer sent;
    sent.start();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context,
        [watcher, sent, timeoutMs, answered = std::move(answered), failed = std::move(failed)] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            if (reply.type() == QDBusMessage::ReplyMessage) {
                answered(reply);
            } else {
                failed(faultOf(reply.errorName(), sent.elapsed(), timeoutMs), reply);
            }
        });
}

PortalRequest::PortalRequest(QDBusConnection bus, QDBusMessage call, QVariantMap options,
                             const QString& token, int timeoutMs, Answered answered, Failed failed,
                             QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      answered_(std::move(answered)),
      failed_(std::move(failed)),
      timeoutMs_(timeoutMs) {
    // Until the request is over, a Response on any path may be ours: one that comes before
    // the reply has named the handle, or before the subscription to the handle is in place.
    unnamed_ = bus_.connect(kPortalService, QString(), kRequestInterface, kResponse, this,
                            SLOT(onUnnamedResponse(QDBusMessage)));
    listen(portalObjectPath(bus_.baseService(), QStringLiteral("request"), token));
    options.insert(QStringLiteral("handle_token"), token);
    call << options;
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        fail(PortalFault::kUnanswered,
             QStringLiteral("no answer within %1 s").arg(timeoutMs_ / 1000));
    });
    deadline_.start(timeoutMs_);
    callPortal(
        bus_, call, timeoutMs_, this, [this](const QDBusMessage& reply) { onReply(reply); },
        [this](PortalFault fault, const QDBusMessage& error) {
            // Unanswered calls are left to the deadline, which also covers the Response.
            if (fault != PortalFault::kUnanswered) {
                fail(fault, error.errorMessage());
            }
        });
}

PortalRequest::~PortalRequest() {
    stopListening();
    stopListeningUnnamed();
}

void PortalRequest::listen(const QString& path) {
    stopListening();
    path_ = path;
    bus_.connect(kPortalService, path_, kRequestInterface, kResponse, this,
                 SLOT(onResponse(QDBusMessage)));
}

void PortalRequest::stopListening() {
    if (!path_.isEmpty()) {
        bus_.disconnect(kPortalService, path_, kRequestInterface, kResponse, this,
                        SLOT(onResponse(QDBusMessage)));
        path_.clear();
    }
}

void PortalRequest::stopListeningUnnamed() {
    if (unnamed_) {
        bus_.disconnect(kPortalService, QString(), kRequestInterface, kResponse, this,
                        SLOT(onUnnamedResponse(QDBusMessage)));
        unnamed_ = false;
    }
    early_.clear();
}

void PortalRequest::onReply(const QDBusMessage& reply) {
    if (path_.isEmpty()) {
        return;  // answered already
    }
    replied_ = true;
    const QList<QVariant> args = reply.arguments();
    const QString handle =
        args.isEmpty() ? QString() : qdbus_cast<QDBusObjectPath>(args.first()).path();
    const QList<QDBusMessage> early = std::move(early_);
    early_.clear();
    // A portal that names another handle than the documented one answers there.
    if (!handle.isEmpty() && handle != path_) {
        listen(handle);
        for (const QDBusMessage& message : early) {
            if (message.path() == handle) {
                onResponse(message);
                return;
            }
        }
    }
}

void PortalRequest::onUnnamedResponse(const QDBusMessage& message) {
    if (replied_) {
        // The bus may have delivered it before the subscription to the handle was in place.
        onResponse(message);
        return;
    }
    if (message.path() == path_) {
        return;  // the documented path's own subscription has it
    }
    if (early_.size() == kEarlyKept) {
        early_.removeFirst();
    }
    early_.append(message);
}

void PortalRequest::onResponse(const QDBusMessage& message) {
    if (path_.isEmpty() || message.path() != path_) {
        return;
    }
    stopListening();
    stopListeningUnnamed();
    deadline_.stop();
    const QList<QVariant> args = message.arguments();
    const unsigned response = args.isEmpty() ? 2 : args[0].toUInt();
    const QVariantMap results = args.size() < 2 ? QVariantMap() : qdbus_cast<QVariantMap>(args[1]);
    // Last: the callback may drop the request.
    answered_(response, results);
}

void PortalRequest::fail(PortalFault fault, const QString& why) {
    if (path_.isEmpty()) {
        return;
    }
    stopListening();
    stopListeningUnnamed();
    deadline_.stop();
    failed_(fault, why);
}

}  // namespace platform
