// A picture framed end to end under Windows: style images written as PNG files,
// a real photograph as the picture, both stages through the loaded DLL, from
// the cache and from disk. The expected composite is computed here on its own:
// the host's nearest-neighbour scaling, then the two blend rules pixel by pixel.
#include <memory>

#include <gtest/gtest.h>

#include "chain.h"
#include "host_job.h"
#include "host_support.h"

using namespace winhost;

class Frame : public HostTest {};

namespace {

uint8_t* PixelAt(FIBITMAP* bitmap, unsigned x, unsigned yFromTop) {
    return ScanLine(bitmap, int(bitmap->height - 1 - yFromTop)) + 4 * x;
}

FIBITMAP* Pattern(unsigned width, unsigned height, unsigned bpp,
                  void (*paint)(unsigned x, unsigned y, uint8_t* bgra)) {
    FIBITMAP* bitmap = NewBitmap(width, height, bpp);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            uint8_t bgra[4];
            paint(x, y, bgra);
            uint8_t* at = ScanLine(bitmap, int(height - 1 - y)) + (bpp / 8) * x;
            for (unsigned n = 0; n < bpp / 8; ++n) at[n] = bgra[n];
        }
    return bitmap;
}

// A base with a transparent border, a half-transparent band and an opaque middle.
void PaintBase(unsigned x, unsigned y, uint8_t* p) {
    p[0] = uint8_t(x * 4);
    p[1] = uint8_t(y * 5);
    p[2] = uint8_t((x ^ y) * 7);
    const bool border = x < 3 || y < 3 || x >= 61 || y >= 45;
    p[3] = border ? 0 : (y < 10 ? 128 : 255);
}

// A wrap that is opaque at the edge, clear inside, with a faint diagonal.
void PaintWrap(unsigned x, unsigned y, uint8_t* p) {
    p[0] = uint8_t(x * 3);
    p[1] = 200;
    p[2] = uint8_t(y * 2);
    const bool edge = x < 2 || y < 2 || x >= 62 || y >= 46;
    p[3] = edge ? 255 : ((x + y) % 9 == 0 ? 100 : 0);
}

int FloorDivide(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    if (value % divisor != 0 && value < 0) --quotient;
    return int(quotient);
}

// The picture moves each colour byte of the base towards its own by sa * da / 65536,
// rounded down; the base keeps its alpha.
void ExpectedIntoBase(uint8_t* d, const uint8_t* s) {
    for (int n = 0; n < 3; ++n)
        d[n] = uint8_t(d[n] + FloorDivide(int64_t(s[n] - d[n]) * s[3] * d[3], 65536));
}

// "Over" in steps of 1/255, each term divided on its own.
void ExpectedWrapOver(uint8_t* d, const uint8_t* s) {
    const unsigned a = s[3];
    for (int n = 0; n < 3; ++n) d[n] = uint8_t(d[n] * (255 - a) / 255 + s[n] * a / 255);
    d[3] = uint8_t(255 - (255 - d[3]) * (255 - a) / 255);
}

struct Placement {
    unsigned width, height;  // of the scaled picture
    int x, y;                // its top-left corner on the base
};

FIBITMAP* ExpectedComposite(const FIBITMAP* base, const FIBITMAP* wrap, const FIBITMAP* picture,
                            Placement placement) {
    FIBITMAP* result = ConvertTo32(base);
    const hostkit::Bitmap scaled(
        ConvertTo32(hostkit::Bitmap(
                        RescaleNearest(picture, int(placement.width), int(placement.height)))
                        .get()));
    for (unsigned row = 0; row < placement.height; ++row)
        for (unsigned column = 0; column < placement.width; ++column) {
            const int x = placement.x + int(column), y = placement.y + int(row);
            if (x < 0 || y < 0 || x >= int(result->width) || y >= int(result->height)) continue;
            ExpectedIntoBase(PixelAt(result, unsigned(x), unsigned(y)),
                             PixelAt(scaled.get(), column, row));
        }
    const hostkit::Bitmap wrap32(ConvertTo32(wrap));
    for (unsigned y = 0; y < std::min(result->height, wrap32->height); ++y)
        for (unsigned x = 0; x < std::min(result->width, wrap32->width); ++x)
            ExpectedWrapOver(PixelAt(result, x, y), PixelAt(wrap32.get(), x, y));
    return result;
}

// Where a picture of 451 x 300 lands on a base of 64 x 48. Fill: 48 * 451 / 300
// = 72 wide, 8 more than the base, so the horizontal letter places it. Fit:
// 64 * 300 / 451 = 42 high, 6 less, so the vertical letter does.
struct ModeRow {
    const char* name;
    bool fill;
    char horizontal, vertical;
    Placement placement;
};
const ModeRow kModes[] = {
    {"fill C M", true, 'C', 'M', {72, 48, -4, 0}},
    {"fill R T", true, 'R', 'T', {72, 48, -8, 0}},
    {"fit L B", false, 'L', 'B', {64, 42, 0, 6}},
    {"fit C M", false, 'C', 'M', {64, 42, 0, 3}},
};

std::string FirstDifference(const FIBITMAP* expected, const FIBITMAP* actual) {
    if (!actual) return "no picture";
    if (actual->width != expected->width || actual->height != expected->height ||
        actual->bpp != expected->bpp)
        return "size " + std::to_string(actual->width) + "x" + std::to_string(actual->height) + "x" +
               std::to_string(actual->bpp);
    for (unsigned row = 0; row < expected->height; ++row)
        for (unsigned byte = 0; byte < expected->width * 4; ++byte) {
            const uint8_t e = ScanLine(expected, int(row))[byte];
            const uint8_t a = ScanLine(actual, int(row))[byte];
            if (e != a)
                return "scan line " + std::to_string(row) + ", byte " + std::to_string(byte) +
                       ": expected " + std::to_string(e) + ", got " + std::to_string(a);
        }
    return "";
}

}  // namespace

