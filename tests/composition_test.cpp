// The composition stage: a picture scaled into a style's base image and covered
// by its wrap image, compared byte for byte with a computation of its own below;
// the style's images from the cache or from disk; and every way the stage can
// be left without composing.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>

#include "convert/stages.h"
#include "host/exports.h"
#include "setup/module_state.h"
#include "test_support.h"

namespace tovintest {
namespace {

using hostkit::Slot;
namespace counting = hostkit::counting;

using hostkit::Bitmap;
// The expected composites are made with FreeImage itself, outside the counting layer.
Bitmap Own(FIBITMAP* bitmap) { return Bitmap(bitmap); }

// ---- The expected composite, computed without the module's code ----------------

// The host's settings for one conversion.
struct Layout {
    uint8_t fillFlag, fitFlag;
    char h, v;  // the letters of the mode in use
    int filter;
};

bool IsFit(const Layout& l) { return l.fillFlag == 0 && l.fitFlag != 0; }

struct Placement {
    int64_t width, height, x, y;
};

// The scaled size and its offset, from the rules, in 64-bit arithmetic.
Placement Place(const Layout& l, int64_t Wb, int64_t Hb, int64_t Wp, int64_t Hp) {
    const bool fit = IsFit(l);
    const bool wider = Wb * Hp > Hb * Wp;
    Placement p{};
    if (fit != wider) {
        p.width = Wb;
        p.height = Wb * Hp / Wp;
    } else {
        p.width = Hb * Wp / Hp;
        p.height = Hb;
    }
    p.width = std::max<int64_t>(p.width, 1);
    p.height = std::max<int64_t>(p.height, 1);
    const bool stillWider = Wb * p.height > Hb * p.width;
    if (fit != stillWider) {
        if (l.v == 'M') p.y = (Hb - p.height) / 2;
        if (l.v == 'B') p.y = Hb - p.height;
    } else {
        if (l.h == 'C') p.x = (Wb - p.width) / 2;
        if (l.h == 'R') p.x = Wb - p.width;
    }
    return p;
}

int FloorDivide(int value, int divisor) {
    return value / divisor - (value % divisor != 0 && value < 0 ? 1 : 0);
}

// The picture pixel into the base pixel: weighted by both alphas over 65536, rounding
// down; the base keeps its alpha.
Pixel IntoBase(Pixel d, Pixel s) {
    auto mix = [&](uint8_t dc, uint8_t sc) {
        return uint8_t(dc + FloorDivide((sc - dc) * s.a * d.a, 65536));
    };
    return Pixel{mix(d.b, s.b), mix(d.g, s.g), mix(d.r, s.r), d.a};
}

// The wrap pixel over the result: each term divided by 255 on its own.
Pixel WrapOver(Pixel d, Pixel s) {
    auto mix = [&](uint8_t dc, uint8_t sc) {
        return uint8_t(dc * (255 - s.a) / 255 + sc * s.a / 255);
    };
    return Pixel{mix(d.b, s.b), mix(d.g, s.g), mix(d.r, s.r),
                 uint8_t(255 - (255 - d.a) * (255 - s.a) / 255)};
}

// A 32-bit copy of the base, the picture rescaled by the library with the host's
// filter and laid in at its offset, the wrap laid over from the top-left corner.
Bitmap ExpectedComposite(FIBITMAP* base, FIBITMAP* wrap, FIBITMAP* picture, const Layout& l) {
    Bitmap result = Own(FreeImage_ConvertTo32Bits(base));
    const int Wb = int(FreeImage_GetWidth(base)), Hb = int(FreeImage_GetHeight(base));
    const Placement p = Place(l, Wb, Hb, FreeImage_GetWidth(picture), FreeImage_GetHeight(picture));
    Bitmap scaled = Own(FreeImage_Rescale(picture, int(p.width), int(p.height),
                                          FREE_IMAGE_FILTER(l.filter)));
    Bitmap scaled32 = Own(FreeImage_ConvertTo32Bits(scaled.get()));
    Bitmap wrap32 = Own(FreeImage_ConvertTo32Bits(wrap));
    for (int row = 0; row < Hb; ++row) {
        for (int column = 0; column < Wb; ++column) {
            const int64_t sourceRow = row - p.y, sourceColumn = column - p.x;
            if (sourceRow < 0 || sourceRow >= p.height || sourceColumn < 0 ||
                sourceColumn >= p.width)
                continue;
            const Pixel s = GetPixel(scaled32.get(), int(sourceColumn), int(sourceRow));
            SetPixel(result.get(), column, row, IntoBase(GetPixel(result.get(), column, row), s));
        }
    }
    const int Ww = int(FreeImage_GetWidth(wrap)), Hw = int(FreeImage_GetHeight(wrap));
    for (int row = 0; row < std::min(Hb, Hw); ++row)
        for (int column = 0; column < std::min(Wb, Ww); ++column)
            SetPixel(result.get(), column, row,
                     WrapOver(GetPixel(result.get(), column, row),
                              GetPixel(wrap32.get(), column, row)));
    return result;
}

// ---- Styles and jobs --------------------------------------------------------------

// An opaque frame four pixels wide round a window that is clear except for a faint
// grid, with a few half-transparent frame pixels.
Pixel WrapPixel(int column, int row) {
    const bool frame = column < 4 || row < 4 || (column + row) % 41 == 0;
    if (frame)
        return Pixel{uint8_t(30 + column), uint8_t(60 + row), 90, uint8_t(row % 2 ? 255 : 140)};
    return Pixel{250, 240, 230, uint8_t(column % 9 == 0 ? 70 : 0)};
}

// The host's settings in the job. The other mode's letters point elsewhere, so
// that reading the wrong pair shows in the result.
void DescribeLayout(hostkit::HostJob& job, const Layout& l) {
    const char otherH = l.h == 'R' ? 'L' : 'R', otherV = l.v == 'B' ? 'T' : 'B';
    if (IsFit(l)) job.SetLetters(otherH, otherV, l.h, l.v);
    else job.SetLetters(l.h, l.v, otherH, otherV);
    job.SetFlags(l.fillFlag, l.fitFlag);
    job.SetFilter(l.filter);
}

constexpr Layout kFillCentre{1, 0, 'C', 'M', FILTER_BILINEAR};
void* const kPass = reinterpret_cast<void*>(0x3C3C3C3C);

// Every byte of a picture, with its size and depth, to tell "unchanged" from any change.
struct Snapshot {
    explicit Snapshot(FIBITMAP* bitmap)
        : width(FreeImage_GetWidth(bitmap)),
          height(FreeImage_GetHeight(bitmap)),
          bpp(FreeImage_GetBPP(bitmap)),
          bytes(PixelBytes(bitmap)) {}
    bool Matches(FIBITMAP* bitmap) const {
        return bitmap && FreeImage_GetWidth(bitmap) == width &&
               FreeImage_GetHeight(bitmap) == height && FreeImage_GetBPP(bitmap) == bpp &&
               PixelBytes(bitmap) == bytes;
    }
    unsigned width, height, bpp;
    std::vector<uint8_t> bytes;
};

// The module's globals on the static library: the counting table, index 0, the
// recording next entry, and a style folder of the test's own.
class CompositionTest : public StaticModuleTest {
protected:
    void SetUp() override {
        StaticModuleTest::SetUp();
        styles = dir / "styles";
        fs::create_directories(styles);
        SetStyleFolder(styles.string());
    }
    void TearDown() override {
        SetStyleFolder("");
        ModuleID = 255;
        module.reset();
        StaticModuleTest::TearDown();
    }

