// Arbitrary bytes as the settings file, read as Loaded reads it. The folder it
// names may be absolute or relative to the module's folder, may exist or not; the
// style folder beside the "module" holds a good style, a style without a wrap
// image and a style whose images are text. Afterwards StyleFolder must be a
// terminated string, a file that was not read must have changed nothing, every
// cache entry must hold two live bitmaps and a record naming it exactly, and
// releasing the cache must leave no bitmap behind.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "host/exports.h"
#include "setup/module_state.h"
#include "setup/settings.h"
#include "setup/style_cache.h"

namespace {

using namespace tovinfuzz;
namespace counting = hostkit::counting;
namespace fs = std::filesystem;

fs::path g_moduleDirectory;  // stands in for the module's folder
fs::path g_settingsFile;

void SavePng(FIBITMAP* bitmap, const fs::path& path) {
    FUZZ_CHECK(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0), "cannot write a style image");
}

// styles/Gold: both images; styles/Half: no Wrap.png; styles/Text: images that are text.
void MakeStyleFolder(const fs::path& styles) {
    Untracked base(AllocateBitmap(6, 4, Depth::Bits32)), wrap(AllocateBitmap(6, 4, Depth::Bits24));
    fs::create_directories(styles / "Gold");
    SavePng(base.get(), styles / "Gold" / "Base.png");
    SavePng(wrap.get(), styles / "Gold" / "Wrap.png");
    fs::create_directories(styles / "Half");
    SavePng(base.get(), styles / "Half" / "Base.png");
    fs::create_directories(styles / "Text");
    std::ofstream(styles / "Text" / "Base.png") << "not an image";
    std::ofstream(styles / "Text" / "Wrap.png") << "not an image";
}

void RemoveWorkFolder() {
    std::error_code ignored;
    fs::remove_all(g_moduleDirectory, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hostkit::InitialiseFreeImage();
    FreeImageAPI = const_cast<void**>(counting::Table());
    std::string pattern = (fs::temp_directory_path() / "tovin-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "cannot make a work folder");
    g_moduleDirectory = pattern;
    std::atexit(&RemoveWorkFolder);
    MakeStyleFolder(g_moduleDirectory / "styles");
    g_settingsFile = g_moduleDirectory / "Tovin.setting";
    // Relative folders in the settings resolve against the module's folder.
    FUZZ_CHECK(g_moduleDirectory.native().size() < tovin::kModuleDirectoryCapacity, "path too long");
    std::strcpy(tovin::ModuleDirectory, g_moduleDirectory.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::ofstream(g_settingsFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    counting::Reset();
    tovin::StyleFolder[0] = '\0';

    const tovin::HResult status = tovin::ReadSettingsFile(g_settingsFile.c_str());

    FUZZ_CHECK(status == tovin::kSOk || status == tovin::kSFalse, "an unexpected status");
    FUZZ_CHECK(std::memchr(tovin::StyleFolder, 0, tovin::kStyleFolderCapacity) != nullptr,
               "StyleFolder is not terminated");
    auto& entries = tovin::TheStyleCache.entries;
    if (status == tovin::kSFalse) {
        FUZZ_CHECK(tovin::StyleFolder[0] == '\0' && entries.empty(),
                   "a file that was not read changed something");
    }
    for (const auto& [name, entry] : entries) {
        FUZZ_CHECK(name.size() < tovin::kStyleNameCapacity, "a name too long for the record");
        char expected[tovin::kStyleNameCapacity] = {};
        std::memcpy(expected, name.data(), name.size());
        FUZZ_CHECK(std::memcmp(entry.Record.StyleName, expected, sizeof expected) == 0,
                   "the record does not name its entry, zero-filled");
        FUZZ_CHECK(counting::IsLive(entry.Images.BaseImage) && counting::IsLive(entry.Images.WrapImage),
                   "an entry without two live bitmaps");
        FUZZ_CHECK(tovin::FindPreloadedStyle(name.c_str()) == &entry, "an entry cannot be found");
    }
    FUZZ_CHECK(counting::LiveBitmaps() == 2 * entries.size(), "preloading leaked bitmaps");
    tovin::TheStyleCache.Release();
    FUZZ_CHECK(counting::LiveBitmaps() == 0, "the cache kept bitmaps");
    FUZZ_CHECK(counting::Faults().empty(), "a bitmap released twice or unknown");
    return 0;
}
