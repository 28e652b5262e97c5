/*
 * Finds the running program's folder through /proc/self/exe and builds the default module and
 * sample-photo paths from it with the build-time relative paths; a non-empty --module option
 * replaces the module path.
 */
#include "install_layout.h"

#include <system_error>

namespace tovincli {

namespace fs = std::filesystem;

fs::path ProgramDirectory() {
    std::error_code error;
    const fs::path program = fs::canonical("/proc/self/exe", error);
    // When /proc/self/exe cannot be resolved, the current folder is taken as the program's.
    return error ? fs::current_path() : program.parent_path();
}

fs::path DefaultModulePath() {
    return (ProgramDirectory() / TOVIN_MODULE_FROM_PROGRAM).lexically_normal();
}

fs::path ModulePath(const std::string& option) {
    return option.empty() ? DefaultModulePath() : fs::path(option);
}

fs::path DefaultPhotosDirectory() {
    return (ProgramDirectory() / TOVIN_PHOTOS_FROM_PROGRAM).lexically_normal();
}

}  // namespace tovincli
