// The style cache and the parameter stage: which style a picture gets, and
// what is recorded in the job for it.
#include <cstring>
#include <fstream>

#include "host/exports.h"
#include "setup/module_state.h"
#include "setup/style_cache.h"
#include "setup/style_files.h"
#include "test_support.h"

namespace tovintest {
namespace {

using tovin::FindPreloadedStyle;
using tovin::PreloadStyle;
using tovin::TheStyleCache;

// kWrapTime differs from kBaseTime, so a record that put one file's time into the other file's
// field fails the time checks.
constexpr uint64_t kBaseTime = 133000000000000000ULL;  // 2022-06-14, FILETIME ticks
constexpr uint64_t kWrapTime = 133000000012345670ULL;

// The module's globals on the static library, pointed at a style folder of the test's own.
class StyleCacheTest : public StaticModuleTest {
protected:
    void SetUp() override {
        // The base setup runs first. Then the styles subfolder is made and handed to
        // SetStyleFolder, so every style name in this fixture resolves under dir/styles.
        StaticModuleTest::SetUp();
        styles = dir / "styles";
        fs::create_directories(styles);
        SetStyleFolder(styles.string());
    }

    // A style whose base is w x h of one colour, with known file times.
    void AddStyle(const std::string& name, int w = 6, int h = 4, uint8_t shade = 100) {
        WriteStyleFiles(styles / name, w, h, shade);
    }

    // The two images of such a style in folder.
    static void WriteStyleFiles(const fs::path& folder, int w = 6, int h = 4,
                                uint8_t shade = 100) {
        // The base is opaque in the given shade and the wrap is fully transparent black, so the
        // two images of a style can be told apart.
        FIBITMAP* base = MakeBitmap(w, h, 32, Pixel{shade, shade, shade, 255});
        FIBITMAP* wrap = MakeBitmap(w, h, 32, Pixel{0, 0, 0, 0});
        // WriteStyle takes the parent folder and the style name separately, so the target folder
        // is split here into those two parts.
        WriteStyle(folder.parent_path(), folder.filename().string(), base, wrap);
        // The test's own bitmaps are released once written, so counting::LiveBitmaps afterwards
        // sees only images the module itself loaded and kept.
        hostkit::counting::Release(base);
        hostkit::counting::Release(wrap);
        // Write times are set after the files are written, because writing a file updates its
        // modification time.
        SetWriteTime(folder / "Base.png", kBaseTime);
        SetWriteTime(folder / "Wrap.png", kWrapTime);
    }

    // Runs the parameter stage with "tovin" = value (or no parameter) on a job
    // whose module places are filled with 0xAA beforehand.
    hostkit::HostJob Record(const char* value) {
        hostkit::HostJob job;
        // Both ranges are prefilled with 0xAA so each test can tell which bytes the parameter
        // stage wrote and which it left alone.
        std::memset(job.Area(0), 0xAA, 256);
        std::memset(job.bytes() + 8, 0xAA, 8);
        hostkit::Parameters parameters;
        if (value) parameters.Set("tovin", value);
        // Clearing first means the size check below counts only the calls forwarded by this one
        // OnConvert.
        hostkit::ClearRecordedCalls();
        // Whatever the value, the stage must forward exactly one convert call and return the next
        // stage's result.
        EXPECT_EQ(OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr),
                  hostkit::kNextConvertResult);
        EXPECT_EQ(hostkit::RecordedConvertCalls().size(), 1u);
        return job;
    }

