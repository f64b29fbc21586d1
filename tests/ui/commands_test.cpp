// The tray icon, the hotkeys, the two menus and the command handler, on a window of the
// test's own whose procedure records what reaches it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWidgetAction>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "net/connection_worker.h"
#include "net/frames.h"
#include "net/http.h"
#include "platform/application.h"
#include "platform/hotkeys.h"
#include "platform/menu.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "platform/window_testing.h"
#include "settings/text_codec.h"
#include "support/app_config.h"
#include "support/scripted_server.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "ui/commands.h"
#include "ui/hotkey_registration.h"
#include "ui/settings_dialog.h"

namespace {

using platform::Menu;
using platform::MenuItem;

// Posted by the command table test just before it runs a command: which loop handles it shows
// whether a modal dialog was running. The number must differ from the other messages that
// testWindowProc switches on, or the case labels collide and the file does not compile.
constexpr unsigned kProbe = platform::kUser + 50;

// One message as the window procedure got it, its parameters kept raw: a command carries its
// number in wParam, a tray callback the icon's id in wParam and the mouse event in lParam.
struct Received {
    unsigned message;
    platform::WParam wParam;
    platform::LParam lParam;
};

// Commands, tray callbacks and destroy notifications in order of arrival; hotkeys and probes leave
// no entry. SetUp empties it, and a test that runs several cases on it has to clear it between
// them, since countReceived goes over the whole record.
std::vector<Received> received;
// What the probe message found when it was handled: whether the settings dialog was open.
bool probeSawDialog = false;
// Read right after a command returns, 1 means that a loop inside the command handled the probe, 0
// that the probe still waits in the queue.
int probesHandled = 0;

// Stands in for the main window procedure: commands, tray clicks and hotkeys go where the
// real one sends them; the destroy notification is only recorded.
platform::LResult testWindowProc(platform::Window* window, unsigned message,
                                 platform::WParam wParam, platform::LParam lParam) {
    switch (message) {
        case platform::kCommand:
            // Recorded before it is carried out, so that an exit command stands ahead of the
            // destroy notification it causes. The tests rely on that when they read received[0] as
            // the command.
            received.push_back({message, wParam, lParam});
            onCommand(static_cast<std::int32_t>(wParam));
            return 0;
        case platform::kDestroy:
            // Not passed on to the default procedure: an exit command is only counted, and the
            // tests after it go on with the same window.
            received.push_back({message, wParam, lParam});
            return 0;
        case platform::kTrayCallback:
            received.push_back({message, wParam, lParam});
            onTrayNotify(static_cast<unsigned>(lParam));
            return 0;
        case platform::kHotkey:
            onHotkey(static_cast<int>(wParam));
            return 0;
        case kProbe:
            ++probesHandled;
            probeSawDialog = theApp->settingsDialog.load() != nullptr;
            // The dialog has to be closed from inside its own loop. Otherwise onCommand would not
            // return to the test, which has nobody to press a button.
            if (probeSawDialog) {
                closeSettingsDialog();
            }
            return 0;
        default:
            return platform::defaultWindowProc(window, message, wParam, lParam);
    }
}

// Counts since the last clear, whichever case the messages came from.
int countReceived(unsigned message) {
    int n = 0;
    for (const Received& r : received) {
        n += r.message == message ? 1 : 0;
    }
    return n;
}

// The fields of a menu item that the tests compare, copied out inside the menu hook so that they
// can be checked after it has returned. The defaulted comparison lets whole menus be compared as
// vectors, order included.
struct ItemView {
    unsigned id;
    std::wstring text;
    bool separator;
    bool radio;
    bool checked;
    bool grayed;
    bool operator==(const ItemView&) const = default;
};

// Takes the menu's own items in order and does not go down into submenus.
std::vector<ItemView> viewOf(const Menu& menu) {
    std::vector<ItemView> view;
    for (const MenuItem& item : menu.items) {
        view.push_back({item.id, item.text, item.separator, item.radio, item.checked, item.grayed});
    }
    return view;
}

// GoogleTest finds this by argument-dependent lookup and uses it in the message of a failed
// comparison, where it would otherwise print the struct as raw bytes.
void PrintTo(const ItemView& v, std::ostream* os) {
    *os << "{" << v.id << ", \"" << std::string(v.text.begin(), v.text.end()) << "\""
        << (v.separator ? " separator" : "") << (v.radio ? " radio" : "")
        << (v.checked ? " checked" : "") << (v.grayed ? " grayed" : "") << "}";
}

// One application object and one window serve the whole suite, as the code under test reaches them
// through the global theApp. SetUp therefore has to put back whatever a test may have changed; a
// new test that alters another field of theApp must restore it or add it there.
class CommandsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // GoogleTest runs this again on each round of --gtest_repeat; the application and window
        // of the first round are then kept.
        if (theApp != nullptr) {
            return;
        }
        // Made before the application, so that it is in place when the constructor runs, and
        // static, so that it outlives this function.
        static ScopedConfigFile config;
        // Never destroyed: a frame worker started by a test may still use it at exit.
        platform::initApplication();
        theApp = new OvistoApp(nullptr, 1);
        // The class has to be registered before the window is created from it. Its procedure is
        // what brings the window's messages to testWindowProc.
        platform::registerWindowClass({L"OvistoCommandsTest", testWindowProc, 0, 0});
        theApp->mainWindow =
            platform::createWindow(L"OvistoCommandsTest", L"Ovisto", {100, 200, 430, 450});
    }

    // Leaves an idle program: no cameras, no connection cycle, automatic switching on. The window
    // is shown and windowHidden is false, since the toggle tests start from the two agreeing.
    void SetUp() override {
        received.clear();
        probeSawDialog = false;
        probesHandled = 0;
        theApp->cameras.clear();
        theApp->currentCamera = 0;
        theApp->connecting = false;
        theApp->autoSwitch = 1;
        reconnectRequested = false;
        platform::showWindow(theApp->mainWindow, true);
        theApp->windowHidden = false;
    }

    // The hooks go first, because they capture locals of the finished test by reference and must
    // not be called again. Then the queue is emptied, so that a message left over is not handled
    // in the next test; what this records is cleared by SetUp.
    void TearDown() override {
        platform::setMenuTrackHook({});
        platform::setShellOpenHook({});
        platform::processEvents();
    }

    static bool shown() { return platform::isWindowVisible(theApp->mainWindow); }
    // The timer stands for the showing of frames: hiding the window is expected to stop it and
    // showing the window to start it again.
    static bool framesRunning() {
        return platform::isTimerRunning(theApp->mainWindow, kFrameTimerId);
    }
};

