// Loaded and Unloaded: the host's opening and closing calls.
#include <new>

#include "host/exports.h"
#include "setup/module_state.h"
#include "setup/settings.h"
#include "setup/style_names.h"

namespace tovin {

PathChar ModuleDirectory[kModuleDirectoryCapacity] = {};

namespace {

bool ReadSettingsBesideModule() {
    // A module whose folder could not be learned in full reads no settings rather
    // than some other folder's.
    if (ModuleDirectory[0] == 0) return true;
    const PathString settings = platform::JoinSettingsPath(ModuleDirectory, kSettingsFileName);
    return ReadSettingsFile(SkipExtendedLengthPrefix(settings.c_str())) >= 0;
}

}  // namespace
}  // namespace tovin

extern "C" bool Loaded() {
    try {
        return tovin::ReadSettingsBesideModule();
    } catch (...) {  // out of memory: no exception leaves the module
        return false;
    }
}

extern "C" bool Unloaded() { return true; }