    // dir is declared before styles and holds the whole temporary tree, including the style
    // folder.
    TempDir dir;
    fs::path styles;
};

TEST_F(StyleCacheTest, PreloadStoresTheImagesAndAFullRecord) {
    AddStyle("Gold", 6, 4);
    PreloadStyle("Gold");
    const tovin::PreloadedStyle* entry = FindPreloadedStyle("Gold");
    ASSERT_NE(entry, nullptr);
    // Equal addresses mean Images is the first member of PreloadedStyle.
    EXPECT_EQ(static_cast<const void*>(entry), static_cast<const void*>(&entry->Images));
    EXPECT_EQ(FreeImage_GetWidth(entry->Images.BaseImage), 6u);
    EXPECT_TRUE(hostkit::counting::IsLive(entry->Images.WrapImage));
    char expectedName[32] = "Gold";
    // All 32 bytes are compared against a zero-padded buffer, so the stored name must be zero
    // after its terminator.
    EXPECT_EQ(std::memcmp(entry->Record.StyleName, expectedName, 32), 0);
    EXPECT_EQ(entry->Record.BaseWriteTime, kBaseTime);
    EXPECT_EQ(entry->Record.WrapWriteTime, kWrapTime);
}

TEST_F(StyleCacheTest, AStyleThatCannotLoadStoresNothingAndReleasesWhatLoaded) {
    AddStyle("NoWrap");
    fs::remove(styles / "NoWrap" / "Wrap.png");
    AddStyle("NoBase");
    fs::remove(styles / "NoBase" / "Base.png");
    AddStyle("TextBase");
    std::ofstream(styles / "TextBase" / "Base.png") << "not an image";
    AddStyle("FolderWrap");
    fs::remove(styles / "FolderWrap" / "Wrap.png");
    fs::create_directory(styles / "FolderWrap" / "Wrap.png");
    // Absent has no folder at all. The other four each fail at a different point: a missing wrap,
    // a missing base, a base that is not an image, or a folder in place of the wrap file.
    for (const char* name : {"NoWrap", "NoBase", "TextBase", "FolderWrap", "Absent"}) {
        PreloadStyle(name);
        EXPECT_EQ(FindPreloadedStyle(name), nullptr) << name;
        EXPECT_EQ(hostkit::counting::LiveBitmaps(), 0u) << name << ": an image was kept";
    }
    // A nonzero unload count shows that images loaded before a failure were released, not just
    // never kept.
    EXPECT_GT(hostkit::counting::Calls(hostkit::Slot::Unload), 0u);
}

// Both images loaded, then the wrap's write time cannot be read: the pair is
// released base first, then wrap.
TEST_F(StyleCacheTest, AFailedPreloadReleasesBaseFirstThenWrap) {
    AddStyle("Gold");
    // The hook deletes Wrap.png once the wrap has loaded. Both images therefore exist in memory,
    // and only the later query of the wrap's write time fails.
    const auto table = TableNotingLoads([](const std::string& path) {
        if (fs::path(path).filename() == "Wrap.png") fs::remove(path);
    });
    FreeImageAPI = const_cast<void**>(table.data());
    PreloadStyle("Gold");
    EXPECT_EQ(FindPreloadedStyle("Gold"), nullptr);
    ASSERT_EQ(NotedLoads().size(), 2u);
    // NotedLoads keeps load order, base then wrap, and the release must follow that same order.
    EXPECT_TRUE(ReleasedInOrder(NotedLoads()[0].bitmap, NotedLoads()[1].bitmap));
    FreeImageAPI = const_cast<void**>(hostkit::counting::Table());
}

TEST_F(StyleCacheTest, PreloadingANameAgainRefillsTheSameEntryAndReleasesTheOldPair) {
    AddStyle("Gold", 6, 4);
    PreloadStyle("Gold");
    const tovin::PreloadedStyle* first = FindPreloadedStyle("Gold");
    ASSERT_NE(first, nullptr);
    FIBITMAP* const oldBase = first->Images.BaseImage;
    FIBITMAP* const oldWrap = first->Images.WrapImage;

    // AddStyle resets the times, so the base time is bumped afterwards to show the record is
    // refreshed on reload.
    AddStyle("Gold", 9, 5);
    SetWriteTime(styles / "Gold" / "Base.png", kBaseTime + 1);
    PreloadStyle("Gold");
    const tovin::PreloadedStyle* second = FindPreloadedStyle("Gold");
    // A second preload of the same name reuses the existing entry in place; pointers taken earlier
    // stay valid.
    EXPECT_EQ(second, first) << "the entry moved";
    EXPECT_EQ(FreeImage_GetWidth(second->Images.BaseImage), 9u);
    EXPECT_EQ(second->Record.BaseWriteTime, kBaseTime + 1);
    EXPECT_FALSE(hostkit::counting::IsLive(oldBase));
    EXPECT_FALSE(hostkit::counting::IsLive(oldWrap));
    EXPECT_EQ(TheStyleCache.entries.size(), 1u);

    // A failing third preload leaves the entry as it was.
    fs::remove(styles / "Gold" / "Wrap.png");
    PreloadStyle("Gold");
    EXPECT_EQ(FindPreloadedStyle("Gold"), first);
    EXPECT_EQ(FreeImage_GetWidth(first->Images.BaseImage), 9u);
    // Two live bitmaps are the cached 9x5 pair. The base loaded by the failed third attempt must
    // have been released.
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 2u);
}