TEST_F(CommandsTest, TrayIconIsAddedWithItsRecordAndRemoved) {
    // The log line is expected at this level. The level goes back to 0 as soon as the output is
    // taken, so that the later tests run without it.
    theApp->logLevel = 3;
    StdoutCapture capture;
    addTrayIcon();
    EXPECT_EQ(capture.finish(), "Create notify icon\n");
    theApp->logLevel = 0;

    // A reference to the application's own record, filled in by addTrayIcon. Adding and deleting
    // below work on that same record.
    const platform::NotifyIconData& icon = theApp->trayIcon;
    EXPECT_EQ(icon.window, theApp->mainWindow);
    EXPECT_EQ(icon.id, 1u);
    EXPECT_EQ(icon.flags, platform::kNotifyMessage | platform::kNotifyIcon | platform::kNotifyTip);
    // Written as a number, so a change of the constant behind it fails here. It has to be the
    // message that testWindowProc handles as kTrayCallback, or clicks on the icon would not reach
    // onTrayNotify.
    EXPECT_EQ(icon.callbackMessage, 1124u);
    EXPECT_EQ(icon.icon, 103);
    EXPECT_EQ(icon.tip, L"Ovisto");
    EXPECT_TRUE(platform::notifyIconExists(theApp->mainWindow, 1));
    // Added once: a second add of the same icon is refused.
    EXPECT_FALSE(platform::notifyIconAdd(icon));

    // Deleting works once and is then refused. It also frees the id for the next test that calls
    // addTrayIcon, as a second add of the same icon fails.
    EXPECT_TRUE(platform::notifyIconDelete(icon));
    EXPECT_FALSE(platform::notifyIconExists(theApp->mainWindow, 1));
    EXPECT_FALSE(platform::notifyIconDelete(icon));
}

TEST_F(CommandsTest, TrayClicksToggleTheWindowAndOpenTheTrayMenu) {
    addTrayIcon();
    int menusShown = 0;
    // Stands in for the popup and its loop. It returns 0, meaning nothing chosen, so a right click
    // neither blocks the test nor queues a command.
    platform::setMenuTrackHook([&](const Menu&) {
        ++menusShown;
        return 0;
    });
    // The frame timer has to run beforehand, or its stopping with the window could not be seen.
    startFrames();
    ASSERT_TRUE(shown());
    ASSERT_TRUE(framesRunning());

    // Asserted, because without an icon to click the state checks below would say nothing about
    // the handler.
    ASSERT_TRUE(platform::simulateTrayClick(theApp->mainWindow, 1, platform::TrayClick::kLeft));
    EXPECT_FALSE(shown());
    EXPECT_TRUE(theApp->windowHidden);
    EXPECT_FALSE(framesRunning());

    platform::simulateTrayClick(theApp->mainWindow, 1, platform::TrayClick::kLeft);
    EXPECT_TRUE(shown());
    EXPECT_FALSE(theApp->windowHidden);
    EXPECT_TRUE(framesRunning());

    // A double click is two left-button releases: hidden and shown again.
    received.clear();
    // The two releases cancel out: shown, hidden, shown. The window therefore ends as it began,
    // and it is the record that proves both arrived.
    platform::simulateTrayClick(theApp->mainWindow, 1, platform::TrayClick::kDouble);
    ASSERT_EQ(received.size(), 2u);
    for (const Received& r : received) {
        EXPECT_EQ(r.message, platform::kTrayCallback);
        EXPECT_EQ(r.wParam, 1u);
        EXPECT_EQ(r.lParam, platform::kLeftButtonUp);
    }
    EXPECT_TRUE(shown());
    EXPECT_TRUE(framesRunning());

    // The middle button does nothing; the right one opens the menu.
    platform::simulateTrayClick(theApp->mainWindow, 1, platform::TrayClick::kMiddle);
    EXPECT_EQ(menusShown, 0);
    EXPECT_TRUE(shown());
    platform::simulateTrayClick(theApp->mainWindow, 1, platform::TrayClick::kRight);
    EXPECT_EQ(menusShown, 1);
    EXPECT_TRUE(shown());

    // Takes the icon away again so that another test can add it under the same id.
    platform::notifyIconDelete(theApp->trayIcon);
}

TEST_F(CommandsTest, ToggleHotkeyHidesAndShowsAndTheSwitchingHotkeyFlips) {
    startFrames();
    onHotkey(kHotkeyToggleWindow);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(theApp->windowHidden);
    EXPECT_FALSE(framesRunning());
    onHotkey(kHotkeyToggleWindow);
    EXPECT_TRUE(shown());
    EXPECT_FALSE(theApp->windowHidden);
    EXPECT_TRUE(framesRunning());

    {
        // The frame worker, started above, reads it.
        boost::mutex::scoped_lock lock(theApp->frameLock);
        theApp->currentCamera = 2;
    }
    // The switch starts at 1 from SetUp and goes 1, 0, 1. With 5 it goes to 0 and not to some
    // other value, so it is tested for being nonzero and not flipped bit by bit.
    onHotkey(kHotkeyAutoSwitch);
    EXPECT_EQ(theApp->autoSwitch.load(), 0);
    onHotkey(kHotkeyAutoSwitch);
    EXPECT_EQ(theApp->autoSwitch.load(), 1);
    theApp->autoSwitch = 5;  // anything but 0 counts as on
    onHotkey(kHotkeyAutoSwitch);
    EXPECT_EQ(theApp->autoSwitch.load(), 0);
    // Turning automatic switching on or off does not move the view from the camera chosen above.
    EXPECT_EQ(theApp->currentCamera, 2);

    // Ids without a hotkey behind them, zero and a negative one included, must change neither the
    // window nor the switch, which the last flip left at 0.
    for (int other : {0, 2, 7, 9, -1}) {
        onHotkey(other);
    }
    EXPECT_TRUE(shown());
    EXPECT_EQ(theApp->autoSwitch.load(), 0);
}

