#include "platform/tray.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <map>
#include <memory>
#include <utility>

#include "platform/resources.h"
#include "platform/window.h"

namespace platform {

namespace {

// One icon in the notification area. Without a notification area it waits for one to
// appear, looking every two seconds.
struct TrayEntry {
    NotifyIconData data;
    std::unique_ptr<QSystemTrayIcon> icon;
    std::unique_ptr<QTimer> waitForArea;
};

using TrayKey = std::pair<Window*, unsigned>;
std::map<TrayKey, std::unique_ptr<TrayEntry>> entries;

constexpr int kAreaPollMs = 2000;
constexpr int kMessageMs = 15000;

// The box that stands in for the tray's messages; it deletes itself when closed.
QPointer<QMessageBox> messageBox;

// A message shown before the notification area has given the icon its place points at the
// screen's corner: it waits for the place, two seconds at most.
constexpr int kPlaceTries = 20;
constexpr int kPlacePollMs = 100;

void showWhenPlaced(QSystemTrayIcon* icon, const QString& title, const QString& text,
                    int triesLeft) {
    const QRect place = icon->geometry();
    if (triesLeft > 0 && (place.isEmpty() || place.topLeft().isNull())) {
        // Timed on the icon: one removed meanwhile takes its message with it.
        QTimer::singleShot(kPlacePollMs, icon, [icon, title, text, triesLeft] {
            showWhenPlaced(icon, title, text, triesLeft - 1);
        });
        return;
    }
    icon->showMessage(title, text, QSystemTrayIcon::Warning, kMessageMs);
}

void deliverClick(const NotifyIconData& data, QSystemTrayIcon::ActivationReason reason) {
    if ((data.flags & kNotifyMessage) == 0) {
        return;
    }
    unsigned mouseMessage = 0;
    switch (reason) {
        case QSystemTrayIcon::Trigger:
        // A double click comes as Trigger and then DoubleClick: two releases of the button.
        case QSystemTrayIcon::DoubleClick:
            mouseMessage = kLeftButtonUp;
            break;
        case QSystemTrayIcon::Context:
            mouseMessage = kRightButtonUp;
            break;
        default:
            return;
    }
    sendMessage(data.window, data.callbackMessage, data.id, static_cast<LParam>(mouseMessage));
}

}  // namespace

bool notifyIconAdd(const NotifyIconData& data) {
    const TrayKey key{data.window, data.id};
    if (QGuiApplication::instance() == nullptr || entries.count(key) != 0) {
        return false;
    }
    auto entry = std::make_unique<TrayEntry>();
    entry->data = data;
    entry->icon = std::make_unique<QSystemTrayIcon>();
    if ((data.flags & kNotifyIcon) != 0) {
        entry->icon->setIcon(loadIconResource(data.icon));
    }
    if ((data.flags & kNotifyTip) != 0) {
        entry->icon->setToolTip(QString::fromStdWString(data.tip));
    }
    TrayEntry* raw = entry.get();
    QObject::connect(
        raw->icon.get(), &QSystemTrayIcon::activated,
        [raw](QSystemTrayIcon::ActivationReason reason) { deliverClick(raw->data, reason); });
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        raw->icon->show();
    } else {
        raw->waitForArea = std::make_unique<QTimer>();
        QObject::connect(raw->waitForArea.get(), &QTimer::timeout, [raw] {
            if (QSystemTrayIcon::isSystemTrayAvailable()) {
                raw->waitForArea->stop();
                raw->icon->show();
            }
        });
        raw->waitForArea->start(kAreaPollMs);
    }
    entries.emplace(key, std::move(entry));
    return true;
}

bool notifyIconDelete(const NotifyIconData& data) {
    const auto found = entries.find(TrayKey{data.window, data.id});
    if (found == entries.end()) {
        return false;
    }
    found->second->icon->hide();
    entries.erase(found);
    return true;
}

MessageWay notifyIconMessage(const NotifyIconData& data, const std::wstring& title,
                             const std::wstring& text) {
    const auto found = entries.find(TrayKey{data.window, data.id});
    if (found != entries.end() && found->second->icon->isVisible() &&
        QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        showWhenPlaced(found->second->icon.get(), QString::fromStdWString(title),
                       QString::fromStdWString(text), kPlaceTries);
        return MessageWay::kTray;
    }
    // A box closed a moment ago is on its way to being deleted: a new one takes its place.
    if (messageBox.isNull() || !messageBox->isVisible()) {
        messageBox = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok);
        messageBox->setAttribute(Qt::WA_DeleteOnClose);
        messageBox->setWindowModality(Qt::NonModal);
        // The viewer's window may be kept above all others; the box must not end up under it.
        messageBox->setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    messageBox->setWindowTitle(QString::fromStdWString(title));
    messageBox->setText(QString::fromStdWString(text));
    messageBox->show();
    messageBox->raise();
    return MessageWay::kBox;
}

bool notifyIconExists(Window* window, unsigned id) {
    return entries.count(TrayKey{window, id}) != 0;
}

bool simulateTrayClick(Window* window, unsigned id, TrayClick click) {
    const auto found = entries.find(TrayKey{window, id});
    if (found == entries.end()) {
        return false;
    }
    QSystemTrayIcon* icon = found->second->icon.get();
    switch (click) {
        case TrayClick::kLeft:
            emit icon->activated(QSystemTrayIcon::Trigger);
            break;
        case TrayClick::kDouble:
            emit icon->activated(QSystemTrayIcon::Trigger);
            emit icon->activated(QSystemTrayIcon::DoubleClick);
            break;
        case TrayClick::kRight:
            emit icon->activated(QSystemTrayIcon::Context);
            break;
        case TrayClick::kMiddle:
            emit icon->activated(QSystemTrayIcon::MiddleClick);
            break;
    }
    return true;
}

}  // namespace platform
