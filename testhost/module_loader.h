// Loads the module the way the host application does: dlopen from a folder,
// find the exports by name, write the data items, call the entries, dlclose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/boundary.h"

namespace testhost {

class LoadedModule {
public:
    // Loads the module file at path. Throws std::runtime_error when it cannot.
    explicit LoadedModule(const std::string& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Writes the data items as the host does before Loaded.
    void Prepare(void* const* freeImageTable, uint32_t moduleId,
                 tovin::OnConvertEntry convertNext, tovin::OnConvertCoreEntry convertCoreNext);

    bool Loaded() const { return loaded_(); }
    bool Unloaded() const { return unloaded_(); }
    tovin::ChainResult OnConvert(void* pass1, tovin::ParameterSource* parameters, ConvertJob* job,
                                 void* pass4, void* pass5) const {
        return onConvert_(pass1, parameters, job, pass4, pass5);
    }
    tovin::ChainResult OnConvertCore(ConvertJob* job, FIBITMAP** picture, void* pass) const {
        return onConvertCore_(job, picture, pass);
    }

    uint32_t* ModuleIdItem() const { return moduleId_; }
    void** FreeImageApiItem() const { return freeImageApi_; }
    tovin::OnConvertEntry* ConvertNextItem() const { return convertNext_; }
    tovin::OnConvertCoreEntry* ConvertCoreNextItem() const { return convertCoreNext_; }

    // dlclose: the module's static objects are destroyed now.
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    uint32_t* moduleId_ = nullptr;
    void** freeImageApi_ = nullptr;
    tovin::OnConvertEntry* convertNext_ = nullptr;
    tovin::OnConvertCoreEntry* convertCoreNext_ = nullptr;
    tovin::OnConvertEntry onConvert_ = nullptr;
    tovin::OnConvertCoreEntry onConvertCore_ = nullptr;
    bool (*loaded_)() = nullptr;
    bool (*unloaded_)() = nullptr;
};

// Whether any mapping of the process comes from the file at path (/proc/self/maps).
bool IsMapped(const std::string& path);

}  // namespace testhost