TEST_F(CommandsTest, HotkeysRegisterNothingWithoutAnXDisplay) {
    // Offscreen there is no keyboard to grab; registration reports it and holds nothing.
    EXPECT_FALSE(platform::registerHotKey(theApp->mainWindow, 1, platform::kModControl, 0x51));
    // Refused too, as the failed registration left nothing to release.
    EXPECT_FALSE(platform::unregisterHotKey(theApp->mainWindow, 1));
    // The application's own wrappers give no result that is looked at here; they have to return
    // normally although the registration underneath cannot succeed.
    registerHotkey(0x0251, kHotkeyToggleWindow);
    unregisterHotkey(kHotkeyToggleWindow);
}

TEST_F(CommandsTest, CameraMenuListsTheCamerasThenTheFixedItems) {
    // The fixed part of the menu, the same for each case. Columns are id, text, separator, radio,
    // checked, grayed; the two separators have ids of their own and no text.
    const std::vector<ItemView> tail = {
        {5, L"", true, false, false, false},
        {1, L"Настройки", false, false, false, false},
        {4, L"Справка", false, false, false, false},
        {240, L"", true, false, false, false},
        {7, L"Переподключиться", false, false, false, false},
        {6, L"Выход", false, false, false, false},
    };
    // The head holds the camera items expected above the fixed ones. An item's id is 10 plus the
    // camera's index, so the second of three cameras has 11.
    struct Case {
        const char* what;
        CameraList cameras;
        std::int32_t current;
        bool connecting;
        std::vector<ItemView> head;
    } cases[] = {
        {"three cameras, the second current",
         {{L"A", L"/a"}, {L"B", L"/b"}, {L"C", L"/c"}},
         1,
         false,
         {{10, L"A", false, true, false, false},
          {11, L"B", false, true, true, false},
          {12, L"C", false, true, false, false}}},
        {"current beyond the list checks none",
         {{L"Вход", L"/0"}, {L"Yard", L"/1"}},
         5,
         false,
         {{10, L"Вход", false, true, false, false}, {11, L"Yard", false, true, false, false}}},
        {"empty list", {}, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        theApp->cameras = c.cameras;
        theApp->currentCamera = c.current;
        theApp->connecting = c.connecting;
        std::vector<ItemView> seen;
        bool lockFree = false;
        // Called from within showCameraMenu with the finished menu, which is the moment to look at
        // both the items and the lock.
        platform::setMenuTrackHook([&](const Menu& menu) {
            seen = viewOf(menu);
            // The menu shows without frameLock held.
            lockFree = theApp->frameLock.try_lock();
            // Given back at once: the mutex is not recursive, and the code under test takes it
            // again for the next case.
            if (lockFree) {
                theApp->frameLock.unlock();
            }
            return 0;
        });
        showCameraMenu();
        // Three cameras make 3 + 6 = 9 items. An empty list leaves the 6 fixed ones, with the
        // separator first.
        std::vector<ItemView> expected = c.head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(lockFree);
    }
    // A command would only be queued by showCameraMenu, so the queue has to run before the empty
    // record proves anything.
    platform::processEvents();
    EXPECT_TRUE(received.empty()) << "nothing chosen, no command";
}

TEST_F(CommandsTest, CameraMenuGreysOnlySettingsWhileConnecting) {
    theApp->cameras = {{L"A", L"/a"}};
    theApp->connecting = true;
    std::vector<ItemView> seen;
    platform::setMenuTrackHook([&](const Menu& menu) {
        seen = viewOf(menu);
        return 0;
    });
    showCameraMenu();
    // One camera and six fixed items. Without this check an empty menu would pass the loop below.
    ASSERT_EQ(seen.size(), 7u);
    for (const ItemView& item : seen) {
        // Compares two truth values, so it fails both when the settings item is not grey and when
        // another item is.
        EXPECT_EQ(item.grayed, item.id == 1) << "item " << item.id;
    }
}

TEST_F(CommandsTest, ChosenCameraArrivesAsACommandAfterTheMenuHasClosed) {
    theApp->cameras = {{L"A", L"/a"}, {L"B", L"/b"}, {L"C", L"/c"}};
    theApp->currentCamera = 1;
    theApp->lastSwitchTick = 1234;
    // Answers as if the user had chosen the item with id 12, the third camera: 12 - 10 = index 2.
    platform::setMenuTrackHook([](const Menu&) { return 12; });
    showCameraMenu();
    EXPECT_TRUE(received.empty()) << "the command is queued, not handled inside the menu";
    EXPECT_EQ(theApp->currentCamera, 1);

    platform::processEvents();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, platform::kCommand);
    EXPECT_EQ(received[0].wParam, 12u);
    EXPECT_EQ(theApp->currentCamera, 2);
    // A choice by hand moves the camera but leaves the time of the last switch alone.
    EXPECT_EQ(theApp->lastSwitchTick, 1234u);
}

TEST_F(CommandsTest, TrayMenuIsTheResourceAndItsExitEndsTheProgram) {
    std::vector<ItemView> seen;
    platform::setMenuTrackHook([&](const Menu& menu) {
        seen = viewOf(menu);
        // The id of the exit item, so this one call shows the menu and also starts the exit
        // checked further down.
        return 2;
    });
    theApp->connecting = true;  // the tray menu greys nothing
    onTrayNotify(platform::kRightButtonUp);
    const std::vector<ItemView> expected = {
        {3, L"Обновить список камер", false, false, false, false},
        {1, L"Настройки", false, false, false, false},
        {0, L"", true, false, false, false},
        {2, L"Выход", false, false, false, false},
    };
    EXPECT_EQ(seen, expected);
    platform::processEvents();
    // The choice is posted as one command; testWindowProc hands it to onCommand, which answers
    // with one destroy notification.
    EXPECT_EQ(countReceived(platform::kCommand), 1);
    EXPECT_EQ(countReceived(platform::kDestroy), 1);

    // Other mouse messages over the icon show nothing.
    seen.clear();
    // The hook is still set and would fill the list again, so its staying empty shows that no menu
    // was opened.
    for (unsigned event :
         {platform::kLeftButtonDoubleClick, platform::kRightButtonDown, platform::kMouseMove, 0u}) {
        onTrayNotify(event);
    }
    EXPECT_TRUE(seen.empty());
}

