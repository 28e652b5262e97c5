// The module's life in a Windows process: the exported data as LoadLibraryW
// leaves it, Loaded and Unloaded, and the style cache released through the
// host's table when FreeLibrary detaches the module.
#include <process.h>

#include <gtest/gtest.h>

#include "chain.h"
#include "host_job.h"
#include "host_support.h"

using namespace winhost;

class Lifecycle : public HostTest {};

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

TEST_F(Lifecycle, ExportedDataAsLoaded) {
    TempFolder folder;
    LoadedModule module(CopyModuleInto(folder.path()));
    EXPECT_EQ(*module.ModuleIdItem(), 255u);
    EXPECT_TRUE(*module.FreeImageApiItem() == nullptr);
    EXPECT_TRUE(*module.ConvertNextItem() == nullptr);
    EXPECT_TRUE(*module.ConvertCoreNextItem() == nullptr);
    // A module with nothing cached calls no FreeImage function at detach, so a
    // host that never wrote the table unloads it without harm.
    module.Unload();
    EXPECT_EQ(counting::TotalCalls(), 0u);
}

TEST_F(Lifecycle, LoadedWithoutSettingsFile) {
    TempFolder folder;
    ModuleCopy copy(folder.path());
    EXPECT_TRUE(copy.module->Loaded());
    EXPECT_TRUE(copy.module->Unloaded());
    EXPECT_EQ(counting::TotalCalls(), 0u);
    // With no folder set the style paths start at the drive's root.
    hostkit::HostJob job;
    hostkit::Parameters parameters(std::map<std::string, std::string>{{"tovin", "Nowhere"}});
    copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
    FIBITMAP* picture = counting::Adopt(SolidBitmap(3, 3, 32, 0xFF000000));
    copy.module->OnConvertCore(job.get(), &picture, nullptr);
    EXPECT_EQ(counting::FileTypePaths(),
             (std::vector<std::string>{"\\\\Base.png", "\\\\Wrap.png"}));
    counting::Release(picture);
}

TEST_F(Lifecycle, CacheReleasedAtFreeLibraryInNameOrder) {
    TwoPreloadedStyles setup;
    LoadedModule& module = *setup.copy.module;
    ASSERT_TRUE(module.Loaded());
    EXPECT_EQ(counting::LiveBitmaps(), 4u);
    const tovin::StyleImages* gold = CachedPair(module, "Gold");
    const tovin::StyleImages* silver = CachedPair(module, "Silver");
    ASSERT_TRUE(gold && silver);
    const tovin::StyleImages goldPair = *gold, silverPair = *silver;

    // Unloaded changes nothing: the cache stays and conversions go on as before.
    EXPECT_TRUE(module.Unloaded());
    EXPECT_EQ(counting::LiveBitmaps(), 4u);
    EXPECT_TRUE(CachedPair(module, "Gold") == gold);
    EXPECT_TRUE(counting::ReleaseLog().empty());

    module.Unload();
    EXPECT_EQ(counting::ReleaseLog(),
             (std::vector<FIBITMAP*>{goldPair.BaseImage, goldPair.WrapImage, silverPair.BaseImage,
                                     silverPair.WrapImage}));
    EXPECT_EQ(counting::LiveBitmaps(), 0u);
}

TEST_F(Lifecycle, CacheReleasedWithoutUnloaded) {
    TwoPreloadedStyles setup;
    ASSERT_TRUE(setup.copy.module->Loaded());
    EXPECT_EQ(counting::LiveBitmaps(), 4u);
    setup.copy.module->Unload();
    EXPECT_EQ(counting::ReleaseLog().size(), 4u);
    EXPECT_EQ(counting::LiveBitmaps(), 0u);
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
    if (!thread) {
        ADD_FAILURE() << "no thread";
        return false;
    }
    WaitForSingleObject(thread, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    EXPECT_EQ(exitCode, 0u) << "COM could not be initialised on the thread";
    return call.loaded;
}

}  // namespace

// Loaded needs COM on the calling thread in any apartment; a single-threaded one will do.
TEST_F(Lifecycle, LoadedOnASingleThreadedApartment) {
    TwoPreloadedStyles setup;
    EXPECT_TRUE(LoadedOnThread(*setup.copy.module, COINIT_APARTMENTTHREADED));
    EXPECT_EQ(counting::LiveBitmaps(), 4u);
}

// While the main thread holds the multithreaded apartment, a thread that never
// initialised COM is served by it implicitly, so Loaded succeeds there too.
TEST_F(Lifecycle, LoadedOnAThreadWithoutComBesideTheMta) {
    TwoPreloadedStyles setup;
    EXPECT_TRUE(LoadedOnThread(*setup.copy.module, -1));
    EXPECT_EQ(counting::LiveBitmaps(), 4u);
}
