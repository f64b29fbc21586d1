// Private to the process unit: the layer's part of shellOpen, which process.cpp (the part both
// systems share) hands a path to when no test hook takes it.
#pragma once

#include <string>

namespace platform {

// The layer's: opens the file at `path` (the header's byte path) with the desktop's opener.
// False when no opener could be started.
bool openWithDesktop(const std::string& path);

}  // namespace platform
