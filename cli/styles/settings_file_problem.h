// Why the module's settings file cannot be read, in the parser's words and at
// its place in the file, for the messages that say no style folder is set.
#pragma once

#include <string>

#include "platform/settings_file.h"

namespace tovincli {

// "is missing", "is empty", "cannot be read: Permission denied", "is a named
// pipe, not a file", "is larger than 1 MiB...", or "line 3, column 9: Opening
// and ending tag mismatch: Tovin line 1 and Preload"; for a file the parser
// takes but the module's reader still refuses, "is not a settings document the
// module accepts". Described from the bytes the settings were read from, so the
// file is read once.
std::string DescribeSettingsProblem(const tovin::platform::SettingsFileBytes& file);

}  // namespace tovincli