// ----- the real popup menus, clicked the way the window system delivers a click -----

// Runs `script` with the popup menu once it is open, inside the menu's own loop.
void whenMenuOpens(std::function<void(QMenu*)> script) {
    // The open menu runs its own loop and the call that opens it returns only when it closes, so
    // the script has to be armed before that call. The timer fires in whichever loop is running
    // and, while no popup is up yet, arms itself again 10 ms later. A script must choose an item
    // or close the menu, or the opening call does not return.
    QTimer::singleShot(10, [script] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            script(menu);
        } else {
            whenMenuOpens(script);
        }
    });
}

// The text has to match exactly, and the first match wins; null when there is none, which callers
// check where the item may be missing.
QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Sends the events straight to the menu, so their effect can be checked as soon as this returns.
// The press names the button among those held down and the release no longer does, as with a real
// mouse.
void clickItem(QMenu* menu, QAction* action, Qt::MouseButton button) {
    const QPointF at(menu->actionGeometry(action).center());
    const QPointF global = menu->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(menu, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(menu, &release);
}

TEST_F(CommandsTest, MenuItemsAreChosenWithTheLeftButtonOnly) {
    theApp->cameras = {{L"A", L"/a"}, {L"B", L"/b"}, {L"C", L"/c"}};
    theApp->connecting = true;  // "Выход" of the tray menu still ends the program
    // No menu hook is set in this test, so the functions in the table open real popups.
    const struct {
        const char* menu;
        void (*open)();
        QString item;
        unsigned command;
    } cases[] = {
        {"camera menu", showCameraMenu, QStringLiteral("C"), 12},
        {"tray menu", showTrayMenu, QStringLiteral("Выход"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.menu);
        received.clear();
        bool found = false;
        // These start false, so a script that did not run or did not find its item cannot pass.
        bool openAfterRight = false;
        bool openAfterMiddle = false;
        whenMenuOpens([&](QMenu* menu) {
            QAction* action = actionNamed(menu, c.item);
            found = action != nullptr;
            if (action == nullptr) {
                menu->close();
                return;
            }
            // The left click comes last because it closes the menu; the other two are tried on the
            // same item while it is still open.
            clickItem(menu, action, Qt::RightButton);
            openAfterRight = menu->isVisible();
            clickItem(menu, action, Qt::MiddleButton);
            openAfterMiddle = menu->isVisible();
            clickItem(menu, action, Qt::LeftButton);
        });
        c.open();
        platform::processEvents();
        ASSERT_TRUE(found) << "no item " << c.item.toStdString();
        EXPECT_TRUE(openAfterRight) << "the right button closed the menu";
        EXPECT_TRUE(openAfterMiddle) << "the middle button closed the menu";
        // Asserted, as the next line reads the first entry. A right or middle click that also
        // chose would make the count 2.
        ASSERT_EQ(countReceived(platform::kCommand), 1) << "only the left click chooses";
        EXPECT_EQ(received[0].wParam, c.command);
    }
    // The camera menu's item had command 12, which is index 2. The record was cleared before the
    // tray case, so the one destroy notification below comes from that case's exit.
    EXPECT_EQ(theApp->currentCamera, 2);
    EXPECT_EQ(countReceived(platform::kDestroy), 1);
}

TEST_F(CommandsTest, MenuResourceNamesCompareWithoutCase) {
    for (const wchar_t* name : {L"TrayMenu", L"TRAYMENU", L"traymenu"}) {
        // The resource is an outer menu with the single entry "Tray"; the four items that the tray
        // icon shows are in that entry's submenu.
        Menu* menu = platform::loadMenu(nullptr, name);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->items.size(), 1u);
        EXPECT_EQ(menu->items[0].text, L"Tray");
        Menu* popup = platform::subMenu(menu, 0);
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->items.size(), 4u);
        // Null both for a position past the end and for an item that has no submenu.
        EXPECT_EQ(platform::subMenu(menu, 1), nullptr);
        EXPECT_EQ(platform::subMenu(popup, 0), nullptr);
        platform::destroyMenu(menu);
    }
    // Only the case may differ: a name that merely begins with the known one is not found.
    EXPECT_EQ(platform::loadMenu(nullptr, L"TrayMenus"), nullptr);
    EXPECT_EQ(platform::loadMenu(nullptr, L""), nullptr);
}

TEST(HelpFilePathTest, HelpFileSitsBesideTheExecutable) {
    struct Case {
        const wchar_t* executable;
        const wchar_t* help;
    } cases[] = {
        {L"/opt/apps/viewer", L"/opt/apps/help.txt"},
        {L"/ovisto", L"/help.txt"},
        {L"/a b/c.d/ovisto", L"/a b/c.d/help.txt"},
        {L"ovisto", L"ovisto/help.txt"},
    };
    for (const Case& c : cases) {
        // The part after the last slash is replaced, so a dot in a folder's name is not taken for
        // an extension. A path without a slash is treated as the folder itself: "ovisto" becomes
        // "ovisto/help.txt".
        EXPECT_EQ(helpFilePath(c.executable), c.help);
    }
}

// Installed under a prefix, bin/ovisto finds share/ovisto/help.txt; one beside it comes first.
// The prefix has a windows-1251 name ("Видео"), which is not UTF-8.
TEST(HelpFilePathTest, BesideTheExecutableElseInTheSharedFolderOfItsPrefix) {
    TempDir dir;
    // The bytes are not valid UTF-8, so the path has to survive fromFileName and toFileName
    // unchanged; a lossy conversion would make the files created below impossible to find.
    const std::string prefix = dir.file("\xC2\xE8\xE4\xE5\xEE");
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::create_directories(prefix + "/share/ovisto");
    const std::wstring executable = fromFileName(prefix + "/bin/ovisto");
    EXPECT_EQ(toFileName(helpFilePath(executable)), prefix + "/bin/help.txt");  // neither
    // The files appear one after the other, and the order matters: with neither, the path beside
    // the program is given; with the shared one alone, that one; with both, the one beside the
    // program again.
    writeFileBytes(prefix + "/share/ovisto/help.txt", "help");
    EXPECT_EQ(toFileName(helpFilePath(executable)), prefix + "/share/ovisto/help.txt");
    writeFileBytes(prefix + "/bin/help.txt", "help");
    EXPECT_EQ(toFileName(helpFilePath(executable)), prefix + "/bin/help.txt");
}