    // The built module, loaded from a folder whose settings file names the style folder.
    const hostkit::LoadedModule& Module() {
        if (!module) {
            const fs::path folder = dir / "module";
            fs::create_directories(folder);
            std::ofstream(folder / "Tovin.setting")
                << "<R><TovinFolderPath>" << styles.string() << "</TovinFolderPath></R>";
            module = std::make_unique<ModuleCopy>(folder);
            EXPECT_TRUE(module->module->Loaded());
        }
        return *module->module;
    }

    // Runs the stage through the loaded module and checks the hand-on: exactly once,
    // with the same arguments, seeing the handle the caller gets back.
    void ConvertCoreLoaded(hostkit::HostJob& job, FIBITMAP** handle) {
        hostkit::ClearRecordedCalls();
        EXPECT_EQ(Module().OnConvertCore(job.get(), handle, kPass),
                  hostkit::kNextConvertCoreResult);
        ExpectPassedOnOnce(job, handle);
    }

    // The same through the static library's exported entry.
    void ConvertCoreStatic(hostkit::HostJob& job, FIBITMAP** handle) {
        hostkit::ClearRecordedCalls();
        EXPECT_EQ(OnConvertCore(job.get(), handle, kPass), hostkit::kNextConvertCoreResult);
        ExpectPassedOnOnce(job, handle);
    }

