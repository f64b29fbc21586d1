// Whole writes of the viewer's own files (writeAll), the same on every system: a write the
// system takes only in part goes on, an interrupted one is made again, and a write that takes
// nothing or is refused ends it with errno saying why.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "settings/user_files.h"

namespace {

// What each call of the fake write does: take at most `take` bytes, or fail with `error`
// (-1 and errno), or take nothing (`take` 0 without an error). Past the script it takes all.
struct Step {
    std::size_t take = 0;
    int error = 0;
};

std::vector<Step> script;
std::size_t calls = 0;
std::string written;

std::ptrdiff_t scriptedWrite(int, const void* data, std::size_t size) {
    const Step step = calls < script.size() ? script[calls] : Step{size, 0};
    ++calls;
    if (step.error != 0) {
        errno = step.error;
        return -1;
    }
    const std::size_t n = step.take < size ? step.take : size;
    written.append(static_cast<const char*>(data), n);
    return static_cast<std::ptrdiff_t>(n);
}

TEST(WriteAllTest, GoesOnUntilAllIsWrittenOrSaysWhyNot) {
    const std::string bytes = "0123456789abcdef";
    struct Case {
        const char* what;
        std::vector<Step> script;
        bool whole;
        std::string written;
        int error;  // errno after a failure
    } cases[] = {
        {"taken in one piece", {}, true, bytes, 0},
        {"taken a few bytes at a time", {{3, 0}, {1, 0}, {5, 0}}, true, bytes, 0},
        {"interrupted by a signal, then taken", {{4, 0}, {0, EINTR}, {0, EINTR}}, true, bytes, 0},
        {"refused part-way", {{6, 0}, {0, ENOSPC}}, false, "012345", ENOSPC},
        {"a write that takes nothing", {{2, 0}, {0, 0}}, false, "01", EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script = c.script;
        calls = 0;
        written.clear();
        errno = 0;
        EXPECT_EQ(writeAll(7, bytes.data(), bytes.size(), &scriptedWrite), c.whole);
        EXPECT_EQ(written, c.written);
        if (!c.whole) {
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(calls, c.script.size());  // nothing tried after the failure
        }
    }
}

}  // namespace
