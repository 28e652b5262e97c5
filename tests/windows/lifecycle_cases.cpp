// The module's life in a Windows process: the exported data as LoadLibraryW
// leaves it, Loaded and Unloaded, and the style cache released through the
// host's table when FreeLibrary detaches the module.
#include <process.h>

#include "chain.h"
#include "check.h"
#include "host_job.h"
#include "host_support.h"

using namespace winhost;

namespace {

// The cached pair a conversion with the style is handed, or null.
tovin::StyleImages* CachedPair(const LoadedModule& module, const char* style) {
    hostkit::HostJob job;
    hostkit::Parameters parameters(std::map<std::string, std::string>{{"tovin", style}});
    module.OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
    return static_cast<tovin::StyleImages*>(job.Slot(0));
}

// A module folder with styles Silver and Gold in a style folder beside it,
// preloaded in that order.
struct TwoPreloadedStyles {
    TempFolder folder;
    ModuleCopy copy{folder / L"module"};
    TwoPreloadedStyles() {
        WriteSolidStyle(folder / L"styles", L"Silver");
        WriteSolidStyle(folder / L"styles", L"Gold");
        WriteSettings(folder / L"module", SettingsXml(folder / L"styles", {L"Silver", L"Gold"}));
    }
};

}  // namespace

TOVIN_CASE(lifecycle, exported_data_as_loaded) {
    TempFolder folder;
    LoadedModule module(CopyModuleInto(folder.path()));
    CHECK_EQ(*module.ModuleIdItem(), 255u);
    CHECK(*module.FreeImageApiItem() == nullptr);
    CHECK(*module.ConvertNextItem() == nullptr);
    CHECK(*module.ConvertCoreNextItem() == nullptr);
    // A module with nothing cached calls no FreeImage function at detach, so a
    // host that never wrote the table unloads it without harm.
    module.Unload();
    CHECK_EQ(counting::TotalCalls(), 0u);
}

TOVIN_CASE(lifecycle, loaded_without_settings_file) {
    TempFolder folder;
    ModuleCopy copy(folder.path());
    CHECK(copy.module->Loaded());
    CHECK(copy.module->Unloaded());
    CHECK_EQ(counting::TotalCalls(), 0u);
    // With no folder set the style paths start at the drive's root.
    hostkit::HostJob job;
    hostkit::Parameters parameters(std::map<std::string, std::string>{{"tovin", "Nowhere"}});
    copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
    FIBITMAP* picture = counting::Adopt(SolidBitmap(3, 3, 32, 0xFF000000));
    copy.module->OnConvertCore(job.get(), &picture, nullptr);
    CHECK_EQ(counting::FileTypePaths(),
             (std::vector<std::string>{"\\\\Base.png", "\\\\Wrap.png"}));
    counting::Release(picture);
}

TOVIN_CASE(lifecycle, cache_released_at_free_library_in_name_order) {
    TwoPreloadedStyles setup;
    LoadedModule& module = *setup.copy.module;
    REQUIRE(module.Loaded());
    CHECK_EQ(counting::LiveBitmaps(), 4u);
    const tovin::StyleImages* gold = CachedPair(module, "Gold");
    const tovin::StyleImages* silver = CachedPair(module, "Silver");
    REQUIRE(gold && silver);
    const tovin::StyleImages goldPair = *gold, silverPair = *silver;

    // Unloaded changes nothing: the cache stays and conversions go on as before.
    CHECK(module.Unloaded());
    CHECK_EQ(counting::LiveBitmaps(), 4u);
    CHECK(CachedPair(module, "Gold") == gold);
    CHECK(counting::ReleaseLog().empty());

    module.Unload();
    CHECK_EQ(counting::ReleaseLog(),
             (std::vector<FIBITMAP*>{goldPair.BaseImage, goldPair.WrapImage, silverPair.BaseImage,
                                     silverPair.WrapImage}));
    CHECK_EQ(counting::LiveBitmaps(), 0u);
}

TOVIN_CASE(lifecycle, cache_released_without_unloaded) {
    TwoPreloadedStyles setup;
    REQUIRE(setup.copy.module->Loaded());
    CHECK_EQ(counting::LiveBitmaps(), 4u);
    setup.copy.module->Unload();
    CHECK_EQ(counting::ReleaseLog().size(), 4u);
    CHECK_EQ(counting::LiveBitmaps(), 0u);
}

namespace {

// Calls Loaded on a thread of its own, which initialises COM in the given
// apartment first, or not at all (apartment -1).
bool LoadedOnThread(LoadedModule& module, int apartment) {
    struct Call {
        LoadedModule* module;
        int apartment;
        bool loaded;
    } call{&module, apartment, false};
    auto run = [](void* argument) -> unsigned {
        auto* c = static_cast<Call*>(argument);
        const bool initialise = c->apartment >= 0;
        if (initialise && FAILED(CoInitializeEx(nullptr, DWORD(c->apartment)))) return 1;
        c->loaded = c->module->Loaded();
        if (initialise) CoUninitialize();
        return 0;
    };
    const auto thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run, &call, 0, nullptr));
    REQUIRE(thread);
    WaitForSingleObject(thread, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    REQUIRE(exitCode == 0);
    return call.loaded;
}

}  // namespace

// Loaded needs COM on the calling thread in any apartment; a single-threaded one will do.
TOVIN_CASE(lifecycle, loaded_on_a_single_threaded_apartment) {
    TwoPreloadedStyles setup;
    CHECK(LoadedOnThread(*setup.copy.module, COINIT_APARTMENTTHREADED));
    CHECK_EQ(counting::LiveBitmaps(), 4u);
}

// While the main thread holds the multithreaded apartment, a thread that never
// initialised COM is served by it implicitly, so Loaded succeeds there too.
TOVIN_CASE(lifecycle, loaded_on_a_thread_without_com_beside_the_mta) {
    TwoPreloadedStyles setup;
    CHECK(LoadedOnThread(*setup.copy.module, -1));
    CHECK_EQ(counting::LiveBitmaps(), 4u);
}
