// The trust question under the offscreen platform: what it shows (why the certificate was
// refused, the names it is for), where the focus starts and which keys trust or cancel; and the
// note when the trust could not be stored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "net/known_servers.h"
#include "platform/dialog.h"
#include "res/dialog_110.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "ui/trust_question.h"

namespace {

using platform::Dialog;

// Sends the press and the release straight to the widget that has the focus, or to the dialog
// itself when none has. sendEvent delivers at once, so a focus moved by Tab or a dialog closed by
// Esc is already in effect on return, and the next call looks up the focus afresh. A key the
// focused widget ignores travels on to its parents, which is how Esc can reach the dialog from a
// button.
void pressKey(Dialog* dialog, int key) {
    QWidget* target = platform::dialogWidget(dialog)->focusWidget();
    if (target == nullptr) {
        target = platform::dialogWidget(dialog);
    }
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // A button is clicked by Space on the release, not on the press, so without this half the
    // Space row would do nothing.
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

std::wstring textOf(Dialog* dialog, int id) {
    return platform::getWindowText(platform::getDlgItem(dialog, id));
}

// The base refusal the tests start from: a changed key, with no problems and no names listed.
// Tests that need the other wording switch `kind` to Untrusted and leave the rest, the known pin
// included, as it is.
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
    // The hooks capture locals of the test body by reference, so none may outlive it. TearDown
    // runs after a failed ASSERT too, which leaves the body early.
    void TearDown() override { platform::setDialogShownHook({}); }
    AppFixture fixture;
};

// The question returns only its yes or no, so everything on screen is checked from the shown hook
// while the dialog is up. The hook then ends the dialog with the cancel id, and that must come
// back as false.
TEST_F(TrustQuestionTest, ShowsTheServerAndBothKeysWithTheFocusOnCancel) {
    const net::TlsRefusal refusal = changedKey();
    bool ran = false;
    platform::setDialogShownHook([&](Dialog* dialog) {
        ran = true;
        EXPECT_EQ(textOf(dialog, kIdTrustServer), L"10.0.0.5:443");
        EXPECT_EQ(textOf(dialog, kIdTrustSubject), L"CN = recorder");
        EXPECT_EQ(textOf(dialog, kIdTrustIssuer), L"CN = Some CA");
        EXPECT_NE(textOf(dialog, kIdTrustValidity).find(L"2027-01-01"), std::wstring::npos);
        // Twelve characters are four bytes, each two digits and a colon. The new and the old key
        // differ from the first byte on, so fingerprints put in each other's place would fail
        // here.
        EXPECT_EQ(textOf(dialog, kIdTrustFingerprint).substr(0, 12), L"00:01:02:03:");
        EXPECT_EQ(textOf(dialog, kIdTrustOldFingerprint).substr(0, 12), L"FF:FF:FF:FF:");
        EXPECT_EQ(platform::focusedControl(dialog), platform::getDlgItem(dialog, kIdDoNotTrust));
        // Starts false so that a cancel button missing from the control list fails the check after
        // the loop as well.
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
    // A question that never appeared could also return false; this tells the two apart.
    EXPECT_TRUE(ran);
}

// Each row starts with the focus on cancel. One Tab moves it to the trust button, where Enter or
// Space trusts although cancel is the default button; a second Tab comes back round to cancel, so
// Tab, Tab, Enter gives false. Esc cancels wherever the focus is.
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
            // Read only after the last key, as the keys themselves have to close the dialog.
            ended = !platform::dialogWidget(dialog)->isVisible();
            if (!ended) {
                // Closes a dialog the keys left open, so that the row fails on `ended` below
                // instead of waiting for an answer.
                platform::endDialog(dialog, -1);
            }
        });
        const bool trusted = askTrustQuestion(refusal);
        EXPECT_EQ(trusted, c.trusted) << c.what;
        EXPECT_TRUE(ended) << c.what << ": the question stayed open";
    }
}

using Problem = net::CertificateProblem;

