// A new temporary folder on Linux (support/temp_dir.h).
#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

std::string makeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovisto-test-XXXXXX").string();
    return mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
}
