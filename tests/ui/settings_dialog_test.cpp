// The settings dialog under the offscreen platform: its table, the fields filled from the
// settings, Apply and its connection check, Cancel and its ways, the keyboard and the hotkey
// fields, and the worker's hand-off.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/ovisto_app.h"
#include "net/connection_worker.h"
#include "net/frames.h"
#include "net/worker_shared.h"
#include "platform/bitmap.h"
#include "platform/dialog.h"
#include "platform/hotkey_field.h"
#include "platform/timer.h"
#include "platform/translucency.h"
#include "platform/window.h"
#include "platform/window_impl.h"
#include "res/dialog_101.h"
#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "ui/autostart.h"
#include "ui/main_window_opacity.h"
#include "ui/settings_dialog.h"

using platform::Control;
using platform::ControlKind;
using platform::Dialog;

namespace {

// ----- input the way the window system delivers it -----

QWidget* focusTarget(Dialog* dialog) {
    // Qt keeps a focus widget for a window even while that window is inactive, which suits the
    // offscreen platform. When no child has had the focus yet, the dialog itself receives the key.
    QWidget* widget = platform::dialogWidget(dialog)->focusWidget();
    return widget != nullptr ? widget : platform::dialogWidget(dialog);
}

// Both events are delivered synchronously, so the effects of the key are complete on return. The
// release goes to the same target even if the press moved the focus or ended the dialog, so the
// target has to outlive the press. Qt hands a key press the widget ignores on to its parent, which
// is how Enter or Esc in a field can reach the dialog. The keysym travels as the native virtual
// key; 0 means that there is none.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString& text = {}, quint32 keysym = 0) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, 0, keysym, 0, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, 0, keysym, 0, text);
    QApplication::sendEvent(target, &release);
}

// The focus is looked up anew on each call, so a key pressed after Tab goes to the field that Tab
// moved to.
void pressKey(Dialog* dialog, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    sendKey(focusTarget(dialog), key, modifiers);
}

void focus(Control* control) {
    // Qt's line edits select their whole text when the focus arrives by Tab but not when it
    // arrives by mouse. The mouse reason keeps typed characters from replacing the text already
    // there.
    platform::controlWidget(control)->setFocus(Qt::MouseFocusReason);
}

// Typed character by character into the control, which takes the focus first.
void typeText(Control* control, const QString& text) {
    focus(control);
    for (const QChar c : text) {
        // Qt's key codes for Latin letters are the upper case ones, so 'x' (0x78) is sent as key
        // 0x58. The character itself goes along as the event's text, in its own case.
        const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
        sendKey(platform::controlWidget(control), key, Qt::NoModifier, QString(c));
    }
}