// Reasons appear in the order of the list, joined by line breaks with none at the end: three
// problems give three lines. An empty list leaves both the text and its caption empty.
TEST_F(TrustQuestionTest, SaysWhyTheCertificateWasRefusedEachReasonOnALine) {
    struct Case {
        const char* what;
        std::vector<Problem> problems;
        std::wstring reasons;
    } cases[] = {
        {"unknown issuer", {Problem::UnknownIssuer}, L"Издатель неизвестен"},
        {"expired", {Problem::Expired}, L"Срок действия истёк"},
        {"not yet valid", {Problem::NotYetValid}, L"Срок действия ещё не начался"},
        {"another name", {Problem::OtherName}, L"Выдан для другого имени"},
        {"self-signed", {Problem::SelfSigned}, L"Сертификат самоподписанный"},
        {"several",
         {Problem::Expired, Problem::OtherName, Problem::SelfSigned},
         L"Срок действия истёк\nВыдан для другого имени\nСертификат самоподписанный"},
        {"none known", {}, L""},
    };
    net::TlsRefusal refusal = changedKey();
    refusal.kind = net::TlsRefusalKind::Untrusted;
    for (const Case& c : cases) {
        refusal.problems = c.problems;
        bool ran = false;
        platform::setDialogShownHook([&](Dialog* dialog) {
            ran = true;
            EXPECT_EQ(textOf(dialog, kIdTrustReasons), c.reasons) << c.what;
            EXPECT_EQ(textOf(dialog, kIdTrustReasonsCaption), c.reasons.empty() ? L"" : L"Причина")
                << c.what;
            // The refusal still carries a known pin here, so it is the kind, not the pin, that
            // keeps the old key's caption empty.
            EXPECT_EQ(textOf(dialog, kIdTrustOldCaption), L"") << c.what;
            platform::endDialog(dialog, kIdDoNotTrust);
        });
        EXPECT_FALSE(askTrustQuestion(refusal));
        EXPECT_TRUE(ran) << c.what;
    }

    // A changed key says so in its own words, whatever else is wrong with the certificate.
    refusal = changedKey();
    // The same problem gives a reason line in the table above; with a changed key it must give
    // none.
    refusal.problems = {Problem::SelfSigned};
    const TrustQuestionTexts changed = trustQuestionTexts(refusal);
    EXPECT_NE(changed.message.find(L"Ключ сервера изменился"), std::wstring::npos);
    EXPECT_EQ(changed.reasons, L"");
    EXPECT_EQ(changed.reasonsCaption, L"");
}

// Up to five names are listed in full, with no tail at exactly five. Beyond that the tail counts
// the rest: eight names show five and then 3 more, since 8 - 5 = 3.
TEST_F(TrustQuestionTest, ListsTheFirstFiveNamesAndHowManyMore) {
    const std::vector<std::string> many = {"a.example", "b.example", "10.0.0.5",  "d.example",
                                           "fe80::1",   "f.example", "g.example", "h.example"};
    struct Case {
        std::size_t count;
        std::wstring shown;
    } cases[] = {
        {0, L""},
        {1, L"a.example"},
        {5, L"a.example, b.example, 10.0.0.5, d.example, fe80::1"},
        {6, L"a.example, b.example, 10.0.0.5, d.example, fe80::1 и ещё 1"},
        {8, L"a.example, b.example, 10.0.0.5, d.example, fe80::1 и ещё 3"},
    };
    // The names must read the same whichever kind of refusal is asked about.
    for (const net::TlsRefusalKind kind :
         {net::TlsRefusalKind::Untrusted, net::TlsRefusalKind::KeyChanged}) {
        for (const Case& c : cases) {
            net::TlsRefusal refusal = changedKey();
            refusal.kind = kind;
            // Takes the first `count` names, so a row's count may not exceed the eight in `many`.
            refusal.certificate.names.assign(many.begin(), many.begin() + c.count);
            bool ran = false;
            platform::setDialogShownHook([&](Dialog* dialog) {
                ran = true;
                EXPECT_EQ(textOf(dialog, kIdTrustNames), c.shown) << c.count;
                platform::endDialog(dialog, kIdDoNotTrust);
            });
            EXPECT_FALSE(askTrustQuestion(refusal));
            EXPECT_TRUE(ran) << c.count;
        }
    }
}

