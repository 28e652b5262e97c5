// Shrink-on-load row by row: the box and area shrinks themselves, and the PNG
// decoder that feeds them, read against FreeImage's whole decode.

#include <fcntl.h>
#include <FreeImage.h>

#include <fstream>
#include <iterator>
#include <random>

#include "test_support.h"

// The host's reading of pictures is built with the tovin command.
#ifdef TOVIN_CLI_FILE
#include "area_shrink.h"
#include "descriptor.h"
#include "box_shrink.h"
#include "library_messages.h"
#include "pictures.h"
#include "png_shrink.h"
#include "reduction.h"

namespace tovintest {
namespace {

using tovincli::BoxShrinker;
using tovincli::BoxShrunkSide;
using tovincli::DecodedPixels;
using tovincli::RowDecodeOutcome;

// Each box of the shrunk picture is the rounded mean of the pixels under it,
// the boxes at the right and bottom edges only of those they have, and the
// first row given is the top (FreeImage's last scan line).
TEST(BoxShrink, EachPixelIsTheRoundedMeanOfItsBox) {
    const struct {
        unsigned width, height, channels, factor;
    } cases[] = {
        {7, 5, 3, 1}, {7, 5, 3, 2}, {7, 5, 3, 3}, {7, 5, 4, 7}, {7, 5, 1, 8}, {12, 9, 3, 3}, {1, 9, 4, 4},
    };
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                     std::to_string(c.channels) + " in boxes of " + std::to_string(c.factor));
        std::vector<uint8_t> picture(size_t{c.width} * c.height * c.channels);
        for (uint8_t& sample : picture) sample = static_cast<uint8_t>(random());
        const unsigned outWidth = BoxShrunkSide(c.width, c.factor);
        const unsigned outHeight = BoxShrunkSide(c.height, c.factor);
        FIBITMAP* shrunk = FreeImage_Allocate(outWidth, outHeight, 8 * c.channels);
        BoxShrinker shrinker(shrunk, c.width, c.height, c.channels, c.factor);
        for (unsigned y = 0; y < c.height; ++y)
            shrinker.AddRow(picture.data() + size_t{y} * c.width * c.channels);
        for (unsigned by = 0; by < outHeight; ++by) {
            const BYTE* line = FreeImage_GetScanLine(shrunk, outHeight - 1 - by);
            for (unsigned bx = 0; bx < outWidth; ++bx)
                for (unsigned channel = 0; channel < c.channels; ++channel) {
                    unsigned sum = 0, count = 0;
                    for (unsigned y = by * c.factor; y < std::min(c.height, (by + 1) * c.factor); ++y)
                        for (unsigned x = bx * c.factor; x < std::min(c.width, (bx + 1) * c.factor); ++x) {
                            sum += picture[(size_t{y} * c.width + x) * c.channels + channel];
                            ++count;
                        }
                    ASSERT_EQ(line[bx * c.channels + channel], (sum + count / 2) / count)
                        << "box " << bx << "," << by << " channel " << channel;
                }
        }
        FreeImage_Unload(shrunk);
    }
}

// The row decoder asked for boxes of box x box pixels.
RowDecodeOutcome DecodePngInBoxes(const std::string& path, unsigned box, DecodedPixels& decoded) {
    std::string reason;
    const tovincli::Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return tovincli::DecodePng(tovincli::PictureSource{file.get(), path}, tovincli::Reduction{8, box},
                               decoded, reason);
}