// One row per command value: what it does when idle and while a connection cycle runs.
struct Effects {
    bool camera = false;     // currentCamera set to command - 10
    bool dialog = false;     // the settings dialog opened
    bool destroy = false;    // the destroy notification sent to the main window
    bool refresh = false;    // the camera list asked of the connection worker
    bool help = false;       // help.txt opened
    bool reconnect = false;  // a reconnect requested
    // Compared as a whole, so a row fails on an effect too many just as on a missing one. The
    // fields default to false, and the table names only what a command is expected to do.
    bool operator==(const Effects&) const = default;
};

void PrintTo(const Effects& e, std::ostream* os) {
    *os << "{camera " << e.camera << ", dialog " << e.dialog << ", destroy " << e.destroy
        << ", refresh " << e.refresh << ", help " << e.help << ", reconnect " << e.reconnect << "}";
}

TEST_F(CommandsTest, EachCommandDoesItsOneThingAndRefusedOnesNothingWhileConnecting) {
    // Two cameras, unlike the single one in the list below. If a command fetched and applied this
    // page, the changed list would give it away.
    const std::string page =
        "<html><body><a href=\"/camera?id=0\">Gate</a><br><a href=\"/camera?id=1\">Yard</a>"
        "</body></html>";
    // Atomic, since the test reads it while the server's handler may be adding to it.
    std::atomic<int> pageRequests{0};
    ScriptedServer server([&](const ScriptedRequest&, ScriptedConnection& c) {
        ++pageRequests;
        c.respond(200, page, {{"Content-Type", "text/html; charset=windows-1251"}});
    });
    const CameraList before = {{L"Old", L"/old"}};

    std::vector<std::string> opened;
    // Takes the place of starting a program, so the help command only leaves the path it would
    // have opened.
    platform::setShellOpenHook([&](const std::string& path) { opened.push_back(path); });
    const std::string helpPath = toFileName(helpFilePath(fromFileName(platform::executablePath())));
    ASSERT_EQ(helpPath.substr(0, 1), "/");

    const Effects none;
    struct Case {
        std::int32_t command;
        Effects idle;
        Effects connecting;
    } cases[] = {
        {10, {.camera = true}, {.camera = true}},
        {12, {.camera = true}, {.camera = true}},
        {10 + 500, {.camera = true}, {.camera = true}},
        {1, {.dialog = true}, none},
        {2, {.destroy = true}, {.destroy = true}},
        {3, {.refresh = true}, none},
        {4, {.help = true}, {.help = true}},
        {5, none, none},
        {6, {.destroy = true}, {.destroy = true}},
        {7, {.reconnect = true}, {.reconnect = true}},  // also ends a cycle that stalls
        {0, none, none},
        {8, none, none},
        {9, none, none},
        {-1, none, none},
        {INT_MIN, none, none},
    };
    for (const Case& c : cases) {
        for (const bool connecting : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "command " << c.command << (connecting ? " while connecting" : ""));
            // A fresh connection to the page's server, a list that differs from its one.
            theApp->httpSession = net::openSession(L"Ovisto");
            // Made anew for each run, because the reconnect command drops the connection and its
            // disappearance is what shows that effect.
            theApp->httpConnection = net::connect(theApp->httpSession, L"127.0.0.1", server.port());
            theApp->cameras = before;
            theApp->currentCamera = 999;  // no command of the table chooses it
            theApp->connecting = connecting;
            reconnectRequested = false;
            cameraRefreshRequested = false;
            received.clear();
            opened.clear();
            probesHandled = 0;
            probeSawDialog = false;
            const int requestsBefore = pageRequests;

            // Handled only by a loop that runs while the command does: the modal dialog's.
            platform::postMessage(theApp->mainWindow, kProbe, 0, 0);
            // Called directly and not posted, so that the probe stays behind it in the queue. A
            // command that opens the modal dialog runs a loop, which handles the probe, and that
            // closes the dialog; other commands return with the probe still waiting.
            onCommand(c.command);
            // Has to be read before the events are processed on the next line, after which the
            // count is 1 for commands without a dialog as well.
            const bool dialogSeen = probesHandled == 1 && probeSawDialog;
            platform::processEvents();
            // Handled exactly once, so no probe is left over to disturb the next run.
            ASSERT_EQ(probesHandled, 1);

            Effects seen;
            // Widened before the subtraction, because INT_MIN - 10 does not fit in 32 bits.
            // Command 12 must give camera 2 and command 510 camera 500, although the list has one
            // entry: the number is not checked against the list.
            seen.camera = theApp->currentCamera == static_cast<long long>(c.command) - 10;
            seen.dialog = dialogSeen;
            seen.destroy = countReceived(platform::kDestroy) == 1;
            // Handed over, never fetched here: a server that stalls would freeze the window.
            seen.refresh = cameraRefreshRequested && theApp->cameras == before &&
                           pageRequests == requestsBefore;
            seen.help = opened.size() == 1 && opened[0] == helpPath;
            // All three together: the request is noted, connecting is true even if the program was
            // idle before, and the old connection is gone.
            seen.reconnect = reconnectRequested && theApp->connecting && !theApp->httpConnection;
            EXPECT_EQ(seen, connecting ? c.connecting : c.idle);

            // What a command does not do stays as it was.
            if (!seen.camera) {
                // Still the value set before the command, so a number that is no camera command
                // did not slip through as a negative index either.
                EXPECT_EQ(theApp->currentCamera, 999);
            }
            EXPECT_EQ(theApp->cameras, before);
            EXPECT_EQ(pageRequests, requestsBefore);
            if (!seen.refresh) {
                EXPECT_FALSE(cameraRefreshRequested);
            }
            if (!seen.reconnect) {
                EXPECT_FALSE(reconnectRequested);
                // Without a reconnect the flag is what this run set it to, true or false.
                EXPECT_EQ(theApp->connecting.load(), connecting);
            }
            EXPECT_LE(countReceived(platform::kDestroy), 1);
            // The dialog closed by the probe has also taken its pointer back, so the next run does
            // not find it open.
            EXPECT_EQ(theApp->settingsDialog.load(), nullptr);
        }
    }
    // The application outlives this test while the server does not, so the connection and its
    // session are let go here.
    theApp->connecting = false;
    theApp->httpConnection.reset();
    theApp->httpSession.reset();
}