    static void ExpectPassedOnOnce(hostkit::HostJob& job, FIBITMAP** handle) {
        const auto& calls = hostkit::RecordedConvertCoreCalls();
        ASSERT_EQ(calls.size(), 1u) << "the next entry must be called exactly once";
        EXPECT_EQ(calls[0].job, job.get());
        EXPECT_EQ(calls[0].picture, handle);
        EXPECT_EQ(calls[0].pass, kPass);
        EXPECT_EQ(calls[0].pictureSeen, handle ? *handle : nullptr);
    }

    TempDir dir;
    fs::path styles;
    std::unique_ptr<ModuleCopy> module;
};

// ---- The composite, byte for byte -------------------------------------------------

enum class Route { StaticCached, StaticDisk, LoadedCached, LoadedDisk };

struct PhotoCase {
    const char* photo;  // in samples/photos; null for a 1000 x 1 strip of noise
    int baseWidth, baseHeight, baseBpp;
    int wrapWidth, wrapHeight, wrapBpp;
    Layout layout;
};

// Photos of four shapes into wide, tall, square and equally proportioned bases, in
// both modes, with every filter, wraps smaller and larger than the base, and
// 24-bit style images.
const PhotoCase kPhotoCases[] = {
    {"chelsea.png", 120, 90, 32, 120, 90, 32, {1, 0, 'C', 'M', FILTER_BILINEAR}},
    {"coffee.png", 90, 120, 32, 90, 120, 32, {0, 1, 'C', 'M', FILTER_BICUBIC}},
    {"astronaut.png", 160, 80, 32, 100, 60, 32, {0, 0, 'L', 'B', FILTER_CATMULLROM}},
    {"rocket.jpg", 96, 64, 32, 96, 64, 32, {0, 9, 'R', 'B', FILTER_LANCZOS3}},
    {"rocket.jpg", 150, 100, 32, 150, 100, 24, {7, 3, 'R', 'T', FILTER_BOX}},
    {"coffee.png", 300, 200, 32, 300, 200, 32, {0, 1, 'R', 'B', FILTER_BSPLINE}},
    {"chelsea.png", 64, 64, 24, 64, 64, 24, {1, 1, 'C', 'M', FILTER_BILINEAR}},
    {"astronaut.png", 80, 120, 32, 100, 140, 32, {0, 1, 'L', 'T', FILTER_CATMULLROM}},
    {"coffee.png", 75, 75, 32, 75, 75, 32, {0, 1, 'C', 'M', FILTER_BICUBIC}},
    {nullptr, 100, 100, 32, 100, 100, 32, {0, 1, 'C', 'M', FILTER_BILINEAR}},
    {nullptr, 100, 100, 32, 100, 100, 32, {1, 0, 'C', 'M', FILTER_BOX}},
};

FIBITMAP* PictureFor(const PhotoCase& c) {
    if (!c.photo) return MakeNoiseBitmap(1000, 1, 32, 77);
    return hostkit::LoadPicture((PhotosDir() / c.photo).string());
}

class ComposedPhotosTest : public CompositionTest {
protected:
    void Run(Route route) {
        for (size_t i = 0; i < std::size(kPhotoCases); ++i) {
            const PhotoCase& c = kPhotoCases[i];
            SCOPED_TRACE(::testing::Message() << "case " << i << ": "
                                              << (c.photo ? c.photo : "1000 x 1 strip")
                                              << " into " << c.baseWidth << " x " << c.baseHeight);
            FIBITMAP* base = MakeNoiseBitmap(c.baseWidth, c.baseHeight, c.baseBpp, 100 + i);
            FIBITMAP* wrap = MakeBitmap(c.wrapWidth, c.wrapHeight, c.wrapBpp, &WrapPixel);
            FIBITMAP* picture = PictureFor(c);
            ASSERT_NE(picture, nullptr);
            const Bitmap expected = ExpectedComposite(base, wrap, picture, c.layout);

            hostkit::HostJob job;
            DescribeLayout(job, c.layout);
            tovin::StyleImages cached{base, wrap};
            const bool fromCache = route == Route::StaticCached || route == Route::LoadedCached;
            if (fromCache) {
                job.SetSlot(0, &cached);
            } else {
                const std::string name = "Style " + std::to_string(i);
                WriteStyle(styles, name, base, wrap);
                job.SetStyleName(0, name.c_str());
            }

            const size_t liveBefore = counting::LiveBitmaps();
            FIBITMAP* handle = picture;
            if (route == Route::StaticCached || route == Route::StaticDisk)
                tovin::ComposePicture(job.get(), &handle);
            else
                ConvertCoreLoaded(job, &handle);

            EXPECT_TRUE(SameImage(expected.get(), handle));
            EXPECT_FALSE(counting::IsLive(picture)) << "the received picture was not released";
            // The composite took the picture's place; nothing else is left behind.
            EXPECT_EQ(counting::LiveBitmaps(), liveBefore);
            counting::Release(handle);
            counting::Release(base);
            counting::Release(wrap);
        }
    }
};

TEST_F(ComposedPhotosTest, StaticLibraryCachedStyle) { Run(Route::StaticCached); }
TEST_F(ComposedPhotosTest, StaticLibraryStyleFromDisk) { Run(Route::StaticDisk); }
TEST_F(ComposedPhotosTest, LoadedModuleCachedStyle) { Run(Route::LoadedCached); }
TEST_F(ComposedPhotosTest, LoadedModuleStyleFromDisk) { Run(Route::LoadedDisk); }

// ---- Cached and loaded style images -----------------------------------------------

// The cached pair is only read: a 24-bit cached base stays 24-bit and unchanged,
// the composite is 32-bit, and the next picture gives the same composite.
TEST_F(CompositionTest, CachedPairStaysIntactAndGivesTheSameCompositeAgain) {
    FIBITMAP* base = MakeNoiseBitmap(70, 50, 24, 5);
    FIBITMAP* wrap = MakeBitmap(70, 50, 32, &WrapPixel);
    const Snapshot baseBefore(base), wrapBefore(wrap);
    tovin::StyleImages cached{base, wrap};
    const std::string photo = (PhotosDir() / "rocket.jpg").string();

    Bitmap expected = Own(nullptr);
    FIBITMAP* composites[2] = {};
    for (FIBITMAP*& composite : composites) {
        hostkit::HostJob job;
        DescribeLayout(job, kFillCentre);
        job.SetSlot(0, &cached);
        FIBITMAP* picture = hostkit::LoadPicture(photo);
        if (!expected) expected = ExpectedComposite(base, wrap, picture, kFillCentre);
        composite = picture;
        ConvertCoreStatic(job, &composite);
        EXPECT_NE(composite, picture);
        EXPECT_EQ(FreeImage_GetBPP(composite), 32u);
        EXPECT_TRUE(SameImage(expected.get(), composite));
        EXPECT_EQ(cached.BaseImage, base);
        EXPECT_EQ(cached.WrapImage, wrap);
        EXPECT_TRUE(counting::IsLive(base) && counting::IsLive(wrap));
        EXPECT_TRUE(baseBefore.Matches(base)) << "the cached base changed";
        EXPECT_TRUE(wrapBefore.Matches(wrap)) << "the cached wrap changed";
    }
    EXPECT_TRUE(SameImage(composites[0], composites[1]));
    EXPECT_EQ(counting::Calls(Slot::Load), 0u) << "a cached style must not touch the disk";
    for (FIBITMAP* composite : composites) counting::Release(composite);
    counting::Release(base);
    counting::Release(wrap);
}

// A style from disk lives for the call only: its images (and their 32-bit
// conversions) are all released again.
TEST_F(CompositionTest, StyleFromDiskIsReleasedAfterTheCall) {
    struct Case {
        int baseBpp, wrapBpp;
    };
    for (const Case c : {Case{32, 32}, Case{24, 32}, Case{24, 24}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.baseBpp << "-bit base, " << c.wrapBpp << "-bit wrap");
        FIBITMAP* base = MakeNoiseBitmap(40, 30, c.baseBpp, 9);
        FIBITMAP* wrap = MakeBitmap(40, 30, c.wrapBpp, &WrapPixel);
        const std::string name = "Disk" + std::to_string(c.baseBpp) + std::to_string(c.wrapBpp);
        WriteStyle(styles, name, base, wrap);
        FIBITMAP* picture = MakeNoiseBitmap(23, 17, 24, 3);
        const Bitmap expected = ExpectedComposite(base, wrap, picture, kFillCentre);
        counting::Release(base);
        counting::Release(wrap);

        hostkit::HostJob job;
        DescribeLayout(job, kFillCentre);
        job.SetStyleName(0, name.c_str());
        const size_t liveBefore = counting::LiveBitmaps();
        const size_t loadsBefore = counting::Calls(Slot::Load);
        FIBITMAP* handle = picture;
        ConvertCoreStatic(job, &handle);
        EXPECT_TRUE(SameImage(expected.get(), handle));
        EXPECT_EQ(counting::Calls(Slot::Load), loadsBefore + 2);
        EXPECT_EQ(counting::LiveBitmaps(), liveBefore) << "a style image was kept";
        counting::Release(handle);
    }
}

// A style from disk is released base first, then wrap, whether the picture was
// composed or not.
TEST_F(CompositionTest, StyleFromDiskIsReleasedBaseFirstThenWrap) {
    FIBITMAP* base = MakeNoiseBitmap(40, 30, 32, 9);
    FIBITMAP* wrap = MakeBitmap(40, 30, 32, &WrapPixel);
    WriteStyle(styles, "Pair", base, wrap);
    counting::Release(base);
    counting::Release(wrap);
    const auto table = TableNotingLoads();
    FreeImageAPI = const_cast<void**>(table.data());
    for (const bool composed : {true, false}) {
        SCOPED_TRACE(composed ? "composed" : "the clone of the base fails");
        NotedLoads().clear();
        if (!composed) counting::FailNthCall(Slot::Clone, 1);
        hostkit::HostJob job;
        DescribeLayout(job, kFillCentre);
        job.SetStyleName(0, "Pair");
        FIBITMAP* handle = MakeNoiseBitmap(23, 17, 32, 3);
        ConvertCoreStatic(job, &handle);
        ASSERT_EQ(NotedLoads().size(), 2u);
        EXPECT_TRUE(ReleasedInOrder(NotedLoads()[0].bitmap, NotedLoads()[1].bitmap));
        counting::Release(handle);
    }
    FreeImageAPI = const_cast<void**>(counting::Table());
}

// With nothing recorded the name is empty, so the paths lead to Base.png and
// Wrap.png right in the style folder; when both are there, they are used.
TEST_F(CompositionTest, EmptyStyleNameUsesTheStyleFolderItself) {
    FIBITMAP* base = MakeNoiseBitmap(30, 30, 32, 21);
    FIBITMAP* wrap = MakeBitmap(30, 30, 32, &WrapPixel);
    SaveImage(base, styles / "Base.png");
    SaveImage(wrap, styles / "Wrap.png");
    FIBITMAP* picture = MakeNoiseBitmap(50, 20, 24, 22);
    const Bitmap expected = ExpectedComposite(base, wrap, picture, kFillCentre);
    hostkit::HostJob job;
    DescribeLayout(job, kFillCentre);
    FIBITMAP* handle = picture;
    ConvertCoreStatic(job, &handle);
    EXPECT_TRUE(SameImage(expected.get(), handle));
    for (FIBITMAP* bitmap : {handle, base, wrap}) counting::Release(bitmap);
}

// The base image's format is read from its content, not its name.
TEST_F(CompositionTest, JpegNamedBasePngIsUsed) {
    const fs::path folder = styles / "Jpeg";
    fs::create_directories(folder);
    fs::copy_file(PhotosDir() / "rocket.jpg", folder / "Base.png");
    FIBITMAP* base = hostkit::LoadPicture((PhotosDir() / "rocket.jpg").string());
    FIBITMAP* wrap = MakeBitmap(200, 150, 32, &WrapPixel);
    SaveImage(wrap, folder / "Wrap.png");
    FIBITMAP* picture = hostkit::LoadPicture((PhotosDir() / "chelsea.png").string());
    const Layout layout{0, 1, 'C', 'B', FILTER_CATMULLROM};
    const Bitmap expected = ExpectedComposite(base, wrap, picture, layout);
    hostkit::HostJob job;
    DescribeLayout(job, layout);
    job.SetStyleName(0, "Jpeg");
    FIBITMAP* handle = picture;
    ConvertCoreStatic(job, &handle);
    EXPECT_TRUE(SameImage(expected.get(), handle));
    for (FIBITMAP* bitmap : {handle, base, wrap}) counting::Release(bitmap);
}

// Either image missing or unusable: whatever did load is released, and the picture
// goes on as it came. Both loads are always tried.
TEST_F(CompositionTest, UnusableStyleFromDiskLeavesThePictureAsReceived) {
    enum class File { Image32, Image24, Missing, Text, Grey16, Folder };
    struct Case {
        const char* label;
        File base, wrap;
    };
    const Case cases[] = {
        {"wrap missing", File::Image32, File::Missing},
        {"wrap missing, 24-bit base", File::Image24, File::Missing},
        {"base missing", File::Missing, File::Image32},
        {"both missing", File::Missing, File::Missing},
        {"base not an image", File::Text, File::Image24},
        {"base of 16-bit grey, no 32-bit copy", File::Grey16, File::Image32},
        {"wrap is a folder", File::Image32, File::Folder},
    };
    auto make = [](File kind, const fs::path& path) {
        switch (kind) {
            case File::Image32:
            case File::Image24: {
                FIBITMAP* image = MakeNoiseBitmap(12, 8, kind == File::Image32 ? 32 : 24, 4);
                SaveImage(image, path);
                counting::Release(image);
                break;
            }
            case File::Missing: break;
            case File::Text: std::ofstream(path) << "no image here"; break;
            case File::Grey16:
                fs::copy_file(SourceDir() / "samples" / "odd" / "chessboard_GRAY_U16.tif", path);
                break;
            case File::Folder: fs::create_directories(path); break;
        }
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const std::string name = "Broken" + std::to_string(i);
        fs::create_directories(styles / name);
        make(c.base, styles / name / "Base.png");
        make(c.wrap, styles / name / "Wrap.png");

        FIBITMAP* picture = MakeNoiseBitmap(20, 10, 32, 8);
        const Snapshot before(picture);
        hostkit::HostJob job;
        DescribeLayout(job, kFillCentre);
        job.SetStyleName(0, name.c_str());
        const size_t liveBefore = counting::LiveBitmaps();
        const size_t loadsBefore = counting::Calls(Slot::Load);
        const size_t releasesBefore = counting::ReleaseLog().size();
        FIBITMAP* handle = picture;
        ConvertCoreStatic(job, &handle);
        EXPECT_EQ(handle, picture);
        EXPECT_TRUE(before.Matches(handle)) << "the picture changed";
        EXPECT_EQ(counting::Calls(Slot::Load), loadsBefore + 2);
        EXPECT_EQ(counting::LiveBitmaps(), liveBefore) << "a loaded style image was kept";
        const size_t loaded = (c.base == File::Image32 || c.base == File::Image24) +
                              (c.wrap == File::Image32 || c.wrap == File::Image24);
        EXPECT_GE(counting::ReleaseLog().size() - releasesBefore, loaded);
        EXPECT_EQ(counting::Calls(Slot::Clone), 0u) << "nothing may be composed";
        counting::Release(handle);
    }
}

// ---- Pictures that are not composed -----------------------------------------------

// Slots 67 and 68 of a copy of the counting table, answering 0 for one bitmap: a
// picture of width or height 0, which FreeImage itself will not allocate.
FIBITMAP* gZeroSided = nullptr;
char gZeroSide = 0;
unsigned DLL_CALLCONV WidthWithZero(FIBITMAP* bitmap) {
    return bitmap == gZeroSided && gZeroSide == 'w' ? 0 : FreeImage_GetWidth(bitmap);
}
unsigned DLL_CALLCONV HeightWithZero(FIBITMAP* bitmap) {
    return bitmap == gZeroSided && gZeroSide == 'h' ? 0 : FreeImage_GetHeight(bitmap);
}

std::array<void*, hostkit::kTableSize> TableWithZeroSide() {
    std::array<void*, hostkit::kTableSize> table;
    std::copy_n(counting::Table(), hostkit::kTableSize, table.begin());
    table[int(Slot::GetWidth)] = reinterpret_cast<void*>(&WidthWithZero);
    table[int(Slot::GetHeight)] = reinterpret_cast<void*>(&HeightWithZero);
    return table;
}

// In each case nothing is composed, nothing is left behind, the caller's handle
// is as it came, and the call goes on once with the same arguments.
TEST_F(CompositionTest, PicturesThatCannotBeComposedPassOnUnchanged) {
    struct Case {
        const char* label;
        uint32_t moduleId = 0;
        Slot failing = Slot::Unload;  // Unload: no injected failure
        char zeroSide = 0;
        bool nullPicture = false;
        bool grey16Picture = false;
    };
    auto make = [](const char* label) { Case c; c.label = label; return c; };
    std::vector<Case> cases;
    cases.push_back(make("null picture handle"));
    cases.back().nullPicture = true;
    cases.push_back(make("picture width 0"));
    cases.back().zeroSide = 'w';
    cases.push_back(make("picture height 0"));
    cases.back().zeroSide = 'h';
    cases.push_back(make("clone of the base fails"));
    cases.back().failing = Slot::Clone;
    cases.push_back(make("rescale fails"));
    cases.back().failing = Slot::Rescale;
    for (uint32_t id : {16u, 200u, 255u, 0x110u}) {
        cases.push_back(make("module index above 15"));
        cases.back().moduleId = id;
    }
    cases.push_back(make("picture not a standard bitmap"));
    cases.back().grey16Picture = true;

    const auto zeroTable = TableWithZeroSide();
    FIBITMAP* base = MakeNoiseBitmap(30, 20, 32, 1);
    FIBITMAP* wrap = MakeBitmap(30, 20, 32, &WrapPixel);
    tovin::StyleImages cached{base, wrap};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.label << ", ModuleID " << c.moduleId);
        hostkit::HostJob job;
        DescribeLayout(job, kFillCentre);
        // The slot of the index in use; for an index above 15, where its slot would be.
        job.SetSlot(c.moduleId & 0xFF, &cached);
        ModuleID = c.moduleId;