// The exact area average: each pixel of the result covers width / outWidth by
// height / outHeight pixels of the picture, each weighted by how much of it
// lies inside.
double AreaMean(const std::vector<uint8_t>& picture, unsigned width, unsigned height,
                unsigned channels, unsigned outWidth, unsigned outHeight, unsigned ox, unsigned oy,
                unsigned channel) {
    const auto overlap = [](double a0, double a1, double b0, double b1) {
        return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    const double sx = double(width) / outWidth, sy = double(height) / outHeight;
    double sum = 0, weights = 0;
    for (unsigned y = 0; y < height; ++y) {
        const double wy = overlap(y, y + 1, oy * sy, (oy + 1) * sy);
        if (wy == 0) continue;
        for (unsigned x = 0; x < width; ++x) {
            const double w = wy * overlap(x, x + 1, ox * sx, (ox + 1) * sx);
            sum += w * picture[(size_t{y} * width + x) * channels + channel];
            weights += w;
        }
    }
    return sum / weights;
}

FIBITMAP* AreaShrunk(const std::vector<uint8_t>& picture, unsigned width, unsigned height,
                     unsigned channels, unsigned outWidth, unsigned outHeight) {
    FIBITMAP* shrunk = FreeImage_Allocate(outWidth, outHeight, 8 * channels);
    tovincli::AreaShrinker shrinker(shrunk, width, height, channels);
    for (unsigned y = 0; y < height; ++y) shrinker.AddRow(picture.data() + size_t{y} * width * channels);
    return shrunk;
}

// Each pixel is the area mean of what it covers, within the rounding of the
// fixed point: whole factors, factors between them, one side not shrunk,
// every channel count, and the first row given is the top.
TEST(AreaShrink, EachPixelIsTheAreaMeanOfWhatItCovers) {
    const struct {
        unsigned width, height, channels, outWidth, outHeight;
    } cases[] = {
        {9, 6, 3, 3, 2},   {10, 7, 3, 4, 3},    {7, 5, 4, 7, 2},  {97, 61, 1, 40, 27},
        {64, 48, 2, 27, 20}, {50, 50, 3, 1, 1}, {13, 400, 3, 5, 23}, {4842, 3, 3, 2700, 2},
    };
    std::mt19937 random(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                     std::to_string(c.channels) + " to " + std::to_string(c.outWidth) + "x" +
                     std::to_string(c.outHeight));
        std::vector<uint8_t> picture(size_t{c.width} * c.height * c.channels);
        for (uint8_t& sample : picture) sample = static_cast<uint8_t>(random());
        FIBITMAP* shrunk = AreaShrunk(picture, c.width, c.height, c.channels, c.outWidth, c.outHeight);
        for (unsigned oy = 0; oy < c.outHeight; ++oy) {
            const BYTE* line = FreeImage_GetScanLine(shrunk, c.outHeight - 1 - oy);
            for (unsigned ox = 0; ox < c.outWidth; ++ox)
                for (unsigned channel = 0; channel < c.channels; ++channel) {
                    const double mean = AreaMean(picture, c.width, c.height, c.channels, c.outWidth,
                                                 c.outHeight, ox, oy, channel);
                    ASSERT_NEAR(line[ox * c.channels + channel], mean, 0.55)
                        << "pixel " << ox << "," << oy << " channel " << channel;
                }
        }
        FreeImage_Unload(shrunk);
    }
}

// Three pixels into two: the middle one is split half and half. A flat
// picture stays exactly flat however the weights fall.
TEST(AreaShrink, SplitPixelsAndFlatPictures) {
    FIBITMAP* split = AreaShrunk({0, 255, 0}, 3, 1, 1, 2, 1);
    EXPECT_EQ(FreeImage_GetScanLine(split, 0)[0], 85);
    EXPECT_EQ(FreeImage_GetScanLine(split, 0)[1], 85);
    FreeImage_Unload(split);
    for (const uint8_t level : {0, 1, 128, 254, 255}) {
        SCOPED_TRACE(int{level});
        const std::vector<uint8_t> flat(size_t{997} * 13 * 3, level);
        FIBITMAP* shrunk = AreaShrunk(flat, 997, 13, 3, 331, 4);
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned i = 0; i < 331 * 3; ++i) ASSERT_EQ(FreeImage_GetScanLine(shrunk, y)[i], level);
        FreeImage_Unload(shrunk);
    }
}

uint8_t Wave(unsigned x, unsigned y, unsigned salt) {
    return static_cast<uint8_t>((x * 7 + y * 13 + salt * 50 + ((x / 3) ^ (y / 5)) * 11) & 0xff);
}

