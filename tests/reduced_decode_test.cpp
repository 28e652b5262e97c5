// Shrink-on-load: the reduction chosen for a picture, its EXIF turn, FreeImage
// and libwebp decoding at exactly that reduction, damage still reported.

#include <fcntl.h>
#include <FreeImage.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "test_support.h"

// The host's reading of pictures is built with the tovin command.
#ifdef TOVIN_CLI_FILE
#include "descriptor.h"
#include "jpeg_shrink.h"
#include "library_messages.h"
#include "pictures.h"
#include "png_shrink.h"
#include "reduction.h"
#include "row_decoder.h"

namespace tovintest {
namespace {

using tovin::FitMode;
using tovin::Size;
using tovincli::ChooseReduction;
using tovincli::ReducedSize;
using tovincli::ReductionSteps;
using tovincli::ShrinkTarget;

// The reduced picture covers twice the scaled size: the host's filter still
// scales it down by two at least.
bool Covers(Size picture, Size wanted) {
    return picture.width >= 2 * wanted.width && picture.height >= 2 * wanted.height;
}

struct ReductionCase {
    const char* name;
    FitMode mode;
    Size base;
    Size upright;
    unsigned eighths;  // decoded at eighths/8
    unsigned box = 1;  // then shrunk in boxes of box x box pixels
};

TEST(ReductionChoice, SmallestScaleThatStillCoversTwiceTheScaledSize) {
    const ReductionCase cases[] = {
        {"24 MP fill 1200x840: under six times, whole", FitMode::Fill, {1200, 840}, {6000, 4000}, 8},
        {"24 MP fit 1200x840: five times, whole", FitMode::Fit, {1200, 840}, {6000, 4000}, 8},
        {"24 MP fill 1600x1200", FitMode::Fill, {1600, 1200}, {6000, 4000}, 8},
        {"50 MP fill 1200x840", FitMode::Fill, {1200, 840}, {8660, 5773}, 3},
        {"50 MP fill 1600x1200: 4.8 times", FitMode::Fill, {1600, 1200}, {8660, 5773}, 8},
        {"50 MP fill 1200x900", FitMode::Fill, {1200, 900}, {8660, 5773}, 3},
        {"12 MP fill 1200x840", FitMode::Fill, {1200, 840}, {4243, 2828}, 8},
        {"sample photo, smaller than the base", FitMode::Fill, {1200, 840}, {640, 427}, 8},
        {"exactly six times the scaled size", FitMode::Fill, {1200, 840}, {7560, 5040}, 3},
        {"one row short of six times: whole, in boxes of 3", FitMode::Fill, {1200, 840}, {7560, 5039}, 8, 3},
        {"odd sides round up", FitMode::Fill, {1200, 840}, {9599, 6719}, 2},
        {"exactly sixteen times", FitMode::Fill, {1200, 840}, {19200, 13440}, 1},
        {"landscape into portrait, fill", FitMode::Fill, {900, 1200}, {6000, 4000}, 8},
        {"landscape into portrait, fit", FitMode::Fit, {900, 1200}, {6000, 4000}, 3},
        {"portrait into landscape, fill", FitMode::Fill, {1200, 800}, {4000, 6000}, 8},
        {"portrait into landscape, fit", FitMode::Fit, {1200, 800}, {4000, 6000}, 3},
        {"tiny base: 1/8, then by area", FitMode::Fill, {40, 40}, {6000, 4000}, 1},
        {"250 MP panorama fit 1200x840: 1/8, then by area", FitMode::Fit, {1200, 840}, {40000, 6250}, 1},
        {"panorama, fit", FitMode::Fit, {1200, 840}, {20000, 2000}, 1},
        {"panorama, fill", FitMode::Fill, {1200, 840}, {20000, 2000}, 8},
        {"just under twice: whole", FitMode::Fill, {1200, 840}, {2399, 1679}, 8},
        {"one pixel", FitMode::Fill, {1200, 840}, {1, 1}, 8},
    };
    for (const ReductionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ShrinkTarget target{c.mode, c.base};
        const tovincli::Reduction chosen = ChooseReduction(target, c.upright);
        EXPECT_EQ(chosen.eighths, c.eighths);
        EXPECT_EQ(chosen.box, c.box);
        const Size wanted = tovin::ScaledSize(c.mode, c.base, c.upright);
        // A picture the module scales up stays whole; under six times the
        // scaled size a JPEG is decoded whole and reduced by area.
        if (chosen.byArea) {
            EXPECT_TRUE(Covers(chosen.kept, wanted));
            const Size scaled = tovin::ScaledSize(c.mode, c.base, chosen.kept);
            EXPECT_EQ(scaled.width, wanted.width);
            EXPECT_EQ(scaled.height, wanted.height);
            continue;
        }
        if (chosen.eighths < 8 || chosen.box > 1) {
            EXPECT_TRUE(Covers(chosen.kept, wanted));
            // The module scales and places the reduced picture as the whole one.
            const Size scaled = tovin::ScaledSize(c.mode, c.base, chosen.kept);
            EXPECT_EQ(scaled.width, wanted.width);
            EXPECT_EQ(scaled.height, wanted.height);
            // At most the last, partial column or row is left out.
            const Size reduced = ReducedSize(c.upright, chosen.eighths, chosen.box);
            EXPECT_GE(chosen.kept.width + 1, reduced.width);
            EXPECT_GE(chosen.kept.height + 1, reduced.height);
        } else {
            EXPECT_EQ(chosen.kept.width, c.upright.width);
            EXPECT_EQ(chosen.kept.height, c.upright.height);
        }
        // One step smaller would not cover twice the scaled size.
        if (chosen.box > 1 || chosen.eighths == 1) {
            EXPECT_FALSE(Covers(ReducedSize(c.upright, chosen.eighths, chosen.box + 1), wanted));
        } else if (chosen.eighths > 1) {
            EXPECT_FALSE(Covers(ReducedSize(c.upright, chosen.eighths - 1), wanted));
        }
    }
}

TEST(ReductionChoice, PartialLastRowIsLeftOutWhereItWouldMoveThePicture) {
    // 8660 x 5773 at half size is 4330 x 2887 (2886.5 rounded up); filling a
    // 1200 x 900 base with halvings only, the whole picture scales to 1350 x
    // 900, the rounded-up half to 1349 x 900: without its last row, to 1350 x
    // 900 again.
    const tovincli::Reduction chosen = ChooseReduction(ShrinkTarget{FitMode::Fill, {1200, 900}},
                                                       {8660, 5773}, ReductionSteps::Halvings);
    EXPECT_EQ(chosen.eighths, 4u);
    EXPECT_EQ(chosen.kept.width, 4330u);
    EXPECT_EQ(chosen.kept.height, 2886u);
}

TEST(ReductionChoice, HalvingsOnlyWhereTheDecoderOffersNoMore) {
    const struct {
        Size base, upright;
        unsigned eighths, halvings;
    } cases[] = {
        {{1600, 1200}, {6000, 4000}, 8, 8},
        {{1200, 840}, {8660, 5773}, 3, 4},
        {{1200, 840}, {4243, 2828}, 8, 8},
        {{40, 40}, {6000, 4000}, 1, 1},
    };
    for (const auto& c : cases) {
        const ShrinkTarget target{FitMode::Fill, c.base};
        EXPECT_EQ(ChooseReduction(target, c.upright).eighths, c.eighths);
        EXPECT_EQ(ChooseReduction(target, c.upright, ReductionSteps::Halvings).eighths, c.halvings);
    }
}

TEST(ReductionChoice, BoxesAloneWhereTheDecoderOnlyGivesRows) {
    const struct {
        const char* name;
        FitMode mode;
        Size base, upright;
        unsigned box;
    } cases[] = {
        // 100 MP into 1600 x 1200: 1800 x 1200 wanted, twice 3600 x 2400;
        // thirds give 4083 x 2722, more than the area filter's 3600 x 2400.
        {"100 MP fill 1600x1200: by area", FitMode::Fill, {1600, 1200}, {12247, 8165}, 1},
        {"16000 x 16000 fill 1600x1200: fifths are exactly twice", FitMode::Fill, {1600, 1200}, {16000, 16000}, 5},
        {"16000 x 16000 fit 1600x1200: by area", FitMode::Fit, {1600, 1200}, {16000, 16000}, 1},
        {"beyond what the area filter cuts: boxes", FitMode::Fill, {40, 40}, {16000, 16000}, 202},
        {"24 MP fill 1600x1200: just under three", FitMode::Fill, {1600, 1200}, {6000, 4000}, 1},
        {"exactly four times", FitMode::Fill, {1200, 840}, {4800, 3360}, 2},
        {"smaller than twice", FitMode::Fill, {1200, 840}, {2399, 1679}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tovincli::Reduction chosen =
            ChooseReduction(ShrinkTarget{c.mode, c.base}, c.upright, ReductionSteps::Boxes);
        EXPECT_EQ(chosen.eighths, 8u);
        EXPECT_EQ(chosen.box, c.box);
        const Size wanted = tovin::ScaledSize(c.mode, c.base, c.upright);
        EXPECT_TRUE(chosen.box == 1 || Covers(chosen.kept, wanted));
        const Size scaled = tovin::ScaledSize(c.mode, c.base, chosen.kept);
        EXPECT_EQ(scaled.width, wanted.width);
        EXPECT_EQ(scaled.height, wanted.height);
    }
}

// Where the smallest whole step still leaves at least twice the pixels of
// twice the scaled size, the decoded picture is averaged by area to exactly
// that: the smallest size of the picture's shape that covers twice the scaled
// size and is placed as the whole picture is.
TEST(ReductionChoice, AveragedByAreaWhereWholeStepsLeaveTwiceTooMuch) {
    const struct {
        const char* name;
        FitMode mode;
        Size base, upright;
        ReductionSteps steps;
        unsigned eighths;
        bool byArea;
        Size kept;  // 0 x 0: any size that meets the rule
    } cases[] = {
        {"250 MP JPEG fill 1200x900: 2/8 is 3.2 times too much", FitMode::Fill, {1200, 900},
         {19365, 12910}, ReductionSteps::Eighths, 2, true, {2700, 1800}},
        {"same with halvings only: FreeImage decodes whole", FitMode::Fill, {1200, 900},
         {19365, 12910}, ReductionSteps::Halvings, 2, false, {4842, 3228}},
        {"24 MP PNG fill 1600x1200: no box fits", FitMode::Fill, {1600, 1200}, {6000, 4000},
         ReductionSteps::Boxes, 8, true, {3600, 2400}},
        {"12 MP PNG fill 1200x900: odd proportions", FitMode::Fill, {1200, 900}, {4243, 2828},
         ReductionSteps::Boxes, 8, true, {0, 0}},
        {"portrait 250 MP fill 900x1200", FitMode::Fill, {900, 1200}, {12910, 19365},
         ReductionSteps::Eighths, 2, true, {1800, 2700}},
        {"portrait 250 MP fit 1200x900: 1/8 is 1.8 times", FitMode::Fit, {1200, 900},
         {12910, 19365}, ReductionSteps::Eighths, 1, true, {1200, 1800}},
        {"24 MP JPEG fill 1200x840: under six times, whole", FitMode::Fill, {1200, 840},
         {6000, 4000}, ReductionSteps::Eighths, 8, true, {2520, 1680}},
        {"tiny base: 1/8, then by area", FitMode::Fill, {40, 40}, {6000, 4000},
         ReductionSteps::Eighths, 1, true, {120, 80}},
        {"WebP: whole scales only, no area", FitMode::Fill, {1600, 1200}, {12247, 8165},
         ReductionSteps::WholeScales, 8, false, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tovincli::Reduction chosen = ChooseReduction(ShrinkTarget{c.mode, c.base}, c.upright, c.steps);
        EXPECT_EQ(chosen.eighths, c.eighths);
        EXPECT_EQ(chosen.byArea, c.byArea);
        if (c.kept.width > 0) {
            EXPECT_EQ(chosen.kept.width, c.kept.width);
            EXPECT_EQ(chosen.kept.height, c.kept.height);
        }
        const Size wanted = tovin::ScaledSize(c.mode, c.base, c.upright);
        EXPECT_TRUE(Covers(chosen.kept, wanted));
        const Size scaled = tovin::ScaledSize(c.mode, c.base, chosen.kept);
        EXPECT_EQ(scaled.width, wanted.width);
        EXPECT_EQ(scaled.height, wanted.height);
        if (chosen.byArea) {
            EXPECT_EQ(chosen.box, 1u);
            EXPECT_TRUE(chosen.kept.width <= 2 * wanted.width + 1 ||
                        chosen.kept.height <= 2 * wanted.height + 1);
            const Size decoded = ReducedSize(c.upright, chosen.eighths);
            EXPECT_LE(chosen.kept.width, decoded.width);
            EXPECT_LE(chosen.kept.height, decoded.height);
        }
    }
}

TEST(ReductionChoice, QuarterTurnsSwapTheSides) {
    for (unsigned orientation = 0; orientation <= 9; ++orientation)
        EXPECT_EQ(tovincli::OrientationSwapsSides(orientation), orientation >= 5 && orientation <= 8)
            << orientation;
}

// A smooth picture with some detail, saved as a JPEG the way cameras do.
void SaveJpeg(const fs::path& path, unsigned width, unsigned height) {
    FIBITMAP* picture = FreeImage_Allocate(width, height, 24);
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(picture, y);
        for (unsigned x = 0; x < width; ++x) {
            line[3 * x + 0] = static_cast<BYTE>(x * 255 / width);
            line[3 * x + 1] = static_cast<BYTE>(y * 255 / height);
            line[3 * x + 2] = static_cast<BYTE>(((x / 7) ^ (y / 5)) & 0xff);
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, picture, path.c_str(), 92));
    FreeImage_Unload(picture);
}

// The file with an EXIF block holding only the orientation, right after the
// JPEG's start marker.
void AddExifOrientation(const fs::path& path, uint16_t orientation) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const unsigned char app1[] = {
        0xFF, 0xE1, 0x00, 34,                      // APP1, length 34
        'E', 'x', 'i', 'f', 0, 0,                  //
        'I', 'I', 42, 0, 8, 0, 0, 0,               // little-endian TIFF, IFD at 8
        1, 0,                                      // one entry
        0x12, 0x01, 3, 0, 1, 0, 0, 0,              // Orientation, SHORT, count 1
        static_cast<unsigned char>(orientation), 0, 0, 0,
        0, 0, 0, 0};                               // no next IFD
    bytes.insert(2, reinterpret_cast<const char*>(app1), sizeof app1);
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the file as tovin frame does for a base of this size, filled.
bool ReadFor(const fs::path& path, Size base, tovincli::Picture& picture, std::string& reason,
             tovincli::FailOn failOn = tovincli::FailOn::Truncated) {
    const ShrinkTarget target{FitMode::Fill, base};
    tovincli::ReadSettings settings;
    settings.failOn = failOn;
    settings.shrink = &target;
    return tovincli::ReadPicture(path.string(), settings, picture, reason);
}

Size SizeOf(FIBITMAP* bitmap) { return {FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap)}; }

TEST(ReducedDecode, QuarterTurnedJpegIsJudgedUpright) {
    TempDir temp;
    // Stored 3200 x 800; upright (turned) 800 x 3200. Filling a 200 x 100 base,
    // the turned picture scales to 200 x 800 (half size covers twice that, a
    // quarter does not), the stored one to 400 x 100 (a quarter covers twice it).
    const fs::path plain = temp / "plain.jpg", turned = temp / "turned.jpg";
    SaveJpeg(plain, 3200, 800);
    fs::copy_file(plain, turned);
    AddExifOrientation(turned, 6);
    tovincli::Picture picture;
    std::string reason;
    ASSERT_TRUE(ReadFor(plain, {200, 100}, picture, reason)) << reason;
    EXPECT_EQ(SizeOf(picture.pixels.get()).width, 800u);
    EXPECT_EQ(SizeOf(picture.pixels.get()).height, 200u);
    ASSERT_TRUE(ReadFor(turned, {200, 100}, picture, reason)) << reason;
    EXPECT_EQ(SizeOf(picture.pixels.get()).width, 400u);
    EXPECT_EQ(SizeOf(picture.pixels.get()).height, 1600u);
}

TEST(ReducedDecode, DamageIsReportedAsForAWholeDecode) {
    tovincli::CatchLibraryMessages();
    TempDir temp;
    const fs::path whole = temp / "whole.jpg", cut = temp / "cut.jpg";
    SaveJpeg(whole, 1600, 1200);
    const std::string bytes = [&] {
        std::ifstream in(whole, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    tovincli::Picture picture;
    std::string reason;
    EXPECT_FALSE(ReadFor(cut, {100, 75}, picture, reason));
    EXPECT_NE(reason.find("Premature end of JPEG"), std::string::npos) << reason;
    ASSERT_TRUE(ReadFor(cut, {100, 75}, picture, reason, tovincli::FailOn::None)) << reason;
    EXPECT_EQ(SizeOf(picture.pixels.get()).width, 200u);  // decoded at 1/8

    // An error ends the decode: refused however lenient --fail-on is, in
    // libjpeg's words. A second frame header after the scan: the header and
    // the pixels read well, the end of the file does not.
    std::string broken = bytes;
    broken.insert(broken.size() - 2, std::string("\xff\xc0\x00\x11", 4) + std::string(15, '\0'));
    const fs::path bad = temp / "bad.jpg";
    std::ofstream(bad, std::ios::binary) << broken;
    EXPECT_FALSE(ReadFor(bad, {100, 75}, picture, reason, tovincli::FailOn::None));
    EXPECT_NE(reason.find("cannot be read as JPEG (Invalid JPEG file structure: two SOF markers)"),
              std::string::npos)
        << reason;
}

// A WebP is scaled by libwebp while it decodes: the result must be the
// picture, right way up and in FreeImage's channel order, with or without alpha.
TEST(ReducedDecode, WebpIsScaledWhileDecoded) {
    TempDir temp;
    for (const unsigned bpp : {24u, 32u}) {
        SCOPED_TRACE(bpp);
        FIBITMAP* source = FreeImage_Allocate(1600, 1200, bpp);
        for (unsigned y = 0; y < 1200; ++y) {
            BYTE* line = FreeImage_GetScanLine(source, y);
            for (unsigned x = 0; x < 1600; ++x) {
                BYTE* pixel = line + x * (bpp / 8);
                pixel[FI_RGBA_BLUE] = static_cast<BYTE>(x * 255 / 1600);
                pixel[FI_RGBA_GREEN] = static_cast<BYTE>(y * 255 / 1200);  // row 0 is the bottom
                pixel[FI_RGBA_RED] = 200;
                if (bpp == 32) pixel[FI_RGBA_ALPHA] = static_cast<BYTE>(255 - x * 200 / 1600);
            }
        }
        const fs::path path = temp / "picture.webp";
        ASSERT_TRUE(FreeImage_Save(FIF_WEBP, source, path.c_str(), WEBP_LOSSLESS));
        tovincli::Picture picture;
        std::string reason;
        ASSERT_TRUE(ReadFor(path, {200, 150}, picture, reason)) << reason;
        FIBITMAP* reduced = picture.pixels.get();
        ASSERT_EQ(SizeOf(reduced).width, 400u);  // a quarter: twice 200 x 150
        ASSERT_EQ(SizeOf(reduced).height, 300u);
        ASSERT_EQ(FreeImage_GetBPP(reduced), bpp);
        FIBITMAP* expected = FreeImage_Rescale(source, 400, 300, FILTER_BOX);
        int largest = 0;
        std::string where;
        for (unsigned y = 0; y < 300; ++y) {
            const BYTE* a = FreeImage_GetScanLine(expected, y);
            const BYTE* b = FreeImage_GetScanLine(reduced, y);
            for (unsigned i = 0; i < 400 * (bpp / 8); ++i) {
                if (std::abs(a[i] - b[i]) > largest)
                    where = "row " + std::to_string(y) + " byte " + std::to_string(i) + ": " +
                            std::to_string(a[i]) + " " + std::to_string(b[i]);
                largest = std::max(largest, std::abs(a[i] - b[i]));
            }
        }
        EXPECT_LE(largest, 4) << "at " << where;
        FreeImage_Unload(expected);
        FreeImage_Unload(source);
    }
}

// Mean difference per byte of two pictures of the same size, as 24-bit.
double MeanDifference(FIBITMAP* a, FIBITMAP* b) {
    FIBITMAP* a24 = FreeImage_ConvertTo24Bits(a);
    FIBITMAP* b24 = FreeImage_ConvertTo24Bits(b);
    const unsigned width = FreeImage_GetWidth(a24), height = FreeImage_GetHeight(a24);
    double sum = 0;
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* p = FreeImage_GetScanLine(a24, y);
        const BYTE* q = FreeImage_GetScanLine(b24, y);
        for (unsigned i = 0; i < 3 * width; ++i) sum += std::abs(p[i] - q[i]);
    }
    FreeImage_Unload(a24);
    FreeImage_Unload(b24);
    return sum / (3.0 * width * height);
}

// A 1600 x 1200 JPEG in colour, or in grey levels (a one-channel JPEG).
bool SaveJpeg1600x1200(const fs::path& path, bool grey) {
    SaveJpeg(path, 1600, 1200);
    if (!grey) return true;
    FIBITMAP* colour = FreeImage_Load(FIF_JPEG, path.c_str(), 0);
    FIBITMAP* levels = FreeImage_ConvertToGreyscale(colour);
    const bool saved = FreeImage_Save(FIF_JPEG, levels, path.c_str(), 92);
    FreeImage_Unload(levels);
    FreeImage_Unload(colour);
    return saved;
}

// libjpeg-turbo decodes at 2/8 (1600 x 1200 to 400 x 300, exactly twice 200 x
// 150): the picture must be the whole one scaled down, right way up and in
// FreeImage's channel order, in colour and in grey levels.
TEST(ReducedDecode, JpegIsScaledInEighthsWhileDecoded) {
    TempDir temp;
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const fs::path path = temp / "picture.jpg";
        ASSERT_TRUE(SaveJpeg1600x1200(path, grey));
        tovincli::Picture picture;
        std::string reason;
        ASSERT_TRUE(ReadFor(path, {200, 150}, picture, reason)) << reason;
        FIBITMAP* reduced = picture.pixels.get();
        ASSERT_EQ(SizeOf(reduced).width, 400u);
        ASSERT_EQ(SizeOf(reduced).height, 300u);
        FIBITMAP* whole = FreeImage_Load(FIF_JPEG, path.c_str(), JPEG_ACCURATE);
        FIBITMAP* expected = FreeImage_Rescale(whole, 400, 300, FILTER_BOX);
        EXPECT_LT(MeanDifference(expected, reduced), 1.5);
        FreeImage_Unload(expected);
        FreeImage_Unload(whole);
    }
}

// 1600 x 1200 filling 120 x 90: 1/8 (200 x 150) does not cover twice 120 x
// 90, 2/8 (400 x 300) is more than twice 240 x 180 in pixels, so the 2/8
// decode is averaged by area to 240 x 180 row by row; the picture must be the
// whole one scaled down, right way up, also when its EXIF turns it.
TEST(ReducedDecode, JpegBetweenTwoEighthsIsAveragedByArea) {
    TempDir temp;
    const fs::path plain = temp / "plain.jpg", turned = temp / "turned.jpg";
    SaveJpeg(plain, 1600, 1200);
    fs::copy_file(plain, turned);
    AddExifOrientation(turned, 6);
    FIBITMAP* whole = FreeImage_Load(FIF_JPEG, plain.c_str(), JPEG_ACCURATE);
    FIBITMAP* expected = FreeImage_Rescale(whole, 240, 180, FILTER_BOX);
    FIBITMAP* expectedTurned = FreeImage_Rotate(expected, -90);
    for (const bool isTurned : {false, true}) {
        SCOPED_TRACE(isTurned ? "turned" : "plain");
        tovincli::Picture picture;
        std::string reason;
        ASSERT_TRUE(ReadFor(isTurned ? turned : plain, isTurned ? Size{90, 120} : Size{120, 90},
                            picture, reason))
            << reason;
        FIBITMAP* reduced = picture.pixels.get();
        ASSERT_EQ(SizeOf(reduced).width, isTurned ? 180u : 240u);
        ASSERT_EQ(SizeOf(reduced).height, isTurned ? 240u : 180u);
        EXPECT_LT(MeanDifference(isTurned ? expectedTurned : expected, reduced), 1.5);
    }
    FreeImage_Unload(expectedTurned);
    FreeImage_Unload(expected);
    FreeImage_Unload(whole);
}

// Open descriptors of this process.
size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A row shrinker that runs out of memory (here: asked a reduction beyond the
// area filter's reach, which it refuses as it refuses memory it cannot have)
// ends the row decode with std::bad_alloc, the file it read and everything
// else released (the sanitizer runs find any memory left behind).
TEST(ReducedDecode, RowDecodersReleaseWhatTheyHoldWhenMemoryRunsOut) {
    TempDir temp;
    const fs::path jpeg = temp / "picture.jpg", png = temp / "picture.png";
    SaveJpeg(jpeg, 1600, 1200);
    FIBITMAP* whole = FreeImage_Load(FIF_JPEG, jpeg.c_str(), 0);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, whole, png.c_str(), PNG_Z_BEST_SPEED));
    FreeImage_Unload(whole);
    const struct {
        fs::path path;
        tovincli::RowDecoder decode;
    } cases[] = {{jpeg, &tovincli::DecodeJpeg}, {png, &tovincli::DecodePng}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const tovincli::Descriptor file(open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
        const tovincli::PictureSource source{file.get(), c.path.string(), FIF_UNKNOWN, false, 1600, 1200};
        const tovincli::Reduction beyondReach{8, 1, {16, 12}, true};  // 100 to 1
        tovincli::DecodedPixels decoded;
        std::string reason;
        const size_t before = OpenDescriptors();
        EXPECT_THROW(c.decode(source, beyondReach, decoded, reason), std::bad_alloc);
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_FALSE(decoded.pixels);
    }
}

TEST(ReductionChoice, FreeImageDecodesAtTheReductionAsked) {
    TempDir temp;
    const Size sizes[] = {{1001, 333}, {64, 64}, {17, 900}, {2399, 1679}};
    for (const Size stored : sizes) {
        const fs::path path = temp / "picture.jpg";
        SaveJpeg(path, stored.width, stored.height);
        for (unsigned reduction : {8u, 4u, 2u, 1u}) {
            SCOPED_TRACE(std::to_string(stored.width) + "x" + std::to_string(stored.height) + " at " +
                         std::to_string(reduction) + "/8");
            FIBITMAP* picture = FreeImage_Load(
                FIF_JPEG, path.c_str(), JPEG_ACCURATE | tovincli::JpegReductionFlags(stored, reduction));
            ASSERT_NE(picture, nullptr);
            const Size expected = ReducedSize(stored, reduction);
            EXPECT_EQ(FreeImage_GetWidth(picture), expected.width);
            EXPECT_EQ(FreeImage_GetHeight(picture), expected.height);
            FreeImage_Unload(picture);
        }
    }
}

// At 2/8 both decoders quarter the picture in the DCT with the accurate integer
// transform: libjpeg-turbo called directly must give FreeImage's own quartered
// decode byte for byte (a faster, less accurate transform would not).
TEST(ReducedDecode, JpegAtTwoEighthsIsFreeImagesQuarteredDecode) {
    TempDir temp;
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const fs::path path = temp / "picture.jpg";
        ASSERT_TRUE(SaveJpeg1600x1200(path, grey));
        tovincli::Picture picture;
        std::string reason;
        ASSERT_TRUE(ReadFor(path, {200, 150}, picture, reason)) << reason;
        ASSERT_EQ(SizeOf(picture.pixels.get()).width, 400u) << "decoded at 2/8";
        FIBITMAP* halved = FreeImage_Load(
            FIF_JPEG, path.c_str(), JPEG_ACCURATE | tovincli::JpegReductionFlags({1600, 1200}, 2));
        ASSERT_NE(halved, nullptr);
        ASSERT_EQ(SizeOf(halved).width, 400u);
        EXPECT_EQ(MeanDifference(halved, picture.pixels.get()), 0.0);
        FreeImage_Unload(halved);
    }
}

}  // namespace
}  // namespace tovintest

#endif  // TOVIN_CLI_FILE
