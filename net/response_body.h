// The body-reading loop shared by the camera list and the frames, over the request of
// net/http.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "app/ovisto_app.h"
#include "net/http.h"

namespace net {

// Repeats "ask how much is available, allocate it plus one zeroed byte, read it, hand it to
// `append`" until the available count is 0. A failed availability query calls
// `onQueryFailed` with the error code and ends the loop; a failed allocation writes
// "Out of memory\n" and ends it; a failed read writes "Error %u in WinHttpReadData.\n" and
// goes on. True only when the body came to its end with nothing failed on the way: what was
// read of a body cut short (a transfer error, a deadline) is no whole body.
template <typename Append, typename QueryFailed>
bool readResponseBody(HttpRequest& request, Append&& append, QueryFailed&& onQueryFailed) {
    bool whole = true;
    std::uint32_t available = 0;
    do {
        available = 0;
        if (!request.queryDataAvailable(available)) {
            whole = false;
            onQueryFailed(request.lastError());
            // A failed query leaves the count at 0, which ends the loop below.
            available = 0;
        }
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[std::size_t{available} + 1]());
        if (!buffer) {
            logAlwaysf("Out of memory\n");
            return false;
        }
        std::uint32_t read = 0;
        if (!request.readData(buffer.get(), available, read)) {
            whole = false;
            logAlwaysf("Error %u in WinHttpReadData.\n", request.lastError());
        } else {
            append(static_cast<const char*>(buffer.get()), read);
        }
    } while (available > 0);
    return whole;
}

}  // namespace net
