// The Linux side of the platform layer: POSIX files and the module's folder found
// from its own address. The settings document is in platform/xml_text.cpp.
#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "setup/module_state.h"

namespace tovin {
namespace platform {

namespace {
// Seconds from 1 January 1601 to 1 January 1970.
constexpr int64_t kFileTimeEpochOffset = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;
}  // namespace

HResult QueryWriteTime(const char* path, FileTime* time) {
    struct stat info;
    if (stat(path, &info) != 0 || S_ISDIR(info.st_mode)) return kEFail;
    *time = static_cast<FileTime>((int64_t{info.st_mtim.tv_sec} + kFileTimeEpochOffset) *
                                      kTicksPerSecond +
                                  info.st_mtim.tv_nsec / 100);
    return kSOk;
}

PathString JoinSettingsPath(const PathChar* folder, const PathChar* fileName) {
    PathString path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += fileName;
    return path;
}

std::string ToNarrow(const PathString& text) { return text; }

}  // namespace platform

namespace {

// The canonical folder of the file this module was loaded from, found from an
// address inside it, so that a relative load path survives a later chdir.
void LocateModuleDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LocateModuleDirectory), &info) == 0 || !info.dli_fname)
        return;
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return;
    char* lastSeparator = std::strrchr(resolved, '/');
    if (!lastSeparator) return;
    if (lastSeparator == resolved) lastSeparator[1] = '\0';  // the module lies in "/"
    else *lastSeparator = '\0';
    const size_t length = std::strlen(resolved);
    if (length >= kModuleDirectoryCapacity) return;
    std::memcpy(ModuleDirectory, resolved, length + 1);
}

__attribute__((constructor)) void AttachModule() { LocateModuleDirectory(); }

}  // namespace
}  // namespace tovin
