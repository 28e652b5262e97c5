// Shrink-on-load row by row: the box and area shrinks themselves, and the PNG
// decoder that feeds them, read against FreeImage's whole decode.

#include <fcntl.h>
#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
#include "rescale_windows.h"

namespace tovintest {
namespace {

using tovincli::BoxShrinker;
using tovincli::BoxShrunkSide;
using tovincli::DecodedPixels;
using tovincli::RowDecodeOutcome;

// Each box of the shrunk picture is the rounded mean of the pixels under it,
// the boxes at the right and bottom edges only of those they have, and the
// first row given is the top (FreeImage's last scan line); 16-bit samples
// too, up to the largest box, whose sums pass 32 bits.
TEST(BoxShrink, EachPixelIsTheRoundedMeanOfItsBox) {
    const struct {
        unsigned width, height, channels, factor, bytes;
    } cases[] = {
        {7, 5, 3, 1, 1},  {7, 5, 3, 2, 1},  {7, 5, 3, 3, 1}, {7, 5, 4, 7, 1}, {7, 5, 1, 8, 1},
        {12, 9, 3, 3, 1}, {1, 9, 4, 4, 1},  {12, 9, 3, 3, 2}, {7, 5, 4, 2, 2},
        {4096, 4096, 1, tovincli::kLargestBox, 2},
    };
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                     std::to_string(c.channels) + " in boxes of " + std::to_string(c.factor) +
                     ", bytes " + std::to_string(c.bytes));
        const unsigned top = c.bytes == 1 ? 255 : 65535;
        const size_t rowSamples = size_t{c.width} * c.channels;
        std::vector<uint16_t> picture(rowSamples * c.height);
        for (uint16_t& sample : picture) sample = static_cast<uint16_t>(top - random() % 64);
        std::vector<uint8_t> bytes(picture.size() * c.bytes);
        for (size_t i = 0; i < picture.size(); ++i) {
            if (c.bytes == 1) bytes[i] = static_cast<uint8_t>(picture[i]);
            else std::memcpy(&bytes[2 * i], &picture[i], 2);
        }
        const unsigned outWidth = BoxShrunkSide(c.width, c.factor);
        const unsigned outHeight = BoxShrunkSide(c.height, c.factor);
        FIBITMAP* shrunk = c.bytes == 1 ? FreeImage_Allocate(outWidth, outHeight, 8 * c.channels)
                                        : FreeImage_AllocateT(FIT_UINT16, outWidth * c.channels, outHeight);
        BoxShrinker shrinker(shrunk, c.width, c.height, c.channels, c.factor, c.bytes);
        for (unsigned y = 0; y < c.height; ++y) shrinker.AddRow(&bytes[y * rowSamples * c.bytes]);
        for (unsigned by = 0; by < outHeight; ++by) {
            const BYTE* line = FreeImage_GetScanLine(shrunk, outHeight - 1 - by);
            for (unsigned bx = 0; bx < outWidth; ++bx)
                for (unsigned channel = 0; channel < c.channels; ++channel) {
                    uint64_t sum = 0, count = 0;
                    for (unsigned y = by * c.factor; y < std::min(c.height, (by + 1) * c.factor); ++y)
                        for (unsigned x = bx * c.factor; x < std::min(c.width, (bx + 1) * c.factor); ++x) {
                            sum += picture[y * rowSamples + size_t{x} * c.channels + channel];
                            ++count;
                        }
                    const size_t at = size_t{bx} * c.channels + channel;
                    uint16_t value = line[at];
                    if (c.bytes == 2) std::memcpy(&value, line + 2 * at, 2);
                    ASSERT_EQ(value, (sum + count / 2) / count)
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

// The reduce in double: down, then across (the row between rounded and clamped), each side through the windows of
// FreeImage's Lanczos 3 for that ratio (a side kept: as it is).
std::vector<double> ReducedInDouble(const std::vector<double>& picture, unsigned width,
                                    unsigned height, unsigned channels, unsigned outWidth,
                                    unsigned outHeight, double top) {
    const auto windows = [](unsigned from, unsigned to) {
        if (from == to) {
            std::vector<tovinrescale::ExactWindow> same(to);
            for (unsigned u = 0; u < to; ++u) same[u] = {int(u), int(u) + 1, {1.0}};
            return same;
        }
        return tovinrescale::ExactWindows(tovinrescale::Filter::Lanczos3, to, from);
    };
    const auto down = windows(height, outHeight), across = windows(width, outWidth);
    std::vector<double> middle(size_t{width} * outHeight * channels, 0.0);
    for (unsigned v = 0; v < outHeight; ++v)
        for (int y = down[v].left; y < down[v].right; ++y)
            for (size_t i = 0; i < size_t{width} * channels; ++i)
                middle[v * width * channels + i] +=
                    down[v].weights[y - down[v].left] * picture[y * width * channels + i];
    // The row between the passes holds samples, as the shrink's does.
    for (double& sample : middle) sample = std::clamp(std::round(sample), 0.0, top);
    std::vector<double> result(size_t{outWidth} * outHeight * channels, 0.0);
    for (unsigned v = 0; v < outHeight; ++v)
        for (unsigned u = 0; u < outWidth; ++u)
            for (int x = across[u].left; x < across[u].right; ++x)
                for (unsigned c = 0; c < channels; ++c)
                    result[(v * outWidth + u) * channels + c] +=
                        across[u].weights[x - across[u].left] *
                        middle[(v * width + x) * channels + c];
    return result;
}

// The shrunk picture, as rows of samples from the top (8 or 16 bits).
template <typename Sample>
std::vector<double> AreaShrunk(const std::vector<Sample>& picture, unsigned width, unsigned height,
                               unsigned channels, unsigned outWidth, unsigned outHeight) {
    FIBITMAP* shrunk = sizeof(Sample) == 1
                           ? FreeImage_Allocate(outWidth, outHeight, 8 * channels)
                           : FreeImage_AllocateT(channels == 4 ? FIT_RGBA16 : FIT_RGB16, outWidth,
                                                 outHeight);
    {
        tovincli::AreaShrinker shrinker(shrunk, width, height, channels, sizeof(Sample));
        for (unsigned y = 0; y < height; ++y)
            shrinker.AddRow(reinterpret_cast<const uint8_t*>(picture.data() + size_t{y} * width * channels));
    }
    std::vector<double> samples;
    for (unsigned y = 0; y < outHeight; ++y) {
        const auto* line = reinterpret_cast<const Sample*>(FreeImage_GetScanLine(shrunk, outHeight - 1 - y));
        samples.insert(samples.end(), line, line + size_t{outWidth} * channels);
    }
    FreeImage_Unload(shrunk);
    return samples;
}

// Each pixel is the Lanczos 3 reduce of the picture, within the rounding of the
// fixed point and of the row between the two passes: factors between whole
// ones, whole ones, one side not shrunk, every channel count, 16-bit samples,
// and the first row given is the top.
TEST(AreaShrink, EachPixelIsTheLanczosReduceOfThePicture) {
    const struct {
        unsigned width, height, channels, outWidth, outHeight, bytes;
    } cases[] = {
        {9, 6, 3, 3, 2, 1},      {10, 7, 3, 4, 3, 1},    {7, 5, 4, 7, 2, 1},
        {97, 61, 1, 40, 27, 1},  {64, 48, 2, 27, 20, 1}, {50, 50, 3, 4, 4, 1},
        {13, 200, 3, 5, 23, 1},  {4842, 9, 3, 3600, 5, 1}, {97, 61, 3, 40, 27, 2},
        {33, 40, 4, 20, 40, 2},
    };
    std::mt19937 random(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                     std::to_string(c.channels) + " to " + std::to_string(c.outWidth) + "x" +
                     std::to_string(c.outHeight) + ", bytes " + std::to_string(c.bytes));
        const size_t count = size_t{c.width} * c.height * c.channels;
        std::vector<double> picture(count);
        const unsigned top = c.bytes == 1 ? 255 : 65535;
        for (double& sample : picture) sample = random() % (top + 1);
        std::vector<double> shrunk;
        if (c.bytes == 1)
            shrunk = AreaShrunk(std::vector<uint8_t>(picture.begin(), picture.end()), c.width,
                                c.height, c.channels, c.outWidth, c.outHeight);
        else
            shrunk = AreaShrunk(std::vector<uint16_t>(picture.begin(), picture.end()), c.width,
                                c.height, c.channels, c.outWidth, c.outHeight);
        const std::vector<double> expected =
            ReducedInDouble(picture, c.width, c.height, c.channels, c.outWidth, c.outHeight, top);
        // Rounded between the passes, and the weights in 14 bits: within one
        // level and a half, plus the overshoot the negative lobes give, clamped.
        const double tolerance = 1.5 * top / 255;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(shrunk[i], std::clamp(expected[i], 0.0, double(top)), tolerance) << "sample " << i;
    }
}

// What the filter is for: 1-pixel stripes, across or down, reduced by a ratio
// that is not a whole number (where an area average makes a beat of a few
// pixels the module's rescale keeps) come out flat grey; a flat picture stays
// exactly flat.
TEST(AreaShrink, FinePatternsComeOutFlat) {
    for (const auto& [from, to] : {std::pair{1000u, 600u}, {1000u, 700u}, {1000u, 520u},
                                   {999u, 400u}, {3000u, 1000u}}) {
        for (const bool across : {true, false}) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to) +
                         (across ? " across" : " down"));
            const unsigned width = across ? from : 8, height = across ? 8 : from;
            std::vector<uint8_t> stripes(size_t{width} * height);
            for (unsigned y = 0; y < height; ++y)
                for (unsigned x = 0; x < width; ++x)
                    stripes[size_t{y} * width + x] = ((across ? x : y) % 2) ? 255 : 0;
            const unsigned outWidth = across ? to : 8, outHeight = across ? 8 : to;
            const std::vector<double> shrunk = AreaShrunk(stripes, width, height, 1, outWidth, outHeight);
            // Away from the edges, where the windows are cut short.
            double sum = 0, squares = 0, count = 0;
            for (unsigned y = 0; y < outHeight; ++y)
                for (unsigned x = 0; x < outWidth; ++x) {
                    const unsigned along = across ? x : y;
                    if (along < 4 || along + 4 >= to) continue;
                    const double value = shrunk[size_t{y} * outWidth + x];
                    sum += value;
                    squares += value * value;
                    ++count;
                }
            const double mean = sum / count;
            EXPECT_NEAR(mean, 127.5, 1.0);
            EXPECT_LT(std::sqrt(squares / count - mean * mean), 2.0) << "standard deviation";
        }
    }
    for (const uint8_t level : {0, 1, 128, 254, 255}) {
        SCOPED_TRACE(int{level});
        const std::vector<uint8_t> flat(size_t{997} * 13 * 3, level);
        for (const double sample : AreaShrunk(flat, 997, 13, 3, 331, 4)) ASSERT_EQ(sample, level);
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
        if (kind == "rgb16") {  // kept at 16 bits, every sample as FreeImage reads it
            ASSERT_EQ(FreeImage_GetImageType(decoded.pixels.get()), FIT_RGB16);
            for (unsigned y = 0; y < FreeImage_GetHeight(expected); ++y)
                ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(expected, y),
                                      FreeImage_GetScanLine(decoded.pixels.get(), y),
                                      size_t{FreeImage_GetWidth(expected)} * 6),
                          0)
                    << "row " << y;
            FreeImage_Unload(expected);
            continue;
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