        FIBITMAP* picture = nullptr;
        if (c.grey16Picture)
            picture = hostkit::LoadPicture(
                (SourceDir() / "samples" / "odd" / "chessboard_GRAY_U16.tif").string());
        else if (!c.nullPicture)
            picture = MakeNoiseBitmap(20, 10, 32, 8);
        std::unique_ptr<Snapshot> before(picture ? new Snapshot(picture) : nullptr);
        if (c.zeroSide) {
            gZeroSided = picture;
            gZeroSide = c.zeroSide;
            FreeImageAPI = const_cast<void**>(zeroTable.data());
        }
        if (c.failing != Slot::Unload) counting::FailNthCall(c.failing, 1);
        const size_t liveBefore = counting::LiveBitmaps();
        const size_t clonesBefore = counting::Calls(Slot::Clone);

        FIBITMAP* handle = picture;
        ConvertCoreStatic(job, &handle);
        EXPECT_EQ(handle, picture);
        if (before) {
            EXPECT_TRUE(before->Matches(handle)) << "the picture changed";
        }
        EXPECT_EQ(counting::LiveBitmaps(), liveBefore) << "a bitmap was left behind";
        if (c.failing != Slot::Unload) {
            EXPECT_TRUE(counting::FailureFired());
        }
        if (c.moduleId > 15 || c.zeroSide || c.nullPicture) {
            EXPECT_EQ(counting::Calls(Slot::Clone), clonesBefore) << "composing was begun";
        }