// PNGs of every kind the row decoder reads, as FreeImage writes them.
FIBITMAP* MakeKind(const std::string& kind) {
    const unsigned width = 61, height = 37;
    if (kind == "rgb16") {
        FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGB16, width, height);
        for (unsigned y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(bitmap, y));
            for (unsigned x = 0; x < width; ++x)
                line[x] = FIRGB16{static_cast<WORD>(Wave(x, y, 0) * 257 + x),
                                  static_cast<WORD>(Wave(x, y, 1) * 251), static_cast<WORD>(y * 999)};
        }
        return bitmap;
    }
    const bool alpha = kind == "rgba";
    FIBITMAP* colour = FreeImage_Allocate(width, height, alpha ? 32 : 24);
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(colour, y);
        for (unsigned x = 0; x < width; ++x)
            for (unsigned channel = 0; channel < (alpha ? 4u : 3u); ++channel)
                line[x * (alpha ? 4 : 3) + channel] = Wave(x, y, channel);
    }
    if (kind == "rgb" || kind == "rgba") return colour;
    FIBITMAP* other = nullptr;
    if (kind == "grey") other = FreeImage_ConvertToGreyscale(colour);
    if (kind == "black and white") other = FreeImage_Threshold(colour, 128);
    if (kind == "palette" || kind == "palette with transparency") {
        other = FreeImage_ColorQuantizeEx(colour, FIQ_NNQUANT, 64);
        if (kind == "palette with transparency") {
            BYTE table[64];
            for (unsigned i = 0; i < 64; ++i) table[i] = static_cast<BYTE>(i * 4);
            FreeImage_SetTransparencyTable(other, table, 64);
        }
    }
    FreeImage_Unload(colour);
    return other;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A gAMA chunk of gamma 1.0 right after the header (IHDR ends at byte 33).
void AddLinearGamma(const fs::path& path) {
    std::string bytes = ReadBytes(path);
    const std::string chunk("\x00\x00\x00\x04gAMA\x00\x01\x86\xa0\x31\xe8\x96\x5f", 16);
    bytes.insert(33, chunk);
    std::ofstream(path, std::ios::binary) << bytes;
}

// Read whole (factor 1), the row decoder gives FreeImage's picture byte for
// byte, in the same depth where FreeImage gives 24 or 32 bits: channel order,
// palettes, transparency, 16-bit samples, gamma and the bottom-up rows.
TEST(PngShrink, ReadWholeItIsFreeImagesPicture) {
    TempDir temp;
    for (const std::string kind : {"rgb", "rgba", "grey", "black and white", "palette",
                                   "palette with transparency", "rgb16", "rgb with gamma 1.0"}) {
        SCOPED_TRACE(kind);
        const fs::path path = temp / "picture.png";
        FIBITMAP* made = MakeKind(kind == "rgb with gamma 1.0" ? "rgb" : kind);
        ASSERT_NE(made, nullptr);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, made, path.c_str(), PNG_DEFAULT));
        FreeImage_Unload(made);
        if (kind == "rgb with gamma 1.0") AddLinearGamma(path);

        DecodedPixels decoded;
        ASSERT_EQ(DecodePngInBoxes(path.string(), 1, decoded), RowDecodeOutcome::Decoded);
        FIBITMAP* expected = FreeImage_Load(FIF_PNG, path.c_str(), 0);
        ASSERT_NE(expected, nullptr);
        if (kind == "rgb16") {
            FIBITMAP* eight = FreeImage_ConvertTo24Bits(expected);
            FreeImage_Unload(expected);
            expected = eight;
        }
        const unsigned bpp = FreeImage_GetBPP(expected);
        if (bpp >= 24) {
            EXPECT_EQ(FreeImage_GetBPP(decoded.pixels.get()), bpp);
        }
        FIBITMAP* a = FreeImage_ConvertTo32Bits(expected);
        FIBITMAP* b = FreeImage_ConvertTo32Bits(decoded.pixels.get());
        EXPECT_TRUE(SameImage(a, b));
        FreeImage_Unload(a);
        FreeImage_Unload(b);
        FreeImage_Unload(expected);
    }
}

// What the row decoder cannot read as FreeImage does, or what libpng finds
// damaged, is left to FreeImage's whole decode, which judges it as before.
TEST(PngShrink, InterlacedSixteenBitGreyAndDamagedFilesAreLeftToFreeImage) {
    TempDir temp;
    FIBITMAP* colour = MakeKind("rgb");
    const fs::path interlaced = temp / "interlaced.png";
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, colour, interlaced.c_str(), PNG_INTERLACED));
    const fs::path whole = temp / "whole.png", cut = temp / "cut.png";
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, colour, whole.c_str(), PNG_Z_NO_COMPRESSION));
    const std::string bytes = ReadBytes(whole);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    FreeImage_Unload(colour);
    FIBITMAP* grey16 = FreeImage_AllocateT(FIT_UINT16, 20, 10);
    const fs::path sixteen = temp / "grey16.png";
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, grey16, sixteen.c_str(), PNG_DEFAULT));
    FreeImage_Unload(grey16);

    for (const fs::path& path : {interlaced, cut, sixteen}) {
        SCOPED_TRACE(path.filename().string());
        DecodedPixels decoded;
        EXPECT_EQ(DecodePngInBoxes(path.string(), 2, decoded),
                  RowDecodeOutcome::LeftToFreeImage);
        EXPECT_EQ(decoded.pixels, nullptr);
    }
    DecodedPixels decoded;
    EXPECT_EQ(DecodePngInBoxes(whole.string(), 2, decoded), RowDecodeOutcome::Decoded);
}

