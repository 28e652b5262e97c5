// The module's exports as a host uses them, whatever loaded the module: the
// data items it writes before Loaded and the entries it calls. The Linux loader
// (dlopen) and the Windows one (LoadLibraryW) find the exports and add the rest.
#pragma once

#include <cstdint>

#include "host/boundary.h"

namespace hostkit {

class ModuleEntries {
public:
    // Writes the data items as the host does before Loaded.
    void Prepare(void* const* freeImageTable, uint32_t moduleId,
                 tovin::OnConvertEntry convertNext, tovin::OnConvertCoreEntry convertCoreNext) {
        *freeImageApi_ = const_cast<void**>(freeImageTable);
        *moduleId_ = moduleId;
        *convertNext_ = convertNext;
        *convertCoreNext_ = convertCoreNext;
    }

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

protected:
    // Finds every export by name: findExport(name) gives its address as void*,
    // or throws when the module lacks it.
    template <typename FindExport>
    void FindEntries(FindExport findExport) {
        moduleId_ = As<uint32_t*>(findExport("ModuleID"));
        freeImageApi_ = As<void**>(findExport("FreeImageAPI"));
        convertNext_ = As<tovin::OnConvertEntry*>(findExport("OnConvertNext"));
        convertCoreNext_ = As<tovin::OnConvertCoreEntry*>(findExport("OnConvertCoreNext"));
        onConvert_ = As<tovin::OnConvertEntry>(findExport("OnConvert"));
        onConvertCore_ = As<tovin::OnConvertCoreEntry>(findExport("OnConvertCore"));
        loaded_ = As<bool (*)()>(findExport("Loaded"));
        unloaded_ = As<bool (*)()>(findExport("Unloaded"));
    }

private:
    template <typename T>
    static T As(void* address) {
        return reinterpret_cast<T>(address);
    }

    uint32_t* moduleId_ = nullptr;
    void** freeImageApi_ = nullptr;
    tovin::OnConvertEntry* convertNext_ = nullptr;
    tovin::OnConvertCoreEntry* convertCoreNext_ = nullptr;
    tovin::OnConvertEntry onConvert_ = nullptr;
    tovin::OnConvertCoreEntry onConvertCore_ = nullptr;
    bool (*loaded_)() = nullptr;
    bool (*unloaded_)() = nullptr;
};

}  // namespace hostkit
