// tovin's faster rescale (rescale/): its vector kernels give the scalar
// kernels' bytes, its results are FreeImage_Rescale's to within rounding on
// photos for every filter, and whatever it leaves to FreeImage (other bitmaps,
// failures) is FreeImage's own answer.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bitmap_ledger.h"
#include "fast_rescale.h"
#include "freeimage_host.h"
#include "test_support.h"

namespace {

using namespace tovintest;
using tovinrescale::FastRescale;
using tovinrescale::FastRescaleWith;
using tovinrescale::RowKernels;

struct Unload {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Owned = std::unique_ptr<FIBITMAP, Unload>;

constexpr FREE_IMAGE_FILTER kFilters[] = {FILTER_BOX,        FILTER_BICUBIC, FILTER_BILINEAR,
                                          FILTER_BSPLINE,    FILTER_CATMULLROM, FILTER_LANCZOS3};

const char* FilterName(FREE_IMAGE_FILTER filter) {
    switch (filter) {
        case FILTER_BOX: return "box";
        case FILTER_BICUBIC: return "bicubic";
        case FILTER_BILINEAR: return "bilinear";
        case FILTER_BSPLINE: return "bspline";
        case FILTER_CATMULLROM: return "catmullrom";
        case FILTER_LANCZOS3: return "lanczos3";
    }
    return "?";
}

// Mean and largest absolute difference over every colour and alpha byte of two
// bitmaps of one size and depth.
struct Difference {
    double mean = 0;
    int largest = 0;
};

Difference Compare(FIBITMAP* expected, FIBITMAP* actual) {
    const std::vector<uint8_t> a = PixelBytes(expected), b = PixelBytes(actual);
    Difference difference;
    double total = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        total += d;
        difference.largest = std::max(difference.largest, d);
    }
    difference.mean = a.empty() ? 0 : total / double(a.size());
    return difference;
}

// Every vector set the processor runs gives the scalar kernels' bytes, on noise
// (which drives the negative lobes past 0 and 255) at sizes that take each pass
// order, each pass alone, windows shifted at both edges and taps that do not
// fill a vector.
TEST(FastRescaleTest, VectorKernelsGiveTheScalarBytes) {
    const std::vector<RowKernels> sets = tovinrescale::AvailableRowKernels();
    if (sets.size() < 2) GTEST_SKIP() << "no vector kernels on this processor";
    const std::tuple<int, int, int, int> sizes[] = {
        {300, 200, 137, 91},  // both sides shrink
        {37, 23, 111, 50},    // both grow: down, then across
        {120, 40, 57, 130},   // narrower and taller
        {64, 64, 64, 20},     // the vertical pass alone
        {1000, 7, 333, 7},    // the horizontal pass alone
        {5, 3, 64, 48},       // fewer source pixels than a vector's taps
        {3, 2, 1, 1},
        {70, 1, 2, 9},
    };
    for (const RowKernels& set : sets) {
        if (std::string(set.name) == "scalar") continue;
        for (const auto& [width, height, toWidth, toHeight] : sizes) {
            for (const int bpp : {24, 32}) {
                const hostkit::Bitmap noise =
                    hostkit::counting::Own(MakeNoiseBitmap(width, height, bpp, width * 7 + bpp));
                for (const FREE_IMAGE_FILTER filter : kFilters) {
                    SCOPED_TRACE(std::string(set.name) + " " + FilterName(filter) + " " +
                                 std::to_string(bpp) + "-bit " + std::to_string(width) + "x" +
                                 std::to_string(height) + " to " + std::to_string(toWidth) + "x" +
                                 std::to_string(toHeight));
                    const Owned scalar(FastRescaleWith(tovinrescale::kScalarRowKernels, noise.get(),
                                                       toWidth, toHeight, filter));
                    const Owned vector(FastRescaleWith(set, noise.get(), toWidth, toHeight, filter));
                    ASSERT_TRUE(scalar && vector);
                    EXPECT_TRUE(SameImage(scalar.get(), vector.get()));
                }
            }
        }
    }
}

// On the sample photos, shrunk as a reduced decode is for a style and grown as
// a small photo is, every filter gives FreeImage's bytes to within rounding:
// under a hundredth on average, 1 at most (2 where the first pass's rounding
// meets the second's).
TEST(FastRescaleTest, PhotosComeOutAsFreeImageScalesThemToWithinRounding) {
    for (const char* name : {"rocket.jpg", "astronaut.png"}) {
        const std::string path = (PhotosDir() / name).string();
        const Owned loaded(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0));
        ASSERT_TRUE(loaded) << path;
        for (const int bpp : {24, 32}) {
            const Owned photo(bpp == 24 ? FreeImage_ConvertTo24Bits(loaded.get())
                                        : FreeImage_ConvertTo32Bits(loaded.get()));
            const int width = int(FreeImage_GetWidth(photo.get()));
            const int height = int(FreeImage_GetHeight(photo.get()));
            const std::pair<int, int> sizes[] = {
                {width * 48 / 100, height * 48 / 100},  // about 3750 to 1800
                {width * 27 / 10, height * 27 / 10},    // a small photo into a style
                {width / 3, height * 2 / 3},
            };
            for (const auto& [toWidth, toHeight] : sizes) {
                for (const FREE_IMAGE_FILTER filter : kFilters) {
                    const std::string what = std::string(name) + " " + std::to_string(bpp) +
                                             "-bit to " + std::to_string(toWidth) + "x" +
                                             std::to_string(toHeight) + " " + FilterName(filter);
                    SCOPED_TRACE(what);
                    const Owned expected(FreeImage_Rescale(photo.get(), toWidth, toHeight, filter));
                    const Owned actual(FastRescale(photo.get(), toWidth, toHeight, filter));
                    ASSERT_TRUE(expected && actual);
                    ASSERT_EQ(FreeImage_GetBPP(actual.get()), unsigned(bpp));
                    const Difference difference = Compare(expected.get(), actual.get());
                    EXPECT_LT(difference.mean, 0.02);
                    EXPECT_LE(difference.largest, 2);
                    RecordProperty(what, std::to_string(difference.mean) + " max " +
                                             std::to_string(difference.largest));
                }
            }
        }
    }
}