// ----- camera lists too long for the screen: a list that scrolls, the commands below it -----

CameraList numberedCameras(int count) {
    CameraList cameras;
    cameras.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The index is part of both the name and the path, so a row's text tells whether it is in
        // its right place.
        cameras.push_back({L"Камера " + std::to_wstring(i), L"/camera?id=" + std::to_wstring(i)});
    }
    return cameras;
}

// The scrolling list of the menu; null when the cameras are plain items.
QListView* cameraList(QMenu* menu) {
    // The first widget action decides. If it holds something other than a list view, the cast
    // gives null as well.
    for (QAction* action : menu->actions()) {
        if (auto* section = qobject_cast<QWidgetAction*>(action)) {
            return qobject_cast<QListView*>(section->defaultWidget());
        }
    }
    return nullptr;
}

// The area that a menu may cover, which leaves out space that the desktop reserves for itself.
QRect availableScreen() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The six fixed items in menu order, the separators as empty texts.
const std::vector<std::string> kCommandTexts = {"", "Настройки",        "Справка",
                                                "", "Переподключиться", "Выход"};

TEST_F(CommandsTest, CamerasThatDoNotFitTheScreenScrollInOneListAboveTheCommands) {
    const struct {
        int cameras;
        std::int32_t current;
        bool scrolls;
    } cases[] = {
        {3, 1, false},   {10, 9, false},     {5000, 4321, true},
        {5000, 0, true}, {5000, 4999, true}, {50000, 49000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cameras << " cameras, current " << c.current);
        theApp->cameras = numberedCameras(c.cameras);
        theApp->currentCamera = c.current;
        std::vector<std::string> plain;
        std::vector<std::string> commands;
        std::vector<int> rowsChecked;
        int rows = 0;
        // This and commandsBelow start true and are only ever lowered, so they would hold even if
        // nothing had been looked at. The checks of the row count and of the command texts rule
        // that out.
        bool namesInOrder = true;
        int current = -1;
        bool currentInView = false;
        bool sectionActive = false;
        bool commandsBelow = true;
        QRect menuRect;
        whenMenuOpens([&](QMenu* menu) {
            menuRect = menu->geometry();
            QListView* list = cameraList(menu);
            QRect listRect;
            // Items ahead of the list go to `plain`, those after it to `commands`. In a menu
            // without a list this stays false and the whole menu lands in `plain`, which is why
            // the short cases expect cameras and commands together there.
            bool afterList = false;
            for (QAction* action : menu->actions()) {
                if (qobject_cast<QWidgetAction*>(action) != nullptr) {
                    listRect = menu->actionGeometry(action);
                    sectionActive = menu->activeAction() == action;
                    afterList = true;
                } else if (afterList) {
                    commands.push_back(action->text().toStdString());
                    // QRect::bottom is the last pixel row inside: a list from 0 with height 400
                    // ends at 399, and the item right below it starts at 400.
                    commandsBelow =
                        commandsBelow && menu->actionGeometry(action).top() >= listRect.bottom();
                } else {
                    plain.push_back(action->text().toStdString());
                }
            }
            if (list != nullptr) {
                QAbstractItemModel* model = list->model();
                rows = model->rowCount();
                // Reads the model and not the view, so names and check marks are compared for the
                // rows out of sight too, up to 50000 of them.
                for (int row = 0; row < rows; ++row) {
                    const QModelIndex index = model->index(row, 0);
                    namesInOrder =
                        namesInOrder && index.data().toString() == QString("Камера %1").arg(row);
                    if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
                        rowsChecked.push_back(row);
                    }
                }
                current = list->currentIndex().row();
                // Both rectangles are in viewport coordinates, and the row has to lie inside
                // entirely; one cut off at the edge does not count as in view.
                currentInView =
                    list->viewport()->rect().contains(list->visualRect(model->index(c.current, 0)));
            }
            // Closes without a choice, which lets showCameraMenu return and keeps the record empty
            // for the check at the end.
            menu->close();
        });
        showCameraMenu();
        platform::processEvents();
        EXPECT_TRUE(availableScreen().contains(menuRect))
            << "the menu runs off the screen: " << menuRect.y() << " + " << menuRect.height();
        if (!c.scrolls) {
            // As ever: one radio item a camera, then the commands.
            std::vector<std::string> expected;
            for (int i = 0; i < c.cameras; ++i) {
                expected.push_back("Камера " + std::to_string(i));
            }
            expected.insert(expected.end(), kCommandTexts.begin(), kCommandTexts.end());
            EXPECT_EQ(plain, expected);
            EXPECT_EQ(rows, 0);
            // The checks below are about the list, which a short menu does not have.
            continue;
        }
        EXPECT_EQ(plain, std::vector<std::string>{}) << "cameras outside the list";
        EXPECT_EQ(commands, kCommandTexts);
        EXPECT_TRUE(commandsBelow);
        EXPECT_EQ(rows, c.cameras);
        EXPECT_TRUE(namesInOrder);
        EXPECT_EQ(rowsChecked, std::vector<int>{c.current});
        // Opened at the current camera, where the keyboard starts.
        EXPECT_TRUE(currentInView);
        EXPECT_EQ(current, c.current);
        EXPECT_TRUE(sectionActive);
    }
    EXPECT_TRUE(received.empty());
}

