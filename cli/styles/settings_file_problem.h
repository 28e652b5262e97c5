// Why the module's settings file cannot be read, in the parser's words and at
// its place in the file, for the messages that say no style folder is set.
#pragma once

#include <filesystem>
#include <string>

namespace tovincli {

// "is missing", "is empty", "cannot be read: Permission denied", or "line 3,
// column 9: Opening and ending tag mismatch: Tovin line 1 and Preload"; for a
// file the parser takes but the module's reader still refuses, "is not a
// settings document the module accepts".
std::string DescribeSettingsProblem(const std::filesystem::path& file);

}  // namespace tovincli