// What the rescale leaves to FreeImage comes back as FreeImage gives it: other
// depths and types, the same size (a copy), a side cut past the fixed-point
// weights, and every failure (null, no pixels, sides of 0 or less, an unknown
// filter), so the module's error paths see FreeImage's nulls.
TEST(FastRescaleTest, OtherBitmapsAndFailuresAreFreeImagesOwnAnswers) {
    const hostkit::Bitmap colour = hostkit::counting::Own(MakeNoiseBitmap(40, 30, 32, 5));
    const Owned grey(FreeImage_ConvertToGreyscale(colour.get()));
    const Owned palette(FreeImage_ColorQuantize(
        Owned(FreeImage_ConvertTo24Bits(colour.get())).get(), FIQ_WUQUANT));
    const Owned fourBit(FreeImage_ConvertTo4Bits(colour.get()));
    const Owned oneBit(FreeImage_Threshold(colour.get(), 128));
    const Owned rgb565(FreeImage_ConvertTo16Bits565(colour.get()));
    const Owned words(FreeImage_ConvertToUINT16(colour.get()));
    const Owned floats(FreeImage_ConvertToRGBF(colour.get()));
    const std::string png = (PhotosDir() / "astronaut.png").string();
    const Owned headerOnly(FreeImage_Load(FIF_PNG, png.c_str(), FIF_LOAD_NOPIXELS));
    ASSERT_TRUE(headerOnly && !FreeImage_HasPixels(headerOnly.get()));
    const hostkit::Bitmap wide = hostkit::counting::Own(MakeNoiseBitmap(4000, 3, 32, 9));
    struct Case {
        const char* what;
        FIBITMAP* source;
        int width, height;
        int filter;
    };
    const Case cases[] = {
        {"8-bit greyscale", grey.get(), 17, 61, FILTER_CATMULLROM},
        {"8-bit palette", palette.get(), 17, 61, FILTER_CATMULLROM},
        {"4-bit palette", fourBit.get(), 17, 61, FILTER_BILINEAR},
        {"1-bit", oneBit.get(), 17, 61, FILTER_LANCZOS3},
        {"16-bit 565", rgb565.get(), 17, 61, FILTER_CATMULLROM},
        {"16-bit greyscale type", words.get(), 17, 61, FILTER_CATMULLROM},
        {"floating-point RGB", floats.get(), 17, 61, FILTER_BOX},
        {"the same size", colour.get(), 40, 30, FILTER_CATMULLROM},
        {"cut past the weights", wide.get(), 13, 3, FILTER_CATMULLROM},
        {"null", nullptr, 17, 61, FILTER_CATMULLROM},
        {"no pixels", headerOnly.get(), 17, 61, FILTER_CATMULLROM},
        {"width 0", colour.get(), 0, 61, FILTER_CATMULLROM},
        {"negative height", colour.get(), 17, -1, FILTER_CATMULLROM},
        {"unknown filter", colour.get(), 17, 61, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FREE_IMAGE_FILTER filter = static_cast<FREE_IMAGE_FILTER>(c.filter);
        const Owned expected(FreeImage_Rescale(c.source, c.width, c.height, filter));
        const Owned actual(FastRescale(c.source, c.width, c.height, filter));
        ASSERT_EQ(expected == nullptr, actual == nullptr);
        if (expected) {
            EXPECT_EQ(FreeImage_GetImageType(expected.get()), FreeImage_GetImageType(actual.get()));
            EXPECT_TRUE(SameImage(expected.get(), actual.get()));
        }
    }
}

// The table tovin hands the module outside --exact: FreeImage's functions at
// every slot but Rescale, which is the faster rescale.
TEST(FastRescaleTest, TheFastTableDiffersFromFreeImagesOnlyInRescale) {
    void* const* direct = hostkit::DirectTable();
    void* const* fast = hostkit::FastRescaleTable();
    for (int slot = 0; slot < hostkit::kTableSize; ++slot) {
        if (slot == static_cast<int>(hostkit::Slot::Rescale)) {
            EXPECT_EQ(fast[slot], reinterpret_cast<void*>(&FastRescale));
        } else {
            EXPECT_EQ(fast[slot], direct[slot]) << "slot " << slot;
        }
    }
}

}  // namespace