TEST_F(CommandsTest, LongCameraNamesAreCutInTheMiddleWithTheWholeNameAsTip) {
    const QString start = "Начало ";
    const QString end = " конец";
    // Exactly 3000 characters: 7 at the start, 6 at the end and 2987 of filler between, so both
    // recognisable ends should be left after a cut in the middle.
    const QString longName = start + QString(3000 - start.size() - end.size(), 'x') + end;
    const int third = availableScreen().width() / 3;
    // The small count gives plain menu items and the large one the scrolling list; the limit and
    // the tips have to be the same in both.
    for (const int count : {3, 5000}) {
        SCOPED_TRACE(testing::Message() << count << " cameras");
        theApp->cameras = numberedCameras(count);
        // Only the second camera gets the long name. The first keeps its short one and serves as
        // the control for the missing tip.
        theApp->cameras[1].name = longName.toStdWString();
        QString shown;
        QString tip;
        // Not empty, so the check for an empty tip cannot pass if the script did not run.
        QString shortTip = "unset";
        int shownWidth = 0;
        int menuWidth = 0;
        bool tipsShown = false;
        whenMenuOpens([&](QMenu* menu) {
            menuWidth = menu->width();
            if (QListView* list = cameraList(menu)) {
                const QModelIndex index = list->model()->index(1, 0);
                shown = index.data().toString();
                tip = index.data(Qt::ToolTipRole).toString();
                shortTip = list->model()->index(0, 0).data(Qt::ToolTipRole).toString();
                shownWidth = list->fontMetrics().horizontalAdvance(shown);
                tipsShown = true;  // the list's own tips
            } else {
                // The cameras come first in the menu, so action 1 is the camera with the long
                // name.
                QAction* action = menu->actions()[1];
                shown = action->text();
                tip = action->toolTip();
                // An action without a tip of its own gives its text.
                shortTip = menu->actions()[0]->toolTip() == menu->actions()[0]->text()
                               ? QString()
                               : menu->actions()[0]->toolTip();
                shownWidth = menu->fontMetrics().horizontalAdvance(shown);
                // QMenu shows the tips of its actions only when this property is set, so a tip
                // stored on the action is not enough.
                tipsShown = menu->toolTipsVisible();
            }
            menu->close();
        });
        showCameraMenu();
        platform::processEvents();
        EXPECT_TRUE(shown.startsWith(start)) << shown.left(20).toStdString();
        EXPECT_TRUE(shown.endsWith(end)) << shown.right(20).toStdString();
        // The ellipsis character, put in place of the part cut out.
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_LE(shownWidth, third);
        // With a screen 800 wide the limit is 266, and the cut name may be from 134 to 266 wide.
        EXPECT_GT(shownWidth, third / 2) << "cut far shorter than it may be";
        EXPECT_EQ(tip, longName);
        EXPECT_TRUE(tipsShown);
        EXPECT_EQ(shortTip, QString()) << "a name that fits has no tip";
        EXPECT_LT(menuWidth, availableScreen().width() / 2);
    }
}

// The list is as wide as its widest name (up to the limit), wherever that name is.
TEST_F(CommandsTest, TheScrollingListMakesRoomForItsWidestNameWhereverItIs) {
    // Measured in the font that Qt uses for menus, as a width in another font would say little
    // about where the limit falls.
    const QFontMetrics metrics(QApplication::font("QMenu"));
    QString wide = "Камера с именем шире прочих";
    // Grows by one letter until the name reaches a quarter of the screen's width. That is wide,
    // yet under the limit of a third, so the list has to show it uncut.
    while (metrics.horizontalAdvance(wide) < availableScreen().width() / 4) {
        wide += "ш";
    }
    // Opens the camera menu for the given list, measures it and closes it. `shown` is written only
    // when there is a scrolling list, so the short menu below leaves its argument alone.
    const auto menuWidth = [](const CameraList& cameras, QString* shown) {
        theApp->cameras = cameras;
        int width = 0;
        whenMenuOpens([&](QMenu* menu) {
            width = menu->width();
            if (QListView* list = cameraList(menu)) {
                *shown = list->model()->index(4000, 0).data().toString();
            }
            menu->close();
        });
        showCameraMenu();
        platform::processEvents();
        return width;
    };
    QString unused;
    const int plain = menuWidth({{L"A", L"/a"}, {wide.toStdWString(), L"/w"}}, &unused);
    CameraList many = numberedCameras(5000);
    // Far from the rows in view, since the menu opens at camera 0. A width taken from the visible
    // rows alone would miss this name.
    many[4000].name = wide.toStdWString();
    QString shown;
    const int scrolling = menuWidth(many, &shown);
    EXPECT_EQ(shown, wide) << "a name narrower than the limit is cut";
    EXPECT_GE(scrolling, plain) << "narrower than a plain menu with that name";
    // The counterpart: without the wide name the menu must be narrower, so the width does follow
    // the names and is not simply a fixed large one.
    EXPECT_LT(menuWidth(numberedCameras(5000), &shown), scrolling)
        << "as wide without the wide name as with it";
}

// Delivered before it returns, so a script can read the new current row right after a key.
void sendKey(QWidget* to, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(to, &release);
}

// The row must be in view, because its rectangle gives the place to click; the cases stay within a
// few rows of the current camera, where the menu opens. The events go to the viewport, which is
// the widget that gets the mouse in an item view, and the move comes first, as a real pointer
// arrives before it presses.
void clickRow(QListView* list, int row, Qt::MouseButton button) {
    const QPointF at(list->visualRect(list->model()->index(row, 0)).center());
    const QPointF global = list->viewport()->mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
}

