// Failed saves told to the user under the offscreen platform, which has no notification area:
// in a box of its own that blocks nothing. Every failed Apply is told, a save nobody asked for
// once a run (a file found at start that cannot be saved counts as one), a failure at exit
// only in the log; a save written in place is logged as not safe against a crash.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cerrno>
#include <clocale>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "app/save_report.h"
#include "platform/dialog.h"
#include "platform/tray.h"
#include "settings/config_path_seam.h"
#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/app_fixture.h"
#include "support/stdout_capture.h"
#include "ui/commands.h"
#include "ui/settings_dialog.h"

namespace {

// The box standing in for the tray's message, when one is shown.
QMessageBox* shownBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

class SaveReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C");  // the system's reasons in English
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
        addTrayIcon();
        closeBox();
    }

    // Closes a box left open, so that each step shows whether it was told anew.
    void closeBox() {
        if (QMessageBox* box = shownBox()) {
            box->close();
        }
        fixture.runFor(std::chrono::milliseconds(20));
    }

    // What a told failure looks like: the text in a box that leaves the other windows usable.
    void expectToldInABox(const std::wstring& path, int error) {
        QMessageBox* box = shownBox();
        ASSERT_NE(box, nullptr) << "nothing told";
        EXPECT_EQ(box->text().toStdWString(), saveFailureText(path, error));
        EXPECT_EQ(box->windowTitle().toStdWString(), L"Ovisto: настройки");
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
    }

    AppFixture fixture;
};

TEST_F(SaveReportTest, EachOccasionIsToldAsItsRuleSays) {
    const std::wstring path = L"/media/stick/ovisto.cfg";
    const std::string bytes = "/media/stick/ovisto.cfg";
    struct Step {
        SaveOccasion occasion;
        SaveResult result;
        bool told;
        std::string logged;
    };
    const Step steps[] = {
        {SaveOccasion::kApply,
         {EROFS, false},
         true,
         "Settings not saved: " + bytes + ": Read-only file system (told in a message box)\n"},
        {SaveOccasion::kApply,
         {EROFS, false},
         true,
         "Settings not saved: " + bytes + ": Read-only file system (told in a message box)\n"},
        {SaveOccasion::kUnasked,
         {ENOSPC, true},
         true,
         "Settings not saved: " + bytes + ": No space left on device (told in a message box)\n"},
        {SaveOccasion::kUnasked,
         {ENOSPC, true},
         false,
         "Settings not saved: " + bytes + ": No space left on device\n"},
        {SaveOccasion::kApply,
         {EACCES, false},
         true,
         "Settings not saved: " + bytes + ": Permission denied (told in a message box)\n"},
        {SaveOccasion::kExit,
         {EACCES, false},
         false,
         "Settings not saved at exit: " + bytes + ": Permission denied\n"},
        {SaveOccasion::kApply,
         {0, true},
         false,
         "Settings written in place, not safe against a crash: " + bytes + "\n"},
        {SaveOccasion::kExit,
         {0, true},
         false,
         "Settings written in place, not safe against a crash: " + bytes + "\n"},
        {SaveOccasion::kApply, {0, false}, false, ""},
        {SaveOccasion::kUnasked, {0, false}, false, ""},
    };
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(++number));
        closeBox();
        StdoutCapture capture;
        reportSave(step.result, path, step.occasion, theApp->trayIcon);
        EXPECT_EQ(capture.finish(), step.logged);
        if (step.told) {
            expectToldInABox(path, step.result.error);
        } else {
            EXPECT_EQ(shownBox(), nullptr);
        }
    }
}

TEST_F(SaveReportTest, ANewerFailureReplacesTheTextOfTheOpenBox) {
    reportSave({EACCES, false}, L"/a/ovisto.cfg", SaveOccasion::kApply, theApp->trayIcon);
    QMessageBox* first = shownBox();
    reportSave({ENOSPC, false}, L"/b/ovisto.cfg", SaveOccasion::kApply, theApp->trayIcon);
    expectToldInABox(L"/b/ovisto.cfg", ENOSPC);
    EXPECT_EQ(shownBox(), first) << "one box, not a pile of them";
}

// The check at start uses up the once a run of the saves nobody asked for; Apply still tells.
TEST_F(SaveReportTest, AFileThatCannotBeSavedIsToldOnceAtStart) {
    const std::wstring path = fromUtf8(fixture.config.dir().file("missing/ovisto.cfg"));
    StdoutCapture capture;
    reportUnsavableSettings(path, theApp->trayIcon);
    expectToldInABox(path, ENOENT);
    closeBox();
    reportUnsavableSettings(path, theApp->trayIcon);
    EXPECT_EQ(shownBox(), nullptr);
    reportSave(saveSettings(Settings(), path), path, SaveOccasion::kUnasked, theApp->trayIcon);
    EXPECT_EQ(shownBox(), nullptr);
    reportSave(saveSettings(Settings(), path), path, SaveOccasion::kApply, theApp->trayIcon);
    expectToldInABox(path, ENOENT);
    EXPECT_EQ(capture.finish(), "Settings cannot be saved: " + toFileName(path) +
                                    ": No such file or directory (told in a message box)\n"
                                    "Settings not saved: " +
                                    toFileName(path) +
                                    ": No such file or directory\n"
                                    "Settings not saved: " +
                                    toFileName(path) +
                                    ": No such file or directory (told in a message box)\n");
}

TEST_F(SaveReportTest, AFileThatCanBeSavedIsNotToldAtStart) {
    for (const std::string name : {"ovisto.cfg", "new.cfg"}) {
        if (name == "ovisto.cfg") {
            writeFileBytes(fixture.config.path(), "port 1\r\n");
        }
        StdoutCapture capture;
        reportUnsavableSettings(fromUtf8(fixture.config.dir().file(name)), theApp->trayIcon);
        EXPECT_EQ(capture.finish(), "") << name;
        EXPECT_EQ(shownBox(), nullptr) << name;
    }
}

// Apply in the real dialog: each failed save is told again, and nothing else of Apply changes.
TEST_F(SaveReportTest, EveryFailedApplyOfTheDialogIsTold) {
    const std::string path = fixture.config.dir().file("gone/ovisto.cfg");
    setConfigFilePathForTesting(fromUtf8(path));
    for (int apply = 1; apply <= 2; ++apply) {
        SCOPED_TRACE("Apply " + std::to_string(apply));
        closeBox();
        bool applied = false;
        platform::setDialogShownHook([&](platform::Dialog*) {
            applySettings();
            applied = true;
        });
        openSettingsDialog();
        platform::setDialogShownHook({});
        ASSERT_TRUE(applied);
        EXPECT_EQ(theApp->settingsDialog.load(), nullptr) << "Apply closes the dialog all the same";
        expectToldInABox(fromUtf8(path), ENOENT);
    }
}

}  // namespace