        FreeImageAPI = const_cast<void**>(counting::Table());
        counting::Reset();  // forgets the fired failure; the bitmaps are tracked again below
        counting::Adopt(base);
        counting::Adopt(wrap);
        if (handle) counting::Adopt(handle);
        counting::Release(handle);
    }
    counting::Release(base);
    counting::Release(wrap);
}

// A null address for the handle is passed on as it is.
TEST_F(CompositionTest, NullHandleAddressIsPassedOn) {
    hostkit::HostJob job;
    tovin::StyleImages cached{nullptr, nullptr};
    job.SetSlot(0, &cached);
    ConvertCoreStatic(job, nullptr);
    EXPECT_EQ(counting::TotalCalls(), 0u);
}

// Index 15, the last one: its slot at offset 128 and its area at 3984 are used;
// the composite is what the next entry sees and what the caller gets.
TEST_F(CompositionTest, LastModuleIndexComposesFromItsOwnPlaces) {
    FIBITMAP* base = MakeNoiseBitmap(30, 20, 32, 1);
    FIBITMAP* wrap = MakeBitmap(30, 20, 32, &WrapPixel);
    WriteStyle(styles, "Last", base, wrap);
    ModuleID = 15;
    for (bool fromCache : {true, false}) {
        SCOPED_TRACE(fromCache ? "cached" : "from disk");
        hostkit::HostJob job;
        DescribeLayout(job, kFillCentre);
        tovin::StyleImages cached{base, wrap};
        if (fromCache) job.SetSlot(15, &cached);
        else std::memcpy(job.bytes() + 3984, "Last", 5);
        FIBITMAP* picture = MakeNoiseBitmap(20, 10, 24, 8);
        const Bitmap expected = ExpectedComposite(base, wrap, picture, kFillCentre);
        FIBITMAP* handle = picture;
        ConvertCoreStatic(job, &handle);
        EXPECT_TRUE(SameImage(expected.get(), handle));
        counting::Release(handle);
    }
    counting::Release(base);
    counting::Release(wrap);
}