// An angle of 120 is one notch of an ordinary wheel, and the negative sign turns it towards the
// user, which scrolls down. The notches are sent singly, as a wheel gives them.
void wheelDown(QListView* list, int notches) {
    const QPointF at(list->viewport()->rect().center());
    const QPointF global = list->viewport()->mapToGlobal(at);
    for (int i = 0; i < notches; ++i) {
        QWheelEvent wheel(at, global, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
    }
}

TEST_F(CommandsTest, AnEntryOfTheScrollingListOrACommandBelowIsChosenByPointerAndKeys) {
    constexpr int kCameras = 5000;
    // Away from both ends, so the keys can move either way from here without being stopped at the
    // first or last row.
    constexpr int kCurrent = 4321;
    theApp->cameras = numberedCameras(kCameras);
    // The keys go to the menu and not to its list, so the cases also show that the menu passes
    // them on.
    const auto keys = [](QMenu* menu, std::initializer_list<int> sequence) {
        for (int key : sequence) {
            sendKey(menu, key);
        }
    };
    // What is done in the open menu; it gives the command that should come of it.
    const struct {
        const char* what;
        std::function<unsigned(QMenu*, QListView*)> act;
    } cases[] = {
        {"left click on a row",
         [](QMenu*, QListView* list) {
             // Row 4321 + 3 = 4324, hence command 4334.
             clickRow(list, kCurrent + 3, Qt::LeftButton);
             return 10u + kCurrent + 3;
         }},
        {"right and middle clicks choose nothing, a left click does",
         [](QMenu*, QListView* list) {
             // The left click goes to another row than the first two, so a wrong choice shows in
             // the number as well: 4329 for the right or middle button, 4330 for the left.
             clickRow(list, kCurrent - 2, Qt::RightButton);
             clickRow(list, kCurrent - 2, Qt::MiddleButton);
             EXPECT_TRUE(list->isVisible()) << "a click of another button closed the menu";
             clickRow(list, kCurrent - 1, Qt::LeftButton);
             return 10u + kCurrent - 1;
         }},
        {"Enter at once: the current camera",
         [&](QMenu* menu, QListView*) {
             keys(menu, {Qt::Key_Return});
             return 10u + kCurrent;
         }},
        {"Down, Down, Up, Enter",
         [&](QMenu* menu, QListView*) {
             // Two down and one up leave it one below the current row. Key_Enter is the keypad's
             // key and Key_Return the main one, and both have to choose.
             keys(menu, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Enter});
             return 10u + kCurrent + 1;
         }},
        {"End, Up, Enter",
         [&](QMenu* menu, QListView*) {
             // End goes to the last row, 4999, and Up to 4998, which is command 5008.
             keys(menu, {Qt::Key_End, Qt::Key_Up, Qt::Key_Return});
             return 10u + kCameras - 2;
         }},
        {"Home, Enter",
         [&](QMenu* menu, QListView*) {
             keys(menu, {Qt::Key_Home, Qt::Key_Return});
             return 10u;
         }},
        {"PageDown moves a view's worth of rows, PageUp back",
         [&](QMenu* menu, QListView* list) {
             // Rows that fit the view, taken from the height of row 0. The integer division drops
             // a partly visible row, so the checks below allow one row either way.
             const int perPage =
                 list->viewport()->height() / list->visualRect(list->model()->index(0, 0)).height();
             keys(menu, {Qt::Key_PageDown});
             const int down = list->currentIndex().row();
             EXPECT_GE(down - kCurrent, perPage - 1);
             EXPECT_LE(down - kCurrent, perPage + 1);
             EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
             // The second page down and the page up cancel out, so Return has to choose the row
             // that the first page down reached.
             keys(menu, {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Return});
             return 10u + static_cast<unsigned>(down);
         }},
        {"past the last row into the commands: End, Down four times to Выход",
         [&](QMenu* menu, QListView*) {
             // The separators are stepped over, so the four Downs land on Настройки, Справка,
             // Переподключиться and Выход.
             keys(menu, {Qt::Key_End, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down,
                         Qt::Key_Return});
             return 6u;
         }},
        {"from the commands back into the list at its last row",
         [&](QMenu* menu, QListView*) {
             // Two Downs reach Справка, the first Up goes to Настройки, the second to the list's
             // last row, 4999, and the third to 4998, not back to the row where the list was
             // opened.
             keys(menu, {Qt::Key_End, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up,
                         Qt::Key_Up, Qt::Key_Return});
             return 10u + kCameras - 2;
         }},
        {"a left click on a command below the list",
         [](QMenu* menu, QListView*) {
             clickItem(menu, actionNamed(menu, "Справка"), Qt::LeftButton);
             return 4u;
         }},
        {"the wheel scrolls the list; the row then under the pointer is the keys' row",
         [&](QMenu* menu, QListView* list) {
             // The row at the top edge before scrolling; twenty notches have to move it by at
             // least twenty rows.
             const int top = list->indexAt(QPoint(1, 1)).row();
             wheelDown(list, 20);
             // The wheel events were sent at the middle of the view, so the row that has come to
             // lie there becomes the current one, and Down then goes one further.
             const int middle = list->indexAt(list->viewport()->rect().center()).row();
             EXPECT_GE(list->indexAt(QPoint(1, 1)).row(), top + 20);
             EXPECT_EQ(list->currentIndex().row(), middle);
             keys(menu, {Qt::Key_Down, Qt::Key_Return});
             return 10u + static_cast<unsigned>(middle) + 1;
         }},
    };
    std::vector<std::string> opened;
    // One case chooses Справка, whose command would otherwise start a program for the help file.
    platform::setShellOpenHook([&](const std::string& path) { opened.push_back(path); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, as a camera chosen in the one before has moved it.
        theApp->currentCamera = kCurrent;
        received.clear();
        unsigned expected = 0;
        bool closed = false;
        whenMenuOpens([&](QMenu* menu) {
            QListView* list = cameraList(menu);
            if (list == nullptr) {
                ADD_FAILURE() << "no scrolling list";
                menu->close();
                return;
            }
            expected = c.act(menu, list);
            // Read before the close below, which is there so that showCameraMenu returns even when
            // the choice did not close the menu.
            closed = !menu->isVisible();
            menu->close();
        });
        showCameraMenu();
        EXPECT_TRUE(closed) << "the choice left the menu open";
        platform::processEvents();
        // Asserted for the entry read next; the exit case also records a destroy notification,
        // which this count leaves out.
        ASSERT_EQ(countReceived(platform::kCommand), 1);
        EXPECT_EQ(received[0].wParam, expected);
    }
    EXPECT_EQ(opened.size(), 1u) << "Справка opens the help file";
}

TEST_F(CommandsTest, HelpSaysSoWhenNothingCanOpenIt) {
    // No opener on the path (no xdg-utils): the command must not just do nothing.
    const char* before = std::getenv("PATH");
    // Copied, since changing the variable may invalidate the pointer that getenv gave.
    const std::string path = before != nullptr ? before : "";
    setenv("PATH", "/nonexistent", 1);
    onCommand(4);
    // Put back before the first check, because a failed ASSERT leaves the test at once and would
    // leave the later ones without a usable path.
    setenv("PATH", path.c_str(), 1);
    QMessageBox* shown = nullptr;
    // The command has already returned, so the box is not found through a loop of its own but
    // among the visible top-level windows.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            shown = box;
        }
    }
    ASSERT_NE(shown, nullptr) << "no tray here, so a box tells it";
    EXPECT_TRUE(shown->text().startsWith(QStringLiteral("Справка не открыта: ")));
    EXPECT_TRUE(shown->text().contains(QStringLiteral("help.txt")));
    // A modal box would block the viewer's window until it is dismissed.
    EXPECT_FALSE(shown->isModal());
    // Closed here, or it would stay on the screen during the tests that follow.
    shown->close();
}

}  // namespace
