// The application object: initial state, the configuration it starts from, the log gate.
#include <gtest/gtest.h>

#include <atomic>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ovisto_app.h"
#include "support/app_config.h"
#include "support/stdout_capture.h"
#include "support/waiting.h"

namespace {

// Checks a freshly built application object and the text that the log functions put on standard
// output. Each test makes its ScopedConfigFile before the OvistoApp, because the constructor takes
// its settings from that configuration, or the defaults when no file was written. The log tests
// also point theApp at their local object, whose logLevel sets the threshold, and clear the
// pointer before that object goes out of scope. Output is collected between making a StdoutCapture
// and calling its finish.
TEST(OvistoAppTest, StartsFromDefaultsWithoutAFile) {
    ScopedConfigFile config;  // no file written
    OvistoApp app(nullptr, 1);
    const Settings defaults;
    EXPECT_EQ(app.settings, defaults);
    EXPECT_EQ(app.currentCamera, defaults.camera);
    EXPECT_EQ(app.statusText, L"Соединение с сервером...");
    EXPECT_EQ(app.logLevel, 0);
    EXPECT_EQ(app.autoSwitch.load(), 1);
    EXPECT_FALSE(app.connecting.load());
    EXPECT_TRUE(app.titleStripHidden);
    EXPECT_FALSE(app.windowHidden);
    EXPECT_EQ(app.mainWindow, nullptr);
    EXPECT_EQ(app.frameBitmap, nullptr);
    EXPECT_EQ(app.showCommand, 1);
    EXPECT_EQ(app.closeButtonRect, (platform::Rect{2, 2, 15, 15}));
    EXPECT_EQ(app.settingsButtonRect, (platform::Rect{17, 2, 30, 15}));
    EXPECT_EQ(app.hideButtonRect, (platform::Rect{32, 2, 45, 15}));
}

// The constructor keeps the stored number as it is: with no cameras loaded yet there is no range
// to hold it to, so 7 and even -3 arrive in currentCamera unchanged.
TEST(OvistoAppTest, TakesTheStoredCameraUncheckedAgainstTheEmptyList) {
    for (const char* camera : {"7", "-3"}) {
        ScopedConfigFile config(std::string("camera ") + camera + "\r\nport 8080\r\n");
        OvistoApp app(nullptr, 1);
        EXPECT_EQ(app.currentCamera, std::stoi(camera));
        EXPECT_EQ(app.settings.port, 8080);
        EXPECT_TRUE(app.cameras.empty());
    }
}

// A line is written when its level is not above logLevel: at 3 the level 4 line is dropped and
// both level 3 lines appear, while at 0 only the unconditional line is left. logLine ends the line
// itself; logAlwaysf takes its line break from the format.
TEST(LogLineTest, WritesOnlyAtOrAboveTheThresholdAndAlwaysLinesRegardless) {
    ScopedConfigFile config;
    OvistoApp app(nullptr, 1);
    theApp = &app;
    struct Case {
        int level;
        std::string expected;
    } cases[] = {
        {0, "always 7\n"},
        {3, "Run application\nStart\nalways 7\n"},
        {4, "Create main window\nRun application\nStart\nalways 7\n"},
    };
    for (const auto& c : cases) {
        app.logLevel = c.level;
        StdoutCapture capture;
        logLine(4, "Create main window");
        logLine(3, "Run application");
        logLine(3, "Start");
        logAlwaysf("always %u\n", 7u);
        EXPECT_EQ(capture.finish(), c.expected) << "logLevel " << c.level;
    }
    // The number is appended straight after the text, so 13 gives "error #13", and the level 2
    // line is dropped at threshold 1.
    app.logLevel = 1;
    StdoutCapture capture;
    logLine(1, "RegOpenKeyEx error #", 13);
    logLine(2, "RegSetValueEx error #", 2);
    EXPECT_EQ(capture.finish(), "RegOpenKeyEx error #13\n");
    theApp = nullptr;
}

// Workers log while the UI thread does: every line must come out whole, never two texts on one
// line with an empty one after.
TEST(LogLineTest, LinesFromSeveralThreadsStayWhole) {
    ScopedConfigFile config;
    OvistoApp app(nullptr, 1);
    app.logLevel = 3;
    theApp = &app;
    constexpr int kLines = 3000;
    StdoutCapture capture;
    {
        std::vector<std::thread> threads;
        threads.emplace_back([] {
            for (int i = 0; i < kLines; ++i) {
                logLine(3, "Start");
            }
        });
        threads.emplace_back([] {
            for (int i = 0; i < kLines; ++i) {
                logAlways("jpeg_message: Premature end of JPEG file");
            }
        });
        threads.emplace_back([] {
            for (int i = 0; i < kLines; ++i) {
                logLine(1, "RegSetValueEx error #", 5);
            }
        });
        // All writers are joined before finish is called, so the capture holds their complete
        // output and the counts can be exact.
        for (auto& t : threads) {
            t.join();
        }
    }
    std::istringstream lines(capture.finish());
    int counts[3] = {0, 0, 0};
    // Two texts run together, or an empty line, match none of the three expected lines; the first
    // such line ends the loop, so one mix-up does not report thousands of failures.
    for (std::string line; std::getline(lines, line);) {
        if (line == "Start") {
            ++counts[0];
        } else if (line == "jpeg_message: Premature end of JPEG file") {
            ++counts[1];
        } else if (line == "RegSetValueEx error #5") {
            ++counts[2];
        } else {
            ADD_FAILURE() << "a broken line: \"" << line << "\"";
            break;
        }
    }
    EXPECT_EQ(counts[0], kLines);
    EXPECT_EQ(counts[1], kLines);
    EXPECT_EQ(counts[2], kLines);
    theApp = nullptr;
}

}  // namespace