TEST_F(StyleCacheTest, NamesAreExactBytes) {
    AddStyle("Gold");
    AddStyle("gold");
    AddStyle("nested/Inner");
    PreloadStyle("Gold");
    PreloadStyle("gold");
    PreloadStyle("nested/Inner");
    // Lookup is by exact bytes. Case is kept, trailing spaces are not trimmed, and a nested name
    // is matched whole, never by its last part.
    EXPECT_NE(FindPreloadedStyle("Gold"), FindPreloadedStyle("gold"));
    EXPECT_NE(FindPreloadedStyle("gold"), nullptr);
    EXPECT_EQ(FindPreloadedStyle("GOLD"), nullptr);
    EXPECT_EQ(FindPreloadedStyle("Gold "), nullptr);
    EXPECT_NE(FindPreloadedStyle("nested/Inner"), nullptr);
    EXPECT_EQ(FindPreloadedStyle("Inner"), nullptr);
}

TEST_F(StyleCacheTest, NamesUpTo31BytesAreStoredLongerOnesAreNot) {
    const std::string name31(31, 'n'), name32(32, 'n');
    AddStyle(name31);
    AddStyle(name32);
    PreloadStyle(name31.c_str());
    // The load count is taken between the two preloads, so any load for the 32-byte name would
    // show up as a difference.
    const size_t loadsBefore = hostkit::counting::Calls(hostkit::Slot::Load);
    PreloadStyle(name32.c_str());
    EXPECT_EQ(hostkit::counting::Calls(hostkit::Slot::Load), loadsBefore)
        << "a name the record cannot hold was loaded";
    const tovin::PreloadedStyle* entry = FindPreloadedStyle(name31.c_str());
    ASSERT_NE(entry, nullptr);
    // 31 bytes plus the terminator exactly fill the 32-byte StyleName; 32 bytes would leave no
    // room for it.
    EXPECT_EQ(entry->Record.StyleName[31], '\0');
    EXPECT_EQ(std::string(entry->Record.StyleName), name31);
    EXPECT_EQ(FindPreloadedStyle(name32.c_str()), nullptr);
}

TEST_F(StyleCacheTest, AnEmptyNameUsesTheStyleFolderItself) {
    FIBITMAP* base = MakeBitmap(3, 3, 32, Pixel{1, 1, 1, 255});
    SaveImage(base, styles / "Base.png");
    SaveImage(base, styles / "Wrap.png");
    hostkit::counting::Release(base);
    // The path join adds a separator on each side of the empty name, so the images are looked for
    // as styles//Base.png and styles//Wrap.png.
    PreloadStyle("");
    EXPECT_NE(FindPreloadedStyle(""), nullptr);
}

TEST_F(StyleCacheTest, TeardownReleasesEveryImageInAscendingNameOrder) {
    AddStyle("Silver");
    AddStyle("Gold");
    // Silver is preloaded first, yet Gold is released first, so the order comes from the names and
    // not from insertion.
    PreloadStyle("Silver");
    PreloadStyle("Gold");
    // Copies are taken because Release empties entries and leaves any pointer into the cache
    // dangling.
    const tovin::PreloadedStyle gold = *FindPreloadedStyle("Gold");
    const tovin::PreloadedStyle silver = *FindPreloadedStyle("Silver");
    // Earlier releases, such as those in WriteStyleFiles, are skipped by starting the comparison
    // at this log offset.
    const size_t logged = hostkit::counting::ReleaseLog().size();
    TheStyleCache.Release();
    const std::vector<FIBITMAP*> log = hostkit::counting::ReleaseLog();
    const std::vector<FIBITMAP*> released(log.begin() + logged, log.end());
    const std::vector<FIBITMAP*> expected = {gold.Images.BaseImage, gold.Images.WrapImage,
                                             silver.Images.BaseImage, silver.Images.WrapImage};
    EXPECT_EQ(released, expected);
    EXPECT_TRUE(TheStyleCache.entries.empty());
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 0u);
}

TEST_F(StyleCacheTest, TeardownOfAnEmptyCacheCallsNoFreeImageFunction) {
    // With an empty cache, Release must not read the function table at all, so a null table is
    // enough to catch any access.
    FreeImageAPI = nullptr;  // a host that never filled the table
    TheStyleCache.Release();
    EXPECT_EQ(hostkit::counting::TotalCalls(), 0u);
}

// --- The parameter stage -------------------------------------------------------