// Read for a small base, a large PNG is shrunk while it is decoded (2400 x
// 1800 filling 200 x 150: boxes of 6, 400 x 300; filling 700 x 525: by area)
// and is the whole picture shrunk, right way up; cut short it is refused in libpng's words, or
// with --fail-on none framed as far as FreeImage salvages it.
TEST(PngShrink, LargePngIsShrunkWhileDecoded) {
    tovincli::CatchLibraryMessages();
    TempDir temp;
    FIBITMAP* source = FreeImage_Allocate(2400, 1800, 24);
    for (unsigned y = 0; y < 1800; ++y) {
        BYTE* line = FreeImage_GetScanLine(source, y);
        for (unsigned x = 0; x < 2400; ++x) {
            line[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(x * 255 / 2400);
            line[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(y * 255 / 1800);  // row 0 is the bottom
            line[3 * x + FI_RGBA_RED] = Wave(x, y, 0);
        }
    }
    const fs::path path = temp / "large.png";
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, source, path.c_str(), PNG_Z_BEST_SPEED));
    const tovincli::ShrinkTarget target{tovin::FitMode::Fill, {200, 150}};
    tovincli::ReadSettings settings;
    settings.shrink = &target;
    tovincli::Picture picture;
    std::string reason;
    ASSERT_TRUE(tovincli::ReadPicture(path.string(), settings, picture, reason)) << reason;
    ASSERT_EQ(FreeImage_GetWidth(picture.pixels.get()), 400u);
    ASSERT_EQ(FreeImage_GetHeight(picture.pixels.get()), 300u);
    // FreeImage's box filter at a factor of 6 averages the same pixels,
    // rounded in its own fixed point.
    FIBITMAP* expected = FreeImage_Rescale(source, 400, 300, FILTER_BOX);
    EXPECT_LE(LargestDifference(expected, picture.pixels.get()), 1);
    FreeImage_Unload(expected);

    // For a 700 x 525 base no whole box fits (halves are 1200 x 900, under
    // twice 700 x 525), and the whole picture is 2.9 times that: averaged by
    // area to 1400 x 1050, row by row.
    const tovincli::ShrinkTarget between{tovin::FitMode::Fill, {700, 525}};
    settings.shrink = &between;
    ASSERT_TRUE(tovincli::ReadPicture(path.string(), settings, picture, reason)) << reason;
    ASSERT_EQ(FreeImage_GetWidth(picture.pixels.get()), 1400u);
    ASSERT_EQ(FreeImage_GetHeight(picture.pixels.get()), 1050u);
    // The smooth blue and green channels are FreeImage's box filter's within
    // rounding; the red one has sharp steps where the two filters' footprints differ.
    expected = FreeImage_Rescale(source, 1400, 1050, FILTER_BOX);
    for (const unsigned channel : {FI_RGBA_BLUE, FI_RGBA_GREEN})
        EXPECT_LE(LargestChannelDifference(expected, picture.pixels.get(), channel), 1) << channel;
    FreeImage_Unload(expected);
    FreeImage_Unload(source);
    settings.shrink = &target;

    const std::string bytes = ReadBytes(path);
    const fs::path cut = temp / "cut.png";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_FALSE(tovincli::ReadPicture(cut.string(), settings, picture, reason));
    EXPECT_NE(reason.find("truncated or corrupt"), std::string::npos) << reason;
    settings.failOn = tovincli::FailOn::None;
    ASSERT_TRUE(tovincli::ReadPicture(cut.string(), settings, picture, reason)) << reason;
    EXPECT_EQ(FreeImage_GetWidth(picture.pixels.get()), 2400u) << "salvaged whole by FreeImage's path";
}

}  // namespace
}  // namespace tovintest

#endif  // TOVIN_CLI_FILE
