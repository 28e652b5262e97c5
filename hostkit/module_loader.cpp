#include "module_loader.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

// Present only in programs built with LeakSanitizer (the address sanitizer build).
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();

namespace hostkit {

namespace {

// Leak reports name a module's functions only while the module is mapped, so a
// sanitizer build looks for leaks before each dlclose and stops at the first.
void CheckForLeaksBeforeUnmapping(const std::string& path) {
    if (!&__lsan_do_recoverable_leak_check) return;
    if (__lsan_do_recoverable_leak_check() == 0) return;
    std::fprintf(stderr, "leaks found before unloading %s\n", path.c_str());
    std::abort();
}

}  // namespace

LoadedModule::LoadedModule(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* error = dlerror();
        throw std::runtime_error(error ? error : ("cannot load " + path));
    }
    try {
        FindEntries([this](const char* name) {
            void* address = dlsym(handle_, name);
            if (!address) throw std::runtime_error(path_ + ": no export " + name);
            return address;
        });
    } catch (...) {
        Unload();
        throw;
    }
}

LoadedModule::~LoadedModule() { Unload(); }

void LoadedModule::Unload() {
    if (!handle_) return;
    CheckForLeaksBeforeUnmapping(path_);
    dlclose(handle_);
    handle_ = nullptr;
}

bool IsMapped(const std::string& path) {
    char resolved[PATH_MAX];
    const std::string target = realpath(path.c_str(), resolved) ? resolved : path;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.compare(slash, std::string::npos, target) == 0)
            return true;
    }
    return false;
}

}  // namespace hostkit