TEST_F(StyleCacheTest, ACacheHitCopiesTheWholeRecordAndPointsTheSlotAtTheEntry) {
    AddStyle("Gold");
    PreloadStyle("Gold");
    // The files change or go after preloading: the record keeps preload time.
    SetWriteTime(styles / "Gold" / "Base.png", kBaseTime + 99);
    fs::remove(styles / "Gold" / "Wrap.png");
    const hostkit::HostJob job = Record("Gold");
    const tovin::PreloadedStyle* entry = FindPreloadedStyle("Gold");
    // On a hit, slot 0 holds the entry's own address, and the first 48 bytes copy its record.
    EXPECT_EQ(job.Slot(0), static_cast<const void*>(entry));
    EXPECT_EQ(std::memcmp(job.Area(0), &entry->Record, 48), 0);
    // The name "Gold" ends at byte 4. Byte 5 is zero only because the whole zero-padded record is
    // copied.
    EXPECT_EQ(job.Area(0)[5], 0) << "bytes after the name must be zero";
    EXPECT_EQ(job.Record(0).BaseWriteTime, kBaseTime);
    EXPECT_EQ(job.Area(0)[48], 0xAA) << "the rest of the area is not the module's to write";
    EXPECT_EQ(job.WorkFlag(), 1);
}

TEST_F(StyleCacheTest, AStyleOnDiskWritesTheNameAndTheFilesTimes) {
    AddStyle("Gold");
    const hostkit::HostJob job = Record("Gold");
    // A style found only on disk leaves slot 0 null. The stage writes the name up to its
    // terminator plus the two file times.
    EXPECT_EQ(job.Slot(0), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(job.Area(0))), "Gold");
    EXPECT_EQ(job.Area(0)[5], 0xAA) << "bytes after the terminator must stay as they were";
    EXPECT_EQ(job.Area(0)[31], 0xAA);
    EXPECT_EQ(job.Record(0).BaseWriteTime, kBaseTime);
    EXPECT_EQ(job.Record(0).WrapWriteTime, kWrapTime);
    EXPECT_EQ(job.Area(0)[48], 0xAA);
    EXPECT_EQ(job.WorkFlag(), 1);
    // The times come from file attributes alone; no FreeImage function is called.
    EXPECT_EQ(hostkit::counting::TotalCalls(), 0u) << "the stage loads no image";
}

// Which values are recorded, and from where, with Gold and nested/Inner cached.
TEST_F(StyleCacheTest, WhichValuesAreRecorded) {
    AddStyle("Gold");
    AddStyle("gold");
    AddStyle("nested/Inner");
    AddStyle("nested/Other");
    AddStyle(std::string(31, 'a'));
    AddStyle(std::string(32, 'a'));
    AddStyle("OnlyBase");
    fs::remove(styles / "OnlyBase" / "Wrap.png");
    AddStyle("FolderWrap");
    fs::remove(styles / "FolderWrap" / "Wrap.png");
    fs::create_directory(styles / "FolderWrap" / "Wrap.png");
    AddStyle("OnlyWrap");
    fs::remove(styles / "OnlyWrap" / "Base.png");
    // Where the names the stage refuses would lead, so that only its rule stops them.
    AddStyle("a\\b");  // a folder named a\b: only a separator on Windows
    AddStyle("a/b");
    // dir.path() is split into its parent and its own name, so the two images land directly in
    // dir, which ".." from styles reaches.
    WriteStyleFiles(dir.path());  // styles/../
    // Only these two names are cached. nested/Other is then refused even though its files exist,
    // so a name with a separator is accepted only on a cache hit.
    PreloadStyle("Gold");
    PreloadStyle("nested/Inner");

    // Refused: nothing recorded although both images lie where the name leads.
    enum From { Nothing, Refused, Cache, Disk };
    struct Case {
        std::string value;
        From from;
    };
    const Case cases[] = {
        {"Gold", Cache},           {"gold", Disk},         {"GOLD", Nothing},
        {"nested/Inner", Cache},   {"nested/Other", Refused}, {"..", Refused},
        {"a\\b", Refused},         {"a/b", Refused},       {"/Gold", Refused},
        {std::string(31, 'a'), Disk}, {std::string(32, 'a'), Nothing},
        {"OnlyBase", Nothing},     {"OnlyWrap", Nothing},  {"FolderWrap", Nothing},
        {"Missing", Nothing},
    };
    for (const Case& c : cases) {
        const hostkit::HostJob job = Record(c.value.c_str());
        // untouched is prefilled exactly as Record does it, so all kJobSize bytes can be compared.
        const hostkit::HostJob untouched = [] {
            hostkit::HostJob j;
            std::memset(j.Area(0), 0xAA, 256);
            std::memset(j.bytes() + 8, 0xAA, 8);
            return j;
        }();
        switch (c.from) {
            case Refused:
                for (const char* file : {tovin::kBaseFileName, tovin::kWrapFileName})
                    EXPECT_TRUE(fs::is_regular_file(
                        tovin::StyleImagePath(c.value.c_str(), file)))
                        << "'" << c.value << "' leads to no " << file;
                // A refused name must also leave the job byte for byte as it was.
                [[fallthrough]];
            case Nothing:
                EXPECT_TRUE(std::equal(job.bytes(), job.bytes() + hostkit::kJobSize,
                                       untouched.bytes()))
                    << "'" << c.value << "' was recorded";
                break;
            case Cache:
                EXPECT_EQ(job.Slot(0), FindPreloadedStyle(c.value.c_str())) << c.value;
                EXPECT_EQ(job.WorkFlag(), 1);
                break;
            case Disk:
                EXPECT_EQ(job.Slot(0), nullptr) << c.value;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(job.Area(0))), c.value);
                EXPECT_EQ(job.WorkFlag(), 1);
                break;
        }
    }
}

