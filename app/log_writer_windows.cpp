// The log's writes on Windows. A program of the GUI subsystem has no console: its standard
// output handle is what its starter gave it (a pipe, a file) or none at all, and without one
// every line is lost quietly.
#include <io.h>
#include <windows.h>

#include "app/log_writer.h"

std::ptrdiff_t writeToOutput(int fd, const char* data, std::size_t size) {
    if (fd < 0) {
        return -1;  // no descriptor at all; the C runtime is not even asked
    }
    // Asked each time: the handle is the process's, and whoever redirects it later (a test, a
    // console attached meanwhile) is written to from then on.
    const HANDLE output = fd == kStandardOutput ? GetStdHandle(STD_OUTPUT_HANDLE)
                                                : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const DWORD part = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(output, data, part, &written, nullptr)) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(written);
}
