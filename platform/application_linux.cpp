// The Qt application, made once on first use, and its message loop.
#include "platform/application.h"

#include <QApplication>
#include <QThread>

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> quitPosted{false};
std::atomic<int> quitCode{0};

}  // namespace

bool onUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void initApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // The program's own name as argv[0]: the X11 window class reads "Ovisto" whatever the
    // executable file is called.
    static char arg0[] = "Ovisto";
    static char platformOption[] = "-platform";
    static char xcb[] = "xcb";
    static char* argv[] = {arg0, nullptr, nullptr, nullptr};
    static int argc = 1;
    // Placement, the "above" band and the global key grabs need X11, so a Wayland desktop
    // runs us through its X server. An explicit QT_QPA_PLATFORM (tests use offscreen) is
    // the caller's choice. The option, unlike the variable, is not inherited by the programs
    // we start (the help file's viewer).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        argv[1] = platformOption;
        argv[2] = xcb;
        argc = 3;
    }
    QCoreApplication::setApplicationName(QStringLiteral("Ovisto"));
    new QApplication(argc, argv);
    // Hiding the main window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

int runMessageLoop() {
    initApplication();
    // A quit posted before the loop starts ends it at once, as the quit message would.
    if (!quitPosted.exchange(false)) {
        const int result = QApplication::exec();
        if (!quitPosted.exchange(false)) {
            return result;
        }
    }
    return quitCode.load();
}

void postQuitMessage(int code) {
    quitCode = code;
    quitPosted = true;
    QCoreApplication::exit(code);
}

}  // namespace platform
