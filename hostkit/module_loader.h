// Loads the module the way the host application does: dlopen from a folder,
// find the exports by name, write the data items, call the entries, dlclose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "module_entries.h"

namespace hostkit {

class LoadedModule : public ModuleEntries {
public:
    // Loads the module file at path. Throws std::runtime_error when it cannot.
    explicit LoadedModule(const std::string& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // dlclose: the module's static objects are destroyed now.
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
};

// Whether any mapping of the process comes from the file at path (/proc/self/maps).
bool IsMapped(const std::string& path);

}  // namespace hostkit