// ---- Each FreeImage call failing in turn --------------------------------------------

// For every call that can fail and N = 1, 2, ... until no failure happens, the
// Nth call of that slot fails: the caller then holds either the composite, exactly
// as computed, or the picture as received; nothing leaks and nothing is released
// twice. Style images of 24 bits bring the 32-bit conversions into play.
TEST_F(CompositionTest, EachFailingCallLeavesTheCompositeOrThePicture) {
    struct Config {
        Route route;
        int styleBpp;
    };
    const Config configs[] = {{Route::StaticCached, 24}, {Route::StaticCached, 32},
                              {Route::StaticDisk, 24},   {Route::StaticDisk, 32},
                              {Route::LoadedCached, 24}, {Route::LoadedDisk, 24}};
    for (const Config& config : configs) {
        const bool fromCache =
            config.route == Route::StaticCached || config.route == Route::LoadedCached;
        const bool loaded =
            config.route == Route::LoadedCached || config.route == Route::LoadedDisk;
        const std::string name = "Sweep" + std::to_string(config.styleBpp);
        Bitmap expected = Own(nullptr);
        {
            FIBITMAP* base = MakeNoiseBitmap(40, 30, config.styleBpp, 31);
            FIBITMAP* wrap = MakeBitmap(40, 30, config.styleBpp, &WrapPixel);
            FIBITMAP* picture = MakeNoiseBitmap(23, 17, 24, 32);
            expected = ExpectedComposite(base, wrap, picture, kFillCentre);
            if (!fs::exists(styles / name)) WriteStyle(styles, name, base, wrap);
            for (FIBITMAP* bitmap : {base, wrap, picture}) counting::Release(bitmap);
        }
        if (loaded) Module();

        for (Slot slot : hostkit::kFallibleSlots) {
            for (size_t n = 1;; ++n) {
                SCOPED_TRACE(::testing::Message()
                             << "route " << int(config.route) << ", " << config.styleBpp
                             << "-bit style, call " << n << " of " << hostkit::SlotName(slot)
                             << " fails");
                counting::Reset();
                FIBITMAP* base = MakeNoiseBitmap(40, 30, config.styleBpp, 31);
                FIBITMAP* wrap = MakeBitmap(40, 30, config.styleBpp, &WrapPixel);
                FIBITMAP* picture = MakeNoiseBitmap(23, 17, 24, 32);
                const Snapshot before(picture);
                tovin::StyleImages cached{base, wrap};
                hostkit::HostJob job;
                DescribeLayout(job, kFillCentre);
                if (fromCache) job.SetSlot(0, &cached);
                else job.SetStyleName(0, name.c_str());

                counting::FailNthCall(slot, n);
                FIBITMAP* handle = picture;
                if (loaded) ConvertCoreLoaded(job, &handle);
                else ConvertCoreStatic(job, &handle);
                const bool fired = counting::FailureFired();

                ASSERT_NE(handle, nullptr) << "a null picture was handed on";
                if (handle == picture) {
                    EXPECT_TRUE(before.Matches(handle)) << "the received picture changed";
                    EXPECT_TRUE(fired) << "composed nothing without a failure";
                } else {
                    EXPECT_FALSE(counting::IsLive(picture)) << "the received picture leaked";
                    EXPECT_TRUE(SameImage(expected.get(), handle))
                        << "neither the composite nor the picture as received";
                }
                EXPECT_EQ(counting::Faults(), "");
                EXPECT_EQ(counting::LiveBitmaps(), 3u) << "only base, wrap and a picture may live";
                for (FIBITMAP* bitmap : {handle, base, wrap}) counting::Release(bitmap);
                if (!fired) break;
            }
        }
    }
}

}  // namespace
}  // namespace tovintest