void clickAt(QWidget* widget, QPoint at) {
    const QPointF local(at);
    // A mouse event carries both the local and the global position, so the second is derived from
    // the first.
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The last button argument is the set still held after the event: the left button on the
    // press, none on the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Push buttons in the middle, check boxes on their box.
void click(Control* control) {
    QWidget* widget = platform::controlWidget(control);
    if (platform::controlKind(control) == ControlKind::kCheckBox) {
        // Qt's check boxes react to clicks on their box and label, not on the whole widget. The
        // centre of a wide one could lie past the label and miss, so the click goes five pixels in
        // from the left edge, halfway down.
        clickAt(widget, QPoint(5, widget->height() / 2));
    } else {
        clickAt(widget, widget->rect().center());
    }
}

Control* item(Dialog* dialog, int id) {
    Control* control = platform::getDlgItem(dialog, id);
    // An EXPECT, because gtest's ASSERT macros compile only in functions returning void. A missing
    // id therefore fails the test but still hands a null pointer to the caller.
    EXPECT_NE(control, nullptr) << "no control " << id;
    return control;
}

// ----- the application around the dialog -----

class SettingsDialogTest : public ::testing::Test {
  protected:
    // The hook outlives a test, and a script in it refers to locals of that test. runDialog clears
    // it too; this covers a test that installs a hook of its own.
    void TearDown() override { platform::setDialogShownHook({}); }

    // Opens the dialog and runs `script` inside its modal loop; returns when the dialog has
    // ended. A script that leaves the dialog open fails the test, and the dialog is ended.
    void runDialog(const std::function<void(Dialog*)>& script) {
        // Tells a dialog that ran its script from a call that returned without opening one. In the
        // second case the script's checks would be skipped and the test would pass unnoticed.
        bool ran = false;
        // Capturing by reference is sound because openSettingsDialog returns after the dialog has
        // ended, and the hook is removed before the captured locals go out of scope.
        platform::setDialogShownHook([&](Dialog* dialog) {
            ran = true;
            script(dialog);
            // Ending the dialog sets settingsDialog to null, so a pointer still equal to this
            // dialog means that the script did not close it.
            if (theApp->settingsDialog.load() == dialog) {
                ADD_FAILURE() << "the script left the dialog open";
                // Without this the modal loop would go on with nobody to close the dialog, and the
                // test run would hang instead of failing.
                platform::endDialog(dialog, 0);
                theApp->settingsDialog = nullptr;
            }
        });
        openSettingsDialog();
        platform::setDialogShownHook({});
        EXPECT_TRUE(ran) << "the dialog did not open";
    }

    // Runs the edit under frameLock, the lock that settings() takes as well. The mutex is not
    // recursive, so an edit must not call settings(), change() or giveFrame().
    void change(const std::function<void(Settings&)>& edit) {
        boost::mutex::scoped_lock lock(app().frameLock);
        edit(app().settings);
    }
    // Returns a copy made under the lock, so that callers can compare fields without holding it.
    Settings settings() {
        boost::mutex::scoped_lock lock(app().frameLock);
        return app().settings;
    }
    OvistoApp& app() { return fixture.app; }

    // Puts a one-pixel frame in place. Tests then tell from hasFrame() whether Apply kept the
    // picture, as a plain restart of frames does, or dropped it, as a reconnect does.
    void giveFrame() {
        platform::BitmapInfoHeader header;
        header.biWidth = 1;
        header.biHeight = 1;
        const std::uint8_t pixel[4] = {0, 0, 255, 0};
        boost::mutex::scoped_lock lock(app().frameLock);
        app().frameBitmap = platform::createDisplayBitmap(header, pixel);
    }

    AppFixture fixture;  // no configuration file, so a save shows as a new file
};

// ----- the table -----

struct ExpectedControl {
    // Labels carry -1 and cannot be told apart by id, so the table is compared row by row in
    // creation order.
    int id;
    ControlKind kind;
    // Compared for labels, buttons and check boxes. Edit and hotkey fields get their content from
    // the settings, so their empty text here is not checked.
    const wchar_t* text;
    int x, y, w, h;  // dialog units
};

// Dialog 101 as the description gives it, in tab order.
const ExpectedControl kExpected[] = {
    {-1, ControlKind::kLabel, L"Сервер", 8, 10, 27, 8},
    {-1, ControlKind::kLabel, L"Порт", 8, 28, 27, 8},
    {-1, ControlKind::kLabel, L"Логин", 8, 46, 27, 8},
    {-1, ControlKind::kLabel, L"Пароль", 8, 64, 26, 8},
    {-1, ControlKind::kLabel, L"Кадров в секунду", 8, 82, 64, 8},
    {-1, ControlKind::kLabel, L"Прозрачность (%)", 8, 100, 64, 8},
    {1000, ControlKind::kEdit, L"", 106, 4, 80, 14},
    {1003, ControlKind::kEdit, L"", 106, 22, 80, 14},
    {1004, ControlKind::kEdit, L"", 106, 40, 80, 14},
    {1005, ControlKind::kEdit, L"", 106, 58, 80, 14},
    {1006, ControlKind::kEdit, L"", 106, 76, 80, 14},
    {1011, ControlKind::kCheckBox, L"Использовать прокси системы", 9, 180, 150, 8},
    {1012, ControlKind::kCheckBox, L"Максимальное качество", 9, 198, 150, 8},
    {1013, ControlKind::kCheckBox, L"Автозагрузка", 9, 216, 150, 8},
    {1014, ControlKind::kPushButton, L"Применить", 55, 251, 50, 14},
    {1015, ControlKind::kPushButton, L"Отмена", 112, 251, 50, 14},
    {-1, ControlKind::kLabel, L"Свернуть/показать", 8, 119, 70, 14},
    {1001, ControlKind::kHotkey, L"", 103, 116, 83, 14},
    {1016, ControlKind::kCheckBox, L"Поверх всех окон", 9, 234, 150, 8},
    {-1, ControlKind::kLabel, L"Смена камеры (сек)", 8, 140, 73, 11},
    {1017, ControlKind::kEdit, L"", 103, 138, 83, 14},
    {-1, ControlKind::kLabel, L"Остановить смену камер", 8, 159, 94, 14},
    {1007, ControlKind::kHotkey, L"", 103, 156, 83, 14},
};

// Dialog units as the desktop converts them, worked out here from the font itself.
struct Units {
    // Pixel measures of the dialog's 8 point font. A horizontal dialog unit is a quarter of the
    // average width, a vertical one an eighth of the height.
    int average;
    int height;
};
// Measures the font independently of platform::dialogBaseUnits, so that the table test does not
// check that function against itself.
Units expectedUnits() {
    QFont font = QApplication::font();
    font.setPointSize(8);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average over the 52 letters is rounded to a whole pixel before any conversion uses it: a
    // total of 325 pixels gives 6.25 and so 6.
    return {static_cast<int>(std::lround(width / 52.0)), metrics.height()};
}
int nearest(double v) {
    return static_cast<int>(std::floor(v + 0.5));
}

TEST(DialogUnitsTest, RoundToTheNearestPixel) {
    const platform::DialogBaseUnits units{6, 13};
    struct Case {
        int x, y, w, h;
        platform::Rect pixels;
    };
    // Corner and size are rounded separately and then added. In the third row the left edge is 9 *
    // 6 / 4 = 13.5, so 14, and the width 1.5, so 2, which puts the right edge at 16. Converting
    // the right edge directly, 10 * 6 / 4, would give 15.
    const Case cases[] = {
        {106, 4, 80, 14, {159, 7, 279, 30}},  // 4 * 13 / 8 = 6.5 goes up
        {8, 10, 27, 8, {12, 16, 53, 29}},     // 27 * 6 / 4 = 40.5 goes up; 16.25 down
        {9, 22, 1, 3, {14, 36, 16, 41}},      // 13.5 up, 35.75 up, 1.5 up, 4.875 up
        {0, 0, 190, 274, {0, 0, 285, 445}},   // 445.25 down
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::dialogUnitsToPixels(units, c.x, c.y, c.w, c.h), c.pixels)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

// Checks the window itself first, then the controls against kExpected, and last the focus order,
// both as the platform lists it and as Tab really walks it.
TEST_F(SettingsDialogTest, DialogMatchesItsTable) {
    runDialog([&](Dialog* dialog) {
        const Units units = expectedUnits();
        const platform::DialogBaseUnits base = platform::dialogBaseUnits(8);
        EXPECT_EQ(base.averageWidth, units.average);
        EXPECT_EQ(base.height, units.height);
        // Applies the same rounding as the cases above: the corner and the size each by
        // themselves, then added.
        auto pixels = [&](int x, int y, int w, int h) {
            const int left = nearest(x * units.average / 4.0);
            const int top = nearest(y * units.height / 8.0);
            return platform::Rect{left, top, left + nearest(w * units.average / 4.0),
                                  top + nearest(h * units.height / 8.0)};
        };

        QWidget* widget = platform::dialogWidget(dialog);
        EXPECT_EQ(widget->windowTitle(), QStringLiteral(" "));
        EXPECT_EQ(widget->font().pointSize(), 8);
        const platform::Rect client = pixels(0, 0, 190, 274);
        EXPECT_EQ(widget->size(), QSize(client.width(), client.height()));
        EXPECT_EQ(widget->minimumSize(), widget->maximumSize());  // not resizable
        EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(widget->isModal());
        EXPECT_EQ(widget->parentWidget(), platform::windowWidget(fixture.window));
        EXPECT_FALSE(widget->windowIcon().isNull());
        // The available area leaves out space the desktop reserves. One pixel of difference is
        // allowed, because halving an odd width or height cannot hit the centre exactly.
        const QRect area = widget->screen()->availableGeometry();
        EXPECT_LE(std::abs(widget->geometry().center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(widget->geometry().center().y() - area.center().y()), 1);

        const std::vector<platform::ControlInfo> controls = platform::dialogControls(dialog);
        // An ASSERT, since the loop below indexes the list by table row and would run past its end
        // if controls were missing.
        ASSERT_EQ(controls.size(), std::size(kExpected) + 1);  // the slider comes last
        for (std::size_t i = 0; i < std::size(kExpected); ++i) {
            const ExpectedControl& e = kExpected[i];
            const platform::ControlInfo& c = controls[i];
            SCOPED_TRACE("row " + std::to_string(i + 1) + " id " + std::to_string(e.id));
            EXPECT_EQ(c.id, e.id);
            EXPECT_EQ(c.kind, e.kind);
            if (e.kind != ControlKind::kEdit && e.kind != ControlKind::kHotkey) {
                EXPECT_EQ(c.text, e.text);
            }
            EXPECT_EQ(c.geometry, pixels(e.x, e.y, e.w, e.h));
            EXPECT_EQ(c.tabStop, e.kind != ControlKind::kLabel);
            EXPECT_TRUE(c.visible);
            EXPECT_EQ(c.border, e.kind == ControlKind::kEdit || e.kind == ControlKind::kHotkey);
            // Of all the controls, the password field alone hides its text.
            EXPECT_EQ(c.masked, e.id == 1005);
            // The port, 1003, is not limited to digits although it is read as a number. The tests
            // further down type letters into it.
            EXPECT_EQ(c.digitsOnly, e.id == 1006 || e.id == 1017);
            EXPECT_EQ(c.defaultButton, e.id == 1014);
        }
        const platform::ControlInfo& slider = controls.back();
        EXPECT_EQ(slider.kind, ControlKind::kSlider);
        EXPECT_EQ(slider.id, platform::kNoControlId);
        // The slider is not part of the table, and its rectangle is fixed in pixels, 134 wide and
        // 22 high, so it does not scale with the font as the other controls do.
        EXPECT_EQ(slider.geometry, (platform::Rect{114, 154, 248, 176}));
        EXPECT_FALSE(slider.tabStop);
        EXPECT_TRUE(slider.visible);
        EXPECT_EQ(slider.control, app().dialogControls.slider);

        // The focus starts in 1000 and Tab walks the table's order.
        EXPECT_EQ(platform::focusedControl(dialog), item(dialog, 1000));
        // The table without its labels. The first hotkey field comes after the two buttons because
        // the order follows the rows of the table, not the positions on the screen.
        const std::vector<int> order = {1000, 1003, 1004, 1005, 1006, 1011, 1012,
                                        1013, 1014, 1015, 1001, 1016, 1017, 1007};
        std::vector<int> listed;
        for (Control* control : platform::dialogTabOrder(dialog)) {
            listed.push_back(platform::controlId(control));
        }
        EXPECT_EQ(listed, order);
        // Starts with the field focused at opening, so 14 presses of Tab give 15 entries, and the
        // last one shows whether the walk wraps round.
        std::vector<int> visited = {platform::controlId(platform::focusedControl(dialog))};
        for (std::size_t i = 0; i < order.size(); ++i) {
            pressKey(dialog, Qt::Key_Tab);
            visited.push_back(platform::controlId(platform::focusedControl(dialog)));
        }
        std::vector<int> expectedVisits = order;
        expectedVisits.push_back(1000);  // and round again
        EXPECT_EQ(visited, expectedVisits);
        // Cancel ends the dialog; a script that returned with it still open would be reported by
        // runDialog.
        click(item(dialog, 1015));
    });
}

// The dialog as it is drawn: every check box shows its whole indicator, pixel for pixel as
// the style draws one alone, checked and unchecked; the text stays in the table's row.
TEST_F(SettingsDialogTest, CheckBoxesAreDrawnWhole) {
    for (const bool checked : {false, true}) {
        // The three boxes are driven through the settings rather than clicked, so no focus frame
        // or pressed state from a click gets into the picture.
        change([&](Settings& s) {
            s.proxyIE = checked;
            s.maxSize = checked;
            s.alwaystop = checked;
        });
        runDialog([&](Dialog* dialog) {
            QWidget* widget = platform::dialogWidget(dialog);
            // Both images are brought to RGB32, so the later comparison is of plain colours in one
            // format, with no alpha channel.
            const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (const platform::ControlInfo& c : platform::dialogControls(dialog)) {
                if (c.kind != ControlKind::kCheckBox || c.id == 1013) {
                    continue;  // the autostart box follows the desktop's entry, not the file
                }
                SCOPED_TRACE("check box " + std::to_string(c.id));
                auto* box = qobject_cast<QCheckBox*>(platform::controlWidget(c.control));
                ASSERT_NE(box, nullptr);
                // If the setting did not reach the box, comparing the drawings would mean nothing.
                // A failed ASSERT leaves just this script; runDialog then ends the dialog.
                ASSERT_EQ(box->isChecked(), checked);
                QStyleOptionButton option;
                option.initFrom(box);
                // initFrom copies what any widget has, such as the palette and the enabled state.
                // Whether a button is checked is not part of that and has to be added by hand.
                option.state |= checked ? QStyle::State_On : QStyle::State_Off;
                option.rect = box->rect();
                const QRect inBox =
                    box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
                // A widget clips its drawing to its own rectangle, so an indicator taller than the
                // row the table gives would lose its upper or lower edge.
                EXPECT_TRUE(box->rect().contains(inBox))
                    << "indicator rows " << inBox.top() << ".." << inBox.bottom() << " of "
                    << box->height();
                // The style answers in the box's own coordinates, while the picture is of the
                // dialog. The box's position within its parent makes up the difference.
                const QRect indicator = inBox.translated(box->pos());

                // The indicator alone, on the dialog's background as it shows beside the box.
                QImage alone(indicator.size(), QImage::Format_RGB32);
                // The colour is taken one pixel to the left of the indicator, which lies outside
                // it and therefore shows bare background.
                alone.fill(shot.pixel(indicator.left() - 1, indicator.center().y()));
                {
                    // The inner scope ends the painter before the image is compared; a painter
                    // still active on it could hold back drawing.
                    QPainter painter(&alone);
                    // The lone image starts at the indicator's corner, so the rectangle moves to
                    // the origin while its size stays the same.
                    option.rect = QRect(QPoint(0, 0), indicator.size());
                    box->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter,
                                                box);
                }
                EXPECT_TRUE(shot.copy(indicator) == alone)
                    << "the indicator at " << indicator.x() << "," << indicator.y() << " "
                    << indicator.width() << "x" << indicator.height() << " is not whole";

                // The text's row: the box is centred on the table's rectangle.
                EXPECT_LE(std::abs(box->geometry().center().y() -
                                   (c.geometry.top + c.geometry.bottom - 1) / 2),
                          1);
            }
            click(item(dialog, 1015));
        });
    }
}

TEST_F(SettingsDialogTest, SliderPositionsAreClampedAndOnlyUserMovesAreReported) {
    runDialog([&](Dialog*) {
        Control* slider = app().dialogControls.slider;
        struct Case {
            std::int32_t set;
            std::int32_t shown;
        };
        // Values out of range land on the nearer end, 0 or 100. The largest 32-bit value is there
        // to show that a huge position is clamped as well and does not wrap round.
        for (const Case c : {Case{0, 0}, Case{57, 57}, Case{100, 100}, Case{150, 100}, Case{-10, 0},
                             Case{2147483647, 100}}) {
            platform::setSliderPos(slider, c.set);
            EXPECT_EQ(platform::getSliderPos(slider), c.shown) << c.set;
        }
        // Set by the program: no preview happened.
        EXPECT_FALSE(platform::isLayered(fixture.window));
        closeSettingsDialog();
    });
}

// ----- the fields as the settings fill them -----

TEST_F(SettingsDialogTest, FieldsShowTheSettings) {
    // The edit is applied to fresh default settings and the check then reads the open dialog, so a
    // case names just what differs from the defaults.
    struct Case {
        const char* name;
        std::function<void(Settings&)> edit;
        std::function<void(Dialog*)> check;
    };
    const std::vector<Case> cases = {
        {"defaults", [](Settings&) {},
         [&](Dialog* d) {
             EXPECT_EQ(platform::getWindowText(item(d, 1000)), L"localhost");
             EXPECT_EQ(platform::getWindowText(item(d, 1003)), L"9786");
             EXPECT_EQ(platform::getWindowText(item(d, 1004)), L"chief");
             EXPECT_EQ(platform::getWindowText(item(d, 1005)), L"");
             EXPECT_EQ(platform::getWindowText(item(d, 1006)), L"2");
             EXPECT_EQ(platform::getWindowText(item(d, 1017)), L"0");
             EXPECT_EQ(platform::getSliderPos(app().dialogControls.slider), 100);
             // 593 is 0x0251: the high byte 0x02 is Ctrl and the low byte 0x51 is the letter Q.
             // Likewise 594 is 0x0252, Ctrl+R.
             EXPECT_EQ(platform::getHotkey(item(d, 1001)), 593);
             EXPECT_EQ(platform::getWindowText(item(d, 1001)), L"Ctrl+Q");
             EXPECT_EQ(platform::getHotkey(item(d, 1007)), 594);
             EXPECT_EQ(platform::getWindowText(item(d, 1007)), L"Ctrl+R");
             EXPECT_FALSE(platform::getCheck(item(d, 1011)));
             EXPECT_FALSE(platform::getCheck(item(d, 1012)));
             EXPECT_FALSE(platform::getCheck(item(d, 1013)));
             EXPECT_TRUE(platform::getCheck(item(d, 1016)));
         }},
        {"switching 1500 shows whole seconds", [](Settings& s) { s.switching_time = 1500; },
         [&](Dialog* d) { EXPECT_EQ(platform::getWindowText(item(d, 1017)), L"1"); }},
        {"negative switching truncates toward zero", [](Settings& s) { s.switching_time = -2500; },
         [&](Dialog* d) { EXPECT_EQ(platform::getWindowText(item(d, 1017)), L"-2"); }},
        {"negative numbers keep their sign",
         [](Settings& s) {
             s.port = -5;
             // The field's limit to digits applies to typing. A value set by the program is shown
             // as it is, with its minus sign.
             s.freq = -3;
         },
         [&](Dialog* d) {
             EXPECT_EQ(platform::getWindowText(item(d, 1003)), L"-5");
             EXPECT_EQ(platform::getWindowText(item(d, 1006)), L"-3");
         }},
        {"alpha 150 puts the slider at 100", [](Settings& s) { s.alpha = 150; },
         [&](Dialog*) { EXPECT_EQ(platform::getSliderPos(app().dialogControls.slider), 100); }},
        {"alpha 37", [](Settings& s) { s.alpha = 37; },
         [&](Dialog*) { EXPECT_EQ(platform::getSliderPos(app().dialogControls.slider), 37); }},
        {"boxes and strings",
         [](Settings& s) {
             s.proxyIE = true;
             s.maxSize = true;
             s.alwaystop = false;
             s.host = L"камеры.example";
             s.password = L"s3cret pass";
             s.hotkey = 0x0551;            // Alt+Shift+Q
             s.hotkey_switching = 0x0874;  // the extended flag registers as Win
         },
         [&](Dialog* d) {
             EXPECT_TRUE(platform::getCheck(item(d, 1011)));
             EXPECT_TRUE(platform::getCheck(item(d, 1012)));
             EXPECT_FALSE(platform::getCheck(item(d, 1016)));
             EXPECT_EQ(platform::getWindowText(item(d, 1000)), L"камеры.example");
             EXPECT_EQ(platform::getWindowText(item(d, 1005)), L"s3cret pass");
             EXPECT_EQ(platform::getWindowText(item(d, 1001)), L"Alt+Shift+Q");
             EXPECT_EQ(platform::getWindowText(item(d, 1007)), L"Win+F5");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the defaults, so nothing set by an earlier case shows up in a
        // later one.
        change([](Settings& s) { s = Settings(); });
        change(c.edit);
        runDialog([&](Dialog* dialog) {
            // The pointer is already published when the script starts, so code that runs inside
            // the modal loop can find the open dialog.
            EXPECT_EQ(app().settingsDialog.load(), dialog);
            c.check(dialog);
            closeSettingsDialog();
        });
    }
}

TEST_F(SettingsDialogTest, AutostartBoxShowsTheEntry) {
    for (const bool present : {false, true, false}) {
        // The entry itself is set up here and not a setting, since the box reflects what is
        // present on the desktop at the time of opening.
        setAutostart(present);
        runDialog([&](Dialog* dialog) {
            EXPECT_EQ(platform::getCheck(item(dialog, 1013)), present);
            // Checked the other way round and applied, the entry follows the box.
            click(item(dialog, 1013));
            click(item(dialog, 1014));
        });
        EXPECT_EQ(autostartPresent(), !present);
        // Undoes what Apply did. The last round has present false, so the test ends with no
        // autostart entry left behind.
        setAutostart(present);
    }
}

// ----- Apply -----

TEST_F(SettingsDialogTest, OnlyTheFrameRateChangedRestartsFramesWithoutReconnecting) {
    // With a frame in place beforehand, finding one afterwards shows that Apply did not throw the
    // picture away as a reconnect would.
    giveFrame();
    platform::showWindow(fixture.window, false);  // hidden: frames restart all the same
    runDialog([&](Dialog* dialog) {
        // Cleared first, because typed characters are inserted next to the 2 already shown and the
        // field would then hold two digits.
        platform::setWindowText(item(dialog, 1006), L"");
        typeText(item(dialog, 1006), "5");
        click(item(dialog, 1014));
    });
    EXPECT_EQ(settings().freq, 5);
    // Five frames a second make a period of 1000 / 5 = 200 milliseconds.
    EXPECT_EQ(platform::timerPeriod(fixture.window, kFrameTimerId), 200);
    EXPECT_FALSE(app().connecting.load());
    EXPECT_FALSE(reconnectRequested.load());
    EXPECT_TRUE(fixture.hasFrame());
    // The first frame is asked for at once; with no cameras here, the worker says so.
    EXPECT_TRUE(eventually([&] { return fixture.status() == L"Сервер не доступен"; }));
    EXPECT_FALSE(platform::isWindowVisible(fixture.window));
    EXPECT_EQ(app().settingsDialog.load(), nullptr);
    const std::string file = fixture.config.read();
    EXPECT_NE(file.find("\r\nfreq 5\r\n"), std::string::npos) << file;
}

TEST_F(SettingsDialogTest, AnEmptyFrameRateIsZeroWhichStartingFramesMakesOne) {
    runDialog([&](Dialog* dialog) {
        platform::setWindowText(item(dialog, 1006), L"");
        click(item(dialog, 1014));
    });
    // After this Apply the memory and the file differ: the setting in use has been raised to 1,
    // while the file holds the 0 that was read from the field.
    EXPECT_EQ(settings().freq, 1);
    EXPECT_EQ(platform::timerPeriod(fixture.window, kFrameTimerId), 1000);
    // The file was written before frames started.
    EXPECT_NE(fixture.config.read().find("\r\nfreq 0\r\n"), std::string::npos);
}

TEST_F(SettingsDialogTest, ConnectionFieldsDecideBetweenRestartAndReconnect) {
    struct Case {
        const char* name;
        int id;  // the field or box changed; 0: nothing
        // Set as the field's text; null means that the control is a check box and is clicked
        // instead.
        const wchar_t* text;
        bool reconnect;
        std::function<void(const Settings&)> check;
    };
    // Values are compared after reading. 09786 and 9786abc both read as 9786, the port already
    // stored, so frames just restart; 80x reads as 80 and an empty field as 0, so both reconnect.
    // The host is compared exactly, with neither letter case nor the trailing space evened out.
    const std::vector<Case> cases = {
        {"nothing changed", 0, L"", false, [](const Settings&) {}},
        {"host differs only in letter case", 1000, L"LocalHost", true,
         [](const Settings& s) { EXPECT_EQ(s.host, L"LocalHost"); }},
        {"host with a trailing space", 1000, L"localhost ", true,
         [](const Settings& s) { EXPECT_EQ(s.host, L"localhost "); }},
        {"port with a leading zero", 1003, L"09786", false,
         [](const Settings& s) { EXPECT_EQ(s.port, 9786); }},
        {"port digits then letters", 1003, L"9786abc", false,
         [](const Settings& s) { EXPECT_EQ(s.port, 9786); }},
        {"port changed", 1003, L"80x", true, [](const Settings& s) { EXPECT_EQ(s.port, 80); }},
        {"port empty", 1003, L"", true, [](const Settings& s) { EXPECT_EQ(s.port, 0); }},
        {"user name", 1004, L"Chief", true,
         [](const Settings& s) { EXPECT_EQ(s.username, L"Chief"); }},
        {"password", 1005, L"x", true, [](const Settings& s) { EXPECT_EQ(s.password, L"x"); }},
        {"proxy box", 1011, nullptr, true, [](const Settings& s) { EXPECT_TRUE(s.proxyIE); }},
        {"always on top is no connection", 1016, nullptr, false,
         [](const Settings& s) { EXPECT_FALSE(s.alwaystop); }},
        {"maximum quality is no connection", 1012, nullptr, false,
         [](const Settings& s) { EXPECT_TRUE(s.maxSize); }},
        {"switching time is no connection", 1017, L"7", false,
         [](const Settings& s) { EXPECT_EQ(s.switching_time, 7000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        change([](Settings& s) { s = Settings(); });
        // A case that reconnects leaves both flags set, so they are cleared for the next one to
        // start from a settled state.
        app().connecting = false;
        reconnectRequested = false;
        giveFrame();
        // A message left by the previous case could otherwise satisfy the status check of this
        // one.
        setStatus(L"");
        // With the old timer stopped, a timer running afterwards must have been started by this
        // Apply.
        platform::killTimer(fixture.window, kFrameTimerId);
        int repaints = 0;
        platform::setInvalidateHook([&](platform::Window*) { ++repaints; });

        runDialog([&](Dialog* dialog) {
            if (c.id != 0) {
                if (c.text != nullptr) {
                    platform::setWindowText(item(dialog, c.id), c.text);
                } else {
                    click(item(dialog, c.id));
                }
            }
            click(item(dialog, 1014));
        });
        // The hook refers to the counter of this round, so it is removed before that variable goes
        // out of scope.
        platform::setInvalidateHook({});
        c.check(settings());
        EXPECT_EQ(app().connecting.load(), c.reconnect);
        EXPECT_EQ(reconnectRequested.load(), c.reconnect);
        EXPECT_EQ(fixture.hasFrame(), !c.reconnect);
        if (c.reconnect) {
            // Apply sets this status itself, so it can be checked at once. The other branch has to
            // wait, as its message comes from the worker's thread.
            EXPECT_EQ(fixture.status(), L"Подключение...");
        } else {
            // Frames restarted, the first at once; with no cameras here, the worker says so.
            EXPECT_TRUE(eventually([&] { return fixture.status() == L"Сервер не доступен"; }));
        }
        EXPECT_EQ(platform::isTimerRunning(fixture.window, kFrameTimerId), !c.reconnect);
        if (c.reconnect) {
            EXPECT_GE(repaints, 1);
        }
    }
}

TEST_F(SettingsDialogTest, TheSaveHoldsTheOldConnectionUntilTheNextSave) {
    runDialog([&](Dialog* dialog) {
        platform::setWindowText(item(dialog, 1000), L"newhost");
        platform::setWindowText(item(dialog, 1006), L"9");
        platform::setWindowText(item(dialog, 1017), L"4");
        click(item(dialog, 1014));
    });
    // Apply writes the file before it takes over some of the fields: the frame rate is already the
    // new one there, while the host and the switching time are still the old ones. The memory
    // holds the new values of all three.
    std::string file = fixture.config.read();
    EXPECT_NE(file.find("host localhost\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\nfreq 9\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\nswitching_time 0\r\n"), std::string::npos) << file;
    EXPECT_EQ(settings().host, L"newhost");

    // The changed host made the first Apply start a reconnect, which left this flag set. It is
    // cleared so that the second Apply begins from a settled state.
    app().connecting = false;
    // Nothing is changed here. This Apply writes what the first one left in memory, and that
    // brings the new host and 4 * 1000 milliseconds into the file.
    runDialog([&](Dialog* dialog) { click(item(dialog, 1014)); });
    file = fixture.config.read();
    EXPECT_NE(file.find("host newhost\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\nswitching_time 4000\r\n"), std::string::npos) << file;
}

// Passwords sealed under a key this run does not have show as an empty field. Applying the
// dialog without touching it keeps them as they are in the file; typing a new one replaces
// that one only.
TEST_F(SettingsDialogTest, AnUntouchedPasswordKeepsASealedValueThisRunCannotOpen) {
    const std::string path = fixture.config.path();
    // Copied into a string at once, because the pointer getenv returns may become invalid when
    // setenv changes the variable. The variable has to be set at this point, as a string cannot be
    // built from null.
    const std::string ownKey = std::getenv("XDG_CONFIG_HOME");
    TempDir otherKey;
    // The key used for sealing depends on this directory, so a save made while it points elsewhere
    // gives passwords that this run's own key cannot open.
    setenv("XDG_CONFIG_HOME", otherKey.path().c_str(), 1);
    Settings sealedElsewhere;
    sealedElsewhere.password = L"hunter2";
    sealedElsewhere.proxypass = L"pr0xy";
    saveSettings(sealedElsewhere, fromUtf8(path));
    // Put back before anything is loaded, so that the rest of the test runs with its own key
    // again.
    setenv("XDG_CONFIG_HOME", ownKey.c_str(), 1);
    const std::string sealedFile = fixture.config.read();
    // Returns the line of a key without its line ends, or an empty string if there is none. The
    // leading line break and the trailing space keep a key from matching inside a longer one. In
    // "\r\nfreq 5\r\n" the match is at 0 and the next break at 8, so 6 characters from position 2
    // give "freq 5". A key on the file's first line is not found.
    auto line = [](const std::string& file, const std::string& key) {
        const std::size_t at = file.find("\r\n" + key + " ");
        return at == std::string::npos ? std::string()
                                       : file.substr(at + 2, file.find("\r\n", at + 2) - at - 2);
    };
    // The comparisons below would also hold between two missing lines, which are both empty. This
    // makes sure that there is a sealed password to compare with.
    ASSERT_TRUE(line(sealedFile, "password").starts_with("password sealed:"));
    change([&](Settings& s) { loadSettings(s, fromUtf8(path)); });
    ASSERT_EQ(settings().password, L"");

    runDialog([&](Dialog* dialog) {
        EXPECT_EQ(platform::getWindowText(item(dialog, 1005)), L"");
        platform::setWindowText(item(dialog, 1006), L"5");
        click(item(dialog, 1014));
    });
    saveSettings(settings(), fromUtf8(path));  // the next save, as at exit
    std::string file = fixture.config.read();
    EXPECT_NE(file.find("\r\nfreq 5\r\n"), std::string::npos) << file;
    // The very same sealed text has to come back. This run cannot open it, so it can be preserved
    // just by being carried along unopened.
    EXPECT_EQ(line(file, "password"), line(sealedFile, "password"));
    EXPECT_EQ(line(file, "proxypass"), line(sealedFile, "proxypass"));

    app().connecting = false;
    runDialog([&](Dialog* dialog) {
        typeText(item(dialog, 1005), QStringLiteral("new"));
        click(item(dialog, 1014));
    });
    EXPECT_EQ(settings().password, L"new");
    saveSettings(settings(), fromUtf8(path));
    file = fixture.config.read();
    // The new password replaces the sealed one, while the proxy password, for which nothing was
    // typed, keeps its old line.
    EXPECT_NE(line(file, "password"), line(sealedFile, "password"));
    EXPECT_EQ(line(file, "proxypass"), line(sealedFile, "proxypass"));
    // Loading into fresh settings shows that the new password was sealed under this run's own key
    // and can be opened again.
    Settings back;
    loadSettings(back, fromUtf8(path));
    EXPECT_EQ(back.password, L"new");
}

TEST_F(SettingsDialogTest, ProxyIsEmptiedWheneverTheBoxIsLeftUnchecked) {
    struct Case {
        bool storedChoice;
        bool clickBox;
        bool proxyKept;
    };
    // What counts is the box at the time of Apply, which is the stored choice flipped if it is
    // clicked. Stored true and clicked ends unchecked and empties the proxy; stored false and
    // clicked ends checked and keeps it.
    for (const Case c : {Case{false, false, false}, Case{true, true, false},
                         Case{false, true, true}, Case{true, false, true}}) {
        change([&](Settings& s) {
            s = Settings();
            s.proxyIE = c.storedChoice;
            s.proxy = L"proxy.local:3128";
        });
        runDialog([&](Dialog* dialog) {
            if (c.clickBox) {
                click(item(dialog, 1011));
            }
            click(item(dialog, 1014));
        });
        EXPECT_EQ(settings().proxy, c.proxyKept ? L"proxy.local:3128" : L"")
            << "stored " << c.storedChoice << " clicked " << c.clickBox;
    }
}

TEST_F(SettingsDialogTest, SwitchingSecondsBecomeMilliseconds) {
    struct Case {
        std::int32_t stored;
        const wchar_t* typed;  // null: left as shown
        std::int32_t applied;
    };
    // 1500 is shown as 1 and comes back as 1000, so even an untouched Apply drops the half second.
    // Reading stops at the first character that is not part of a number, so "3 min" is 3. Results
    // stay whole seconds within 32 bits: 2147483 * 1000 still fits below 2147483647, while 2147484
    // * 1000 would not and is held at 2147483000, and likewise below zero.
    const Case cases[] = {
        {1500, nullptr, 1000},
        {5000, L"0", 0},
        {0, L"12", 12000},
        {0, L"3 min", 3000},
        {0, L"2147483", 2147483000},
        {0, L"2147484", 2147483000},
        {0, L"99999999999", 2147483000},
        {0, L"-2147484", -2147483000},
    };
    for (const Case& c : cases) {
        change([&](Settings& s) { s.switching_time = c.stored; });
        runDialog([&](Dialog* dialog) {
            if (c.typed != nullptr) {
                // Setting the text bypasses the limit to digits, which is how a minus sign and
                // letters get into this field.
                platform::setWindowText(item(dialog, 1017), c.typed);
            }
            click(item(dialog, 1014));
        });
        EXPECT_EQ(settings().switching_time, c.applied)
            << "case " << (&c - cases) << " stored " << c.stored;
    }
}

TEST_F(SettingsDialogTest, ATextIsReadAsItsFirst1023Characters) {
    // The letters run in a cycle of 26, so a text cut at the wrong place or read from a wrong
    // start would not compare equal by chance.
    std::wstring longHost;
    for (int i = 0; i < 1500; ++i) {
        longHost += static_cast<wchar_t>(L'a' + i % 26);
    }
    runDialog([&](Dialog* dialog) {
        platform::setWindowText(item(dialog, 1000), longHost);
        // Exactly at the limit, this one must come through whole, while the host of 1500
        // characters loses its last 477.
        platform::setWindowText(item(dialog, 1004), longHost.substr(0, 1023));
        click(item(dialog, 1014));
    });
    EXPECT_EQ(settings().host, longHost.substr(0, 1023));
    EXPECT_EQ(settings().username, longHost.substr(0, 1023));
}

TEST_F(SettingsDialogTest, OpacityFollowsTheSliderAndApplyStoresIt) {
    // Above the slider's range on purpose, so that the slider's position and the stored alpha
    // differ from the start.
    change([](Settings& s) { s.alpha = 150; });
    runDialog([&](Dialog*) {
        Control* slider = app().dialogControls.slider;
        QWidget* widget = platform::controlWidget(slider);
        // Not a tab stop: the focus comes with a click; the keys then move it.
        widget->setFocus(Qt::MouseFocusReason);
        sendKey(widget, Qt::Key_Home);
        EXPECT_EQ(platform::getSliderPos(slider), 0);
        // Moving the slider changes the main window's opacity right away, without waiting for
        // Apply.
        EXPECT_EQ(platform::layeredOpacity(fixture.window), 0);
        // From 0, fifty presses must arrive at 50, so an arrow key moves the slider by exactly
        // one.
        for (int i = 0; i < 50; ++i) {
            sendKey(widget, Qt::Key_Right);
        }
        EXPECT_EQ(platform::getSliderPos(slider), 50);
        EXPECT_EQ(platform::layeredOpacity(fixture.window), opacityFromAlpha(50));
        EXPECT_EQ(settings().alpha, 150) << "a preview leaves alpha alone";
        click(app().dialogControls.apply);
    });
    EXPECT_EQ(settings().alpha, 50);
    EXPECT_EQ(platform::layeredOpacity(fixture.window), opacityFromAlpha(50));

    // Untouched, an alpha of 150 is stored as the slider's 100.
    change([](Settings& s) { s.alpha = 150; });
    runDialog([&](Dialog* dialog) { click(item(dialog, 1014)); });
    // Apply takes alpha from the slider, which cannot show more than 100, so the stored value
    // changes although nobody touched it.
    EXPECT_EQ(settings().alpha, 100);
    // At 100 the window is no longer layered at all, rather than layered with full opacity.
    EXPECT_FALSE(platform::isLayered(fixture.window));
}

TEST_F(SettingsDialogTest, AlwaysOnTopFollowsTheBox) {
    // Brings the window in line with the default setting, which is on. The first Apply then has
    // something to switch off.
    platform::setTopmost(fixture.window, true);
    runDialog([&](Dialog* dialog) {
        click(item(dialog, 1016));  // off
        click(item(dialog, 1014));
    });
    EXPECT_FALSE(settings().alwaystop);
    EXPECT_FALSE(platform::isTopmost(fixture.window));
    runDialog([&](Dialog* dialog) {
        click(item(dialog, 1016));  // on again
        click(item(dialog, 1014));
    });
    EXPECT_TRUE(settings().alwaystop);
    EXPECT_TRUE(platform::isTopmost(fixture.window));
}

// ----- the keyboard -----

TEST_F(SettingsDialogTest, EnterAppliesAndEscDoesNothing) {
    runDialog([&](Dialog* dialog) {
        focus(item(dialog, 1004));
        // Moves the cursor behind "chief", so that the typed letter is appended and the name
        // becomes "chiefx".
        pressKey(dialog, Qt::Key_End);
        typeText(item(dialog, 1004), "x");
        pressKey(dialog, Qt::Key_Escape);
        EXPECT_EQ(app().settingsDialog.load(), dialog) << "Esc closed the dialog";
        EXPECT_TRUE(platform::dialogWidget(dialog)->isVisible());
        // Enter from a text field and from a check box clicks the default button.
        focus(item(dialog, 1012));
        pressKey(dialog, Qt::Key_Space);  // toggles the box
        pressKey(dialog, Qt::Key_Return);
        // Checked inside the script: Enter has already ended the dialog while its modal loop is
        // still unwinding.
        EXPECT_EQ(app().settingsDialog.load(), nullptr);
    });
    EXPECT_EQ(settings().username, L"chiefx");
    EXPECT_TRUE(settings().maxSize);
    EXPECT_FALSE(fixture.config.read().empty());
}

TEST_F(SettingsDialogTest, NumberFieldsTakeOnlyDigitsFromTheKeyboard) {
    runDialog([&](Dialog* dialog) {
        for (const int id : {1006, 1017}) {
            platform::setWindowText(item(dialog, id), L"");
            // Characters are accepted or dropped one by one, so the digits around the rejected
            // ones join up to 123.
            typeText(item(dialog, id), "1a-2 .3");
            EXPECT_EQ(platform::getWindowText(item(dialog, id)), L"123") << id;
        }
        // Other fields take anything.
        platform::setWindowText(item(dialog, 1003), L"");
        typeText(item(dialog, 1003), "1a-2");
        EXPECT_EQ(platform::getWindowText(item(dialog, 1003)), L"1a-2");
        closeSettingsDialog();
    });
}

TEST_F(SettingsDialogTest, CancelCloseBoxAndAltF4LeaveEverythingAsItWas) {
    // Three routes that must have the same effect: the button, the close event a window manager
    // causes, and the key combination delivered to the focused field.
    const std::vector<std::pair<const char*, std::function<void(Dialog*)>>> ways = {
        {"Cancel", [](Dialog* d) { click(platform::getDlgItem(d, 1015)); }},
        {"close box",
         [](Dialog* d) {
             QCloseEvent event;
             QApplication::sendEvent(platform::dialogWidget(d), &event);
         }},
        {"Alt+F4", [](Dialog* d) { pressKey(d, Qt::Key_F4, Qt::AltModifier); }},
    };
    change([](Settings& s) { s.alpha = 80; });
    // Gives the window the opacity that belongs to alpha 80, which is the state the preview has to
    // return to on Cancel.
    platform::setLayeredOpacity(fixture.window, opacityFromAlpha(80));
    const Settings before = settings();
    for (const auto& [name, closeIt] : ways) {
        SCOPED_TRACE(name);
        runDialog([&](Dialog* dialog) {
            platform::setWindowText(item(dialog, 1000), L"elsewhere");
            platform::setWindowText(item(dialog, 1006), L"25");
            click(item(dialog, 1011));
            // The autostart entry lives outside the settings, so it is checked separately below:
            // clicking the box without Apply must not create it.
            click(item(dialog, 1013));
            focus(item(dialog, 1001));
            pressKey(dialog, Qt::Key_K, Qt::ControlModifier);
            // Ctrl is 0x02 in the high byte and the letter K is 0x4B in the low byte.
            EXPECT_EQ(platform::getHotkey(item(dialog, 1001)), 0x024B);
            QWidget* slider = platform::controlWidget(app().dialogControls.slider);
            slider->setFocus(Qt::MouseFocusReason);
            // End moves the slider to 100, where the window stops being layered, so the preview
            // visibly differs from alpha 80 before the dialog closes.
            sendKey(slider, Qt::Key_End);
            EXPECT_FALSE(platform::isLayered(fixture.window)) << "the preview shows 100";
            closeIt(dialog);
            EXPECT_EQ(app().settingsDialog.load(), nullptr);
        });
        EXPECT_EQ(settings(), before);
        EXPECT_EQ(platform::layeredOpacity(fixture.window), opacityFromAlpha(80))
            << "alpha 80 is back";
        EXPECT_FALSE(autostartPresent());
        EXPECT_FALSE(app().connecting.load());
        // The pointers to the controls are cleared with the dialog, so nothing can reach a slider
        // that is gone.
        EXPECT_EQ(app().dialogControls.slider, nullptr);
    }
    EXPECT_EQ(fixture.config.read(), "") << "nothing was saved";
}

TEST_F(SettingsDialogTest, ASecondOpenDoesNothing) {
    // The hook runs for any dialog that is shown, so a second one opened from inside the script
    // would raise this count to 2.
    int opened = 0;
    runDialog([&](Dialog* dialog) {
        ++opened;
        openSettingsDialog();  // returns at once; no second dialog runs
        EXPECT_EQ(app().settingsDialog.load(), dialog);
        closeSettingsDialog();
    });
    EXPECT_EQ(opened, 1);
}

TEST_F(SettingsDialogTest, TheWorkerWaitsForTheDialogItAskedFor) {
    // Stands in for the main window's handling of the request, which runs on this thread when the
    // worker's message arrives.
    fixture.onSettingsRequest = [] { openSettingsDialog(); };
    std::atomic<bool> answered{false};
    // Runs on the worker's thread. sendMessage blocks until the window's thread has handled the
    // request, so the flag is set just after the handler has returned.
    auto ask = [&] {
        platform::sendMessage(fixture.window, platform::kOpenSettingsRequest, 0, 0);
        answered = true;
    };

    // No dialog open: the request opens one and the worker waits until it closes.
    std::thread worker;
    // Installed directly, because the request opens the dialog here and not runDialog.
    platform::setDialogShownHook([&](Dialog* dialog) {
        // Keeps processing events for a while, so that an answer given too early has time to
        // arrive and be noticed.
        fixture.runFor(std::chrono::milliseconds(100));
        EXPECT_FALSE(answered.load()) << "answered while the dialog is open";
        closeSettingsDialog();
        EXPECT_EQ(app().settingsDialog.load(), nullptr);
        (void)dialog;
    });
    // Started after the hook is in place; otherwise the dialog could open without a script to
    // close it.
    worker = std::thread(ask);
    // The request is served by this thread's event loop. Joining straight away would block both
    // threads, each waiting for the other.
    EXPECT_TRUE(fixture.runUntil([&] { return answered.load(); }));
    worker.join();
    EXPECT_EQ(fixture.settingsRequests.load(), 1);

    // A dialog the user opened: the request is answered at once and opens no second one.
    answered = false;
    runDialog([&](Dialog* dialog) {
        worker = std::thread(ask);
        // Waits inside the script, so the answer must come while the user's dialog is still open.
        EXPECT_TRUE(fixture.runUntil([&] { return answered.load(); }));
        EXPECT_EQ(app().settingsDialog.load(), dialog);
        closeSettingsDialog();
    });
    worker.join();
    // Both requests reached the handler; the second just found a dialog open and returned.
    EXPECT_EQ(fixture.settingsRequests.load(), 2);
}

// ----- the hotkey fields -----

TEST(HotkeyRulesTest, NoModifierOrShiftAloneGetsAlt) {
    // Names the combinations that are not accepted: no modifier at all and Shift alone. The third
    // argument of applyHotkeyRules is the modifier added to these.
    const unsigned rules = platform::kHotkeyCombNone | platform::kHotkeyCombS;
    struct Case {
        std::uint16_t pressed;
        std::uint16_t kept;
    };
    // The low byte is the key, and in the high byte 1 is Shift, 2 Ctrl, 4 Alt and 8 the extended
    // flag. Shift+Q, 0x0151, gets Alt's 0x0400 and becomes 0x0551. 0x0874 has no bit but the
    // extended one, so it counts as unmodified and becomes 0x0C74.
    const Case cases[] = {
        {0x0051, 0x0451},  // Q -> Alt+Q
        {0x0151, 0x0551},  // Shift+Q -> Alt+Shift+Q
        {0x0251, 0x0251},  // Ctrl+Q as it is
        {0x0451, 0x0451},  // Alt+Q
        {0x0351, 0x0351},  // Ctrl+Shift+Q
        {0x0651, 0x0651},  // Ctrl+Alt+Q
        {0x0774, 0x0774},  // Ctrl+Alt+Shift+F5
        {0x0874, 0x0C74},  // the extended flag is no modifier of the rule
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::applyHotkeyRules(c.pressed, rules, platform::kHotkeyFlagAlt), c.kept)
            << std::hex << c.pressed;
    }
    // With no combination ruled out, a bare key stays as it is.
    EXPECT_EQ(platform::applyHotkeyRules(0x0051, 0, platform::kHotkeyFlagAlt), 0x0051);
}

TEST(HotkeyTextTest, ReadsAsAShortcut) {
    struct Case {
        std::uint16_t word;
        const wchar_t* text;
    };
    // The modifiers appear in a fixed order: Win, Ctrl, Alt, Shift. 0x0C24 splits into the
    // extended flag, 8, and Alt, 4, before the key 0x24. A key without a name is shown by its
    // decimal code, so 0xFF reads as #255.
    const Case cases[] = {
        {0x0651, L"Ctrl+Alt+Q"},
        {0x0551, L"Alt+Shift+Q"},
        {0x0274, L"Ctrl+F5"},
        {0x0760, L"Ctrl+Alt+Shift+Num 0"},
        {0x0C24, L"Win+Alt+Home"},
        {0x0000, L""},
        {0x0400, L""},  // modifiers without a key are no hotkey
        {0x04FF, L"Alt+#255"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::hotkeyText(c.word), c.text) << std::hex << c.word;
    }
}

TEST_F(SettingsDialogTest, HotkeyFieldsCaptureKeysUnderTheRule) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 keysym;  // 0: as the offscreen platform sends it
        std::uint16_t word;
        const wchar_t* shown;
    };
    // The word must name the physical key and not the character it produced. Shift+1 arrives as an
    // exclamation mark but is kept as the key 1 (0x31) with Ctrl and Shift (0x03), and the
    // Cyrillic letter that shares a key with Q is kept as Q (0x51).
    const Case cases[] = {
        {"Q alone", Qt::Key_Q, Qt::NoModifier, 0, 0x0451, L"Alt+Q"},
        {"Shift+Q", Qt::Key_Q, Qt::ShiftModifier, 0, 0x0551, L"Alt+Shift+Q"},
        {"Ctrl+Alt+Q", Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, 0, 0x0651, L"Ctrl+Alt+Q"},
        {"Ctrl+7", Qt::Key_7, Qt::ControlModifier, 0, 0x0237, L"Ctrl+7"},
        {"F9 alone", Qt::Key_F9, Qt::NoModifier, 0, 0x0478, L"Alt+F9"},
        {"Ctrl+Home by keysym", Qt::Key_Home, Qt::ControlModifier, XK_Home, 0x0224, L"Ctrl+Home"},
        {"Shift+1 by keysym is the 1 key", Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier,
         XK_exclam, 0x0331, L"Ctrl+Shift+1"},
        {"Russian layout letter", 0x0419, Qt::ControlModifier, XK_Cyrillic_shorti, 0x0251,
         L"Ctrl+Q"},
    };
    runDialog([&](Dialog* dialog) {
        for (const int id : {1001, 1007}) {
            Control* field = item(dialog, id);
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(id));
                // Emptied first, so that a key the field ignores cannot pass on the value of the
                // case before it.
                platform::setHotkey(field, 0);
                focus(field);
                sendKey(platform::controlWidget(field), c.key, c.modifiers, {}, c.keysym);
                EXPECT_EQ(platform::getHotkey(field), c.word);
                EXPECT_EQ(platform::getWindowText(field), c.shown);
            }
            // A modifier held alone shows itself but changes nothing; Backspace empties.
            platform::setHotkey(field, 0x0251);
            // Press and release are sent separately here, because the field has to be looked at
            // while the modifier is still held.
            QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
            QApplication::sendEvent(platform::controlWidget(field), &ctrl);
            EXPECT_EQ(platform::getWindowText(field), L"Ctrl+");
            QKeyEvent ctrlUp(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
            QApplication::sendEvent(platform::controlWidget(field), &ctrlUp);
            EXPECT_EQ(platform::getWindowText(field), L"Ctrl+Q");
            EXPECT_EQ(platform::getHotkey(field), 0x0251);
            // Without a modifier, another key would be captured and given Alt. Backspace is the
            // exception and clears the field.
            sendKey(platform::controlWidget(field), Qt::Key_Backspace);
            EXPECT_EQ(platform::getHotkey(field), 0);
        }
        // Enter in a hotkey field still applies.
        platform::setHotkey(item(dialog, 1001), 0x0651);
        platform::setHotkey(item(dialog, 1007), 0x0478);
        focus(item(dialog, 1007));
        pressKey(dialog, Qt::Key_Return);
        EXPECT_EQ(app().settingsDialog.load(), nullptr);
    });
    // The words are stored exactly as the fields held them, and the Enter that applied them was
    // not captured as a hotkey.
    EXPECT_EQ(settings().hotkey, 0x0651);
    EXPECT_EQ(settings().hotkey_switching, 0x0478);
}

}  // namespace