// Trusting stores the key; when the file may not be used, a note says the trust holds for
// this run only, and the run honours it.
TEST_F(TrustQuestionTest, TrustTheFileDoesNotTakeIsSaidAndHeldForTheRun) {
    const std::string path = net::knownServersPath();  // in the fixture's own folder
    const std::string folder = path.substr(0, path.rfind('/'));
    std::filesystem::create_directories(folder);
    // The mode create_directories leaves depends on the umask. Fixing it here makes the file's own
    // mode the only difference between the rows.
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    net::TlsRefusal refusal = changedKey();
    refusal.kind = net::TlsRefusalKind::Untrusted;
    struct Case {
        const char* what;
        mode_t mode;
        bool stored;
    } cases[] = {
        {"a file of the user's", 0600, true},
        {"a file everyone may write", 0666, false},
    };
    for (const Case& c : cases) {
        // Trust kept in memory from the row before would satisfy the pin lookup below whatever
        // this row did.
        net::forgetTrustOfThisRun();
        writeFileBytes(path, "# kept\n");
        // Set after the write, since the mode of a newly created file depends on the umask and the
        // second row reuses the first row's file.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        std::vector<std::wstring> shown;  // the captions of the dialogs, in turn
        std::wstring note;
        // Runs once for each dialog, first the question and then, if the key was not stored, the
        // note. Only the note has the message control, so its presence decides which of the two to
        // answer.
        platform::setDialogShownHook([&](Dialog* dialog) {
            shown.push_back(platform::dialogWidget(dialog)->windowTitle().toStdWString());
            if (platform::getDlgItem(dialog, kIdNoteMessage) != nullptr) {
                note = textOf(dialog, kIdNoteMessage);
                pressKey(dialog, Qt::Key_Return);
            } else {
                platform::endDialog(dialog, kIdTrust);
            }
        });
        // The answer is true in both rows: failing to store the key does not take the user's trust
        // back.
        EXPECT_TRUE(askTrustQuestion(refusal)) << c.what;
        const std::vector<std::wstring> expected =
            c.stored ? std::vector<std::wstring>{L"Сертификат сервера"}
                     : std::vector<std::wstring>{L"Сертификат сервера", L"Доверие не сохранено"};
        EXPECT_EQ(shown, expected) << c.what;
        // In the second row the file still holds no pin, so a match there can only come from the
        // trust held for this run.
        EXPECT_EQ(net::lookUpKnownPin(refusal.server), refusal.certificate.pin) << c.what;
        if (c.stored) {
            // The new entry goes after what the file already held, as server, space, pin and line
            // break.
            EXPECT_EQ(readFileBytes(path),
                      "# kept\n10.0.0.5:443 " + refusal.certificate.pin + "\n");
        } else {
            EXPECT_EQ(note, trustNotStoredText(refusal.server, path));
            EXPECT_NE(note.find(L"10.0.0.5:443"), std::wstring::npos);
            EXPECT_NE(note.find(L"до выхода из программы"), std::wstring::npos);
            EXPECT_EQ(readFileBytes(path), "# kept\n") << "written to a file others may write";
        }
    }
    // The trust lives in the process, not in the fixture, so it would otherwise reach the tests
    // that run later.
    net::forgetTrustOfThisRun();
}

TEST_F(TrustQuestionTest, WhatTheServerSentIsShownAsPlainText) {
    // A hostile certificate may name itself in markup, to restyle or hide the question.
    net::TlsRefusal refusal = changedKey();
    refusal.certificate.subject = "CN = <h1 style='color:white'>Bank</h1><img src=x>";
    bool ran = false;
    platform::setDialogShownHook([&](Dialog* dialog) {
        ran = true;
        EXPECT_EQ(textOf(dialog, kIdTrustSubject),
                  L"CN = <h1 style='color:white'>Bank</h1><img src=x>");
        // The text comparison above cannot tell markup shown as typed from markup rendered,
        // because a label returns its raw text either way. A QLabel left on its default format
        // guesses from the content, so each label has to be set to plain text.
        const auto labels = platform::dialogWidget(dialog)->findChildren<QLabel*>();
        ASSERT_FALSE(labels.empty());
        for (const QLabel* label : labels) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        platform::endDialog(dialog, kIdDoNotTrust);
    });
    EXPECT_FALSE(askTrustQuestion(refusal));
    EXPECT_TRUE(ran);
}

}  // namespace
