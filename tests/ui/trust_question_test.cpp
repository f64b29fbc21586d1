// The trust question under the offscreen platform: what it shows, where the focus starts and
// which keys trust or cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/dialog.h"
#include "res/dialog_110.h"
#include "support/app_fixture.h"
#include "ui/trust_question.h"

namespace {

using platform::Dialog;

void pressKey(Dialog* dialog, int key) {
    QWidget* target = platform::dialogWidget(dialog)->focusWidget();
    if (target == nullptr) {
        target = platform::dialogWidget(dialog);
    }
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

std::wstring textOf(Dialog* dialog, int id) {
    return platform::getWindowText(platform::getDlgItem(dialog, id));
}

net::TlsRefusal changedKey() {
    net::TlsRefusal refusal;
    refusal.kind = net::TlsRefusalKind::KeyChanged;
    refusal.server = "10.0.0.5:443";
    refusal.certificate = {"CN = recorder", "CN = Some CA", "2026-01-01 00:00:00 UTC",
                           "2027-01-01 00:00:00 UTC",
                           "sha256//AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="};
    refusal.knownPin =
        std::string(net::kPinPrefix) + "//////////////////////////////////////////8=";
    return refusal;
}

class TrustQuestionTest : public ::testing::Test {
  protected:
    void TearDown() override { platform::setDialogShownHook({}); }
    AppFixture fixture;
};

TEST_F(TrustQuestionTest, ShowsTheServerAndBothKeysWithTheFocusOnCancel) {
    const net::TlsRefusal refusal = changedKey();
    bool ran = false;
    platform::setDialogShownHook([&](Dialog* dialog) {
        ran = true;
        EXPECT_EQ(textOf(dialog, kIdTrustServer), L"10.0.0.5:443");
        EXPECT_EQ(textOf(dialog, kIdTrustSubject), L"CN = recorder");
        EXPECT_EQ(textOf(dialog, kIdTrustIssuer), L"CN = Some CA");
        EXPECT_NE(textOf(dialog, kIdTrustValidity).find(L"2027-01-01"), std::wstring::npos);
        EXPECT_EQ(textOf(dialog, kIdTrustFingerprint).substr(0, 12), L"00:01:02:03:");
        EXPECT_EQ(textOf(dialog, kIdTrustOldFingerprint).substr(0, 12), L"FF:FF:FF:FF:");
        EXPECT_EQ(platform::focusedControl(dialog), platform::getDlgItem(dialog, kIdDoNotTrust));
        bool cancelIsDefault = false;
        for (const platform::ControlInfo& info : platform::dialogControls(dialog)) {
            if (info.id == kIdDoNotTrust) {
                cancelIsDefault = info.defaultButton;
            }
            EXPECT_FALSE(info.id == kIdTrust && info.defaultButton);
        }
        EXPECT_TRUE(cancelIsDefault);
        EXPECT_EQ(platform::getWindowText(platform::getDlgItem(dialog, kIdTrust)), L"Доверять");
        EXPECT_EQ(platform::getWindowText(platform::getDlgItem(dialog, kIdDoNotTrust)), L"Отмена");
        platform::endDialog(dialog, kIdDoNotTrust);
    });
    EXPECT_FALSE(askTrustQuestion(refusal));
    EXPECT_TRUE(ran);
}

TEST_F(TrustQuestionTest, EnterAndEscCancelAndTabThenEnterTrusts) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        bool trusted;
    } cases[] = {
        {"Enter", {Qt::Key_Return}, false},
        {"Esc", {Qt::Key_Escape}, false},
        {"Tab, Enter", {Qt::Key_Tab, Qt::Key_Return}, true},
        {"Tab, Space", {Qt::Key_Tab, Qt::Key_Space}, true},
        {"Tab, Esc", {Qt::Key_Tab, Qt::Key_Escape}, false},
        {"Tab, Tab, Enter", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, false},
    };
    net::TlsRefusal refusal = changedKey();
    refusal.kind = net::TlsRefusalKind::Untrusted;
    for (const Case& c : cases) {
        bool ended = true;
        platform::setDialogShownHook([&](Dialog* dialog) {
            for (const int key : c.keys) {
                pressKey(dialog, key);
            }
            ended = !platform::dialogWidget(dialog)->isVisible();
            if (!ended) {
                platform::endDialog(dialog, -1);
            }
        });
        const bool trusted = askTrustQuestion(refusal);
        EXPECT_EQ(trusted, c.trusted) << c.what;
        EXPECT_TRUE(ended) << c.what << ": the question stayed open";
    }
}

}  // namespace