TEST_F(StyleCacheTest, NoParameterWritesNothing) {
    const hostkit::HostJob job = Record(nullptr);
    // Without the parameter the work flag stays 0 and the area keeps its fill.
    EXPECT_EQ(job.WorkFlag(), 0);
    EXPECT_EQ(job.Area(0)[0], 0xAA);
}

TEST_F(StyleCacheTest, AnEmptyValueProbesTheStyleFolderWithTwoSeparators) {
    FIBITMAP* base = MakeBitmap(3, 3, 32, Pixel{1, 1, 1, 255});
    SaveImage(base, styles / "Base.png");
    SaveImage(base, styles / "Wrap.png");
    hostkit::counting::Release(base);
    const hostkit::HostJob job = Record("");
    EXPECT_EQ(job.WorkFlag(), 1);
    // The empty name writes only its terminator at byte 0; byte 1 keeps its fill.
    EXPECT_EQ(job.Area(0)[0], 0);
    EXPECT_EQ(job.Area(0)[1], 0xAA);
}

// Both stages end to end: a preloaded style and the same style from disk give
// the same composite of a real photo.
TEST_F(StyleCacheTest, CachedAndUncachedStylesFrameAPhotoIdentically) {
    FIBITMAP* base = MakeNoiseBitmap(120, 90, 32, 21);
    FIBITMAP* wrap = MakeNoiseBitmap(120, 90, 32, 22);
    WriteStyle(styles, "Cached", base, wrap);
    WriteStyle(styles, "OnDisk", base, wrap);
    hostkit::counting::Release(base);
    hostkit::counting::Release(wrap);
    PreloadStyle("Cached");
    // OnConvertCoreNext is pointed at the recording function so that OnConvertCore has a next
    // stage to hand on to.
    OnConvertCoreNext = &hostkit::RecordingConvertCoreNext;

    std::vector<std::vector<uint8_t>> results;
    for (const char* style : {"Cached", "OnDisk"}) {
        hostkit::HostJob job;
        job.SetFit('C', 'M');
        hostkit::Parameters parameters;
        parameters.Set("tovin", style);
        OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
        // The photo is loaded fresh on each pass because the core receives it by address. It may
        // hand back a different bitmap, and that bitmap is the one measured and released.
        FIBITMAP* picture = hostkit::LoadPicture((PhotosDir() / "rocket.jpg").string());
        ASSERT_NE(picture, nullptr);
        OnConvertCore(job.get(), &picture, nullptr);
        // The composite takes the style's 120-pixel width, not the photo's own size.
        EXPECT_EQ(FreeImage_GetWidth(picture), 120u);
        EXPECT_EQ(FreeImage_GetBPP(picture), 32u);
        results.push_back(PixelBytes(picture));
        hostkit::counting::Release(picture);
    }
    EXPECT_EQ(results[0], results[1]);
    // The pair loaded from disk for OnDisk must have been released by the end of its run.
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 2u) << "only the cached pair may stay";
}

}  // namespace
}  // namespace tovintest