TEST_F(Frame, PhotoFramedFromCacheAndFromDisk) {
    TempFolder folder;
    const std::wstring styles = folder / L"styles";
    const hostkit::Bitmap base(Pattern(64, 48, 32, PaintBase));
    const hostkit::Bitmap opaqueBase(Pattern(64, 48, 24, PaintBase));
    const hostkit::Bitmap wrap(Pattern(64, 48, 32, PaintWrap));
    WriteStyle(styles, L"Cached", base.get(), wrap.get());
    WriteStyle(styles, L"OnDisk", base.get(), wrap.get());
    WriteStyle(styles, L"Opaque", opaqueBase.get(), wrap.get());  // a 24-bit base PNG

    ModuleCopy copy(folder / L"module", 3);
    WriteSettings(folder / L"module", SettingsXml(styles, {L"Cached"}));
    ASSERT_TRUE(copy.module->Loaded());
    ASSERT_TRUE(counting::LiveBitmaps() == 2);
    const hostkit::Bitmap photo(DecodeFile(SamplePhoto(L"chelsea.png")));
    ASSERT_TRUE(photo && photo->width == 451 && photo->height == 300 && photo->bpp == 24);

    struct StyleRow {
        const char* name;
        const FIBITMAP* base;
        bool cached;
    };
    const StyleRow styleRows[] = {
        {"Cached", base.get(), true}, {"OnDisk", base.get(), false}, {"Opaque", opaqueBase.get(), false}};
    for (const StyleRow& style : styleRows) {
        for (const ModeRow& mode : kModes) {
            SCOPED_TRACE(std::string(style.name) + ", " + mode.name);
            hostkit::HostJob job;
            if (mode.fill) job.SetFill(mode.horizontal, mode.vertical);
            else job.SetFit(mode.horizontal, mode.vertical);
            hostkit::Parameters parameters(std::map<std::string, std::string>{{"tovin", style.name}});
            hostkit::ClearRecordedCalls();
            copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
            EXPECT_EQ(job.Slot(3) != nullptr, style.cached);

            FIBITMAP* picture = counting::Adopt(CloneBitmap(photo.get()));
            FIBITMAP* const received = picture;
            EXPECT_EQ(copy.module->OnConvertCore(job.get(), &picture, nullptr),
                     hostkit::kNextConvertCoreResult);
            EXPECT_TRUE(!counting::IsLive(received));
            ASSERT_TRUE(hostkit::RecordedConvertCoreCalls().size() == 1);
            EXPECT_TRUE(hostkit::RecordedConvertCoreCalls()[0].pictureSeen == picture);

            const hostkit::Bitmap expected(
                ExpectedComposite(style.base, wrap.get(), photo.get(), mode.placement));
            EXPECT_EQ(FirstDifference(expected.get(), picture), std::string());
            counting::Release(picture);
            // Only the cached pair is left: everything loaded for this picture is gone.
            EXPECT_EQ(counting::LiveBitmaps(), 2u);
        }
    }
    // The cached base was cloned, never changed.
    const auto* cached = static_cast<const tovin::StyleImages*>([&] {
        hostkit::HostJob job;
        hostkit::Parameters parameters(std::map<std::string, std::string>{{"tovin", "Cached"}});
        copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
        return job.Slot(3);
    }());
    ASSERT_TRUE(cached);
    EXPECT_EQ(FirstDifference(base.get(), cached->BaseImage), std::string());
    copy.module->Unload();
    EXPECT_EQ(counting::LiveBitmaps(), 0u);
}

// The composition stage's calls failing one at a time: the picture is handed on
// either unchanged or as a composite, and nothing leaks or is released twice.
TEST_F(Frame, FailingTableCallsLeaveNoLeak) {
    TempFolder folder;
    const std::wstring styles = folder / L"styles";
    const hostkit::Bitmap base(Pattern(64, 48, 24, PaintBase));
    const hostkit::Bitmap wrap(Pattern(64, 48, 32, PaintWrap));
    WriteStyle(styles, L"S", base.get(), wrap.get());
    ModuleCopy copy(folder / L"module");
    WriteSettings(folder / L"module", SettingsXml(styles, {}));
    ASSERT_TRUE(copy.module->Loaded());

    const Slot fallible[] = {Slot::Clone, Slot::Load, Slot::GetFileType, Slot::ConvertTo32Bits,
                             Slot::Rescale};
    for (const Slot slot : fallible) {
        for (size_t n = 1; n <= 3; ++n) {
            SCOPED_TRACE("slot " + std::to_string(int(slot)) + ", call " + std::to_string(n));
            hostkit::HostJob job;
            hostkit::Parameters parameters(std::map<std::string, std::string>{{"tovin", "S"}});
            copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
            FIBITMAP* picture = counting::Adopt(SolidBitmap(20, 10, 24, 0xFF336699));
            counting::FailNthCall(slot, n);
            copy.module->OnConvertCore(job.get(), &picture, nullptr);
            counting::DisarmFailures();
            EXPECT_EQ(counting::LiveBitmaps(), picture ? 1u : 0u);
            if (picture) {
                EXPECT_TRUE(counting::IsLive(picture));
                counting::Release(picture);
            }
        }
    }
    EXPECT_TRUE(counting::FailureFired());
}
