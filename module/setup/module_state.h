// Module-global state: written during attach and Loaded only, read by conversions.
#pragma once

#include "platform/platform.h"

namespace tovin {

// The folder of the module file, without a trailing separator (except at a root).
// Left empty when the module's path could not be learned in full.
extern PathChar ModuleDirectory[kModuleDirectoryCapacity];

// The folder holding one sub-folder per style. Empty until the settings name one.
extern char StyleFolder[kStyleFolderCapacity];

// A settings path that starts with the extended-length prefix \\?\ without it.
template <typename Char>
const Char* SkipExtendedLengthPrefix(const Char* path) {
    if (path[0] == Char('\\') && path[1] == Char('\\') && path[2] == Char('?') &&
        path[3] == Char('\\'))
        return path + 4;
    return path;
}

}  // namespace tovin
