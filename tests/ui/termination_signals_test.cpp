// SIGTERM, SIGINT and SIGHUP become a call on the UI thread through the event loop, a nested
// (modal) loop included, whichever thread the signal lands on; the process lives on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/application.h"
#include "platform/termination_signals.h"

namespace {

constexpr int kQuitBySignal = 7;
constexpr int kNoSignalSeen = 99;

struct Seen {
    int calls = 0;
    bool onUiThread = false;
    bool inNestedLoop = false;
};
Seen seen;
bool nestedLoopRunning = false;

// Sends `signalNumber` to the process from a thread of its own, so it may land on any thread.
void sendFromAnotherThread(int signalNumber) {
    std::thread([signalNumber] { kill(getpid(), signalNumber); }).detach();
}

// A loop that never sees the call ends on its own rather than hanging the suite.
void endLoopIfNoSignalArrives() {
    QTimer::singleShot(30000, [] { platform::postQuitMessage(kNoSignalSeen); });
}

void installRecordingHandler() {
    platform::initApplication();
    platform::onTerminationSignals([] {
        ++seen.calls;
        seen.onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        seen.inNestedLoop = nestedLoopRunning;
        platform::postQuitMessage(kQuitBySignal);
    });
}

TEST(TerminationSignalsTest, EachSignalCallsTheHandlerOnTheUiThread) {
    installRecordingHandler();
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        seen = {};
        QTimer::singleShot(0, [signalNumber] { sendFromAnotherThread(signalNumber); });
        endLoopIfNoSignalArrives();
        EXPECT_EQ(platform::runMessageLoop(), kQuitBySignal) << "signal " << signalNumber;
        EXPECT_EQ(seen.calls, 1) << "signal " << signalNumber;
        EXPECT_TRUE(seen.onUiThread) << "signal " << signalNumber;
    }
}

TEST(TerminationSignalsTest, AModalLoopTakesTheSignalAndTheQuitEndsEveryLoop) {
    installRecordingHandler();
    seen = {};
    QTimer::singleShot(0, [] {
        // Stands for the settings dialog's modal loop.
        QEventLoop modal;
        nestedLoopRunning = true;
        sendFromAnotherThread(SIGTERM);
        modal.exec();
        nestedLoopRunning = false;
    });
    endLoopIfNoSignalArrives();
    EXPECT_EQ(platform::runMessageLoop(), kQuitBySignal);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.inNestedLoop);
}

}  // namespace
