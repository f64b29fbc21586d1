// Test programs end the way the viewer does: the worker threads a test started are never
// joined, so the process ends directly after the report (platform::endProcessNow) instead of
// running exit handlers, static destructors or, on Windows, the libraries' detach under them.
// Temporary folders still alive then are removed first, Qt's runtime folder among them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Without one, Qt would make /tmp/runtime-$USER and leave it behind (no Qt on Windows).
    static TempDir* runtime = nullptr;
#ifndef _WIN32
    // Tests run without a display unless told otherwise.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (getenv("XDG_RUNTIME_DIR") == nullptr) {
        runtime = new TempDir();
        setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
    }
#endif
    const int result = RUN_ALL_TESTS();
    removeRemainingTempDirs();
    // Its folder is gone by now; deleted, the object is no leak for the check below (an
    // optimising build may keep no pointer to it that the check could find).
    delete runtime;
    runtime = nullptr;
#if defined(__SANITIZE_ADDRESS__)
    // Exit handlers are skipped, so the leak check that would run there runs here.
    __lsan_do_leak_check();
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    platform::endProcessNow(result);
}
