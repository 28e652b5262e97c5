// Reading pictures as people have them, through tovin's picture library:
// colour profiles, metadata kept in results, orientation for every format,
// HEIC and AVIF, damaged files, floating-point pictures.
#ifdef TOVIN_PICTURES_LIBRARY

#include <fcntl.h>
#include <FreeImage.h>
#include <sys/wait.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <libheif/heif.h>
// jpeglib.h needs size_t and FILE first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <png.h>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "colour.h"
#include "descriptor.h"
#include "png_data_size.h"
#include "encode_result.h"
#include "heif_reader.h"
#include "library_messages.h"
#include "metadata.h"
#include "orientation.h"
#include "pictures.h"
#include "reduction.h"
#include "result_metadata.h"
#include "heif_fixtures.h"
#include "test_support.h"

namespace tovintest {
namespace {

using tovincli::Bitmap;

class PicturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tovincli::CatchLibraryMessages();
        tovincli::InitialiseMetadata();
    }
    TempDir dir;
};

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A sample photo at a small size, 24-bit sRGB.
Bitmap SmallPhoto(const char* name = "chelsea.png", unsigned width = 160) {
    Bitmap photo(FreeImage_Load(FIF_PNG, (PhotosDir() / name).c_str(), 0));
    Bitmap rgb(FreeImage_ConvertTo24Bits(photo.get()));
    const unsigned height = FreeImage_GetHeight(rgb.get()) * width / FreeImage_GetWidth(rgb.get());
    return Bitmap(FreeImage_Rescale(rgb.get(), width, height, FILTER_BILINEAR));
}

// A picture whose every turn and mirror differs: four coloured quarters, a
// gradient across them.
Bitmap Asymmetric(unsigned width = 48, unsigned height = 32) {
    Bitmap picture(FreeImage_Allocate(width, height, 24));
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const uint8_t shade = static_cast<uint8_t>(x * 2 + y);
            const Pixel pixel = !right && !bottom ? Pixel{shade, 40, 230, 255}
                                : right && !bottom ? Pixel{40, 220, shade, 255}
                                : !right           ? Pixel{230, shade, 30, 255}
                                                   : Pixel{200, 200, 200, 255};
            SetPixel(picture.get(), static_cast<int>(x), static_cast<int>(y), pixel);
        }
    return picture;
}

// Mean absolute difference per channel of two 24- or 32-bit pictures of one size.
double MeanDifference(FIBITMAP* a, FIBITMAP* b) {
    Bitmap a24(FreeImage_ConvertTo24Bits(a)), b24(FreeImage_ConvertTo24Bits(b));
    EXPECT_EQ(FreeImage_GetWidth(a), FreeImage_GetWidth(b));
    EXPECT_EQ(FreeImage_GetHeight(a), FreeImage_GetHeight(b));
    if (FreeImage_GetWidth(a) != FreeImage_GetWidth(b) ||
        FreeImage_GetHeight(a) != FreeImage_GetHeight(b))
        return 1e9;
    double sum = 0;
    const unsigned width = FreeImage_GetWidth(a), height = FreeImage_GetHeight(a);
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* p = FreeImage_GetScanLine(a24.get(), y);
        const BYTE* q = FreeImage_GetScanLine(b24.get(), y);
        for (unsigned i = 0; i < width * 3; ++i) sum += std::abs(int{p[i]} - int{q[i]});
    }
    return sum / (double(width) * height * 3);
}

// Mean HSV saturation of a 24-bit picture.
double MeanSaturation(FIBITMAP* picture) {
    Bitmap rgb(FreeImage_ConvertTo24Bits(picture));
    double sum = 0;
    const unsigned width = FreeImage_GetWidth(rgb.get()), height = FreeImage_GetHeight(rgb.get());
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* line = FreeImage_GetScanLine(rgb.get(), y);
        for (unsigned x = 0; x < width; ++x, line += 3) {
            const int high = std::max({line[0], line[1], line[2]});
            const int low = std::min({line[0], line[1], line[2]});
            sum += high ? double(high - low) / high : 0;
        }
    }
    return sum / (double(width) * height);
}

struct Profile {
    explicit Profile(cmsHPROFILE handle) : owned(handle, [](void* p) { if (p) cmsCloseProfile(p); }) {}
    cmsHPROFILE get() const { return owned.get(); }
    std::shared_ptr<void> owned;
};

std::vector<uint8_t> ProfileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

Profile RgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return profile;
}

Profile AdobeRgb() {
    return RgbProfile({0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}},
                      2.19921875);
}

Profile ProPhoto() {
    return RgbProfile({0.3457, 0.3585, 1.0},
                      {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}}, 1.8);
}

// The sRGB picture's pixels converted into the profile's colours.
Bitmap ConvertedFromSrgb(FIBITMAP* srgbPicture, cmsHPROFILE target, cmsUInt32Number outFormat,
                         unsigned outBpp) {
    Profile srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM transform = cmsCreateTransform(srgb.get(), TYPE_BGR_8, target, outFormat,
                                                 INTENT_PERCEPTUAL, 0);
    const unsigned width = FreeImage_GetWidth(srgbPicture), height = FreeImage_GetHeight(srgbPicture);
    Bitmap converted(FreeImage_Allocate(width, height, outBpp));
    for (unsigned y = 0; y < height; ++y)
        cmsDoTransform(transform, FreeImage_GetScanLine(srgbPicture, y),
                       FreeImage_GetScanLine(converted.get(), y), width);
    cmsDeleteTransform(transform);
    return converted;
}

void SaveWithProfile(FIBITMAP* picture, const std::vector<uint8_t>& profile, FREE_IMAGE_FORMAT format,
                     const fs::path& path, int flags = 0) {
    Bitmap copy(FreeImage_Clone(picture));
    FreeImage_CreateICCProfile(copy.get(), const_cast<uint8_t*>(profile.data()),
                               static_cast<long>(profile.size()));
    ASSERT_TRUE(FreeImage_Save(format, copy.get(), path.c_str(), flags));
}

tovincli::Picture Read(const fs::path& path, tovincli::FailOn failOn = tovincli::FailOn::Truncated) {
    tovincli::Picture picture;
    std::string reason;
    tovincli::ReadSettings settings;
    settings.failOn = failOn;
    EXPECT_TRUE(tovincli::ReadPicture(path.string(), settings, picture, reason))
        << path << ": " << reason;
    return picture;
}

// --- colour ---------------------------------------------------------------

TEST_F(PicturesTest, WideGamutPicturesWithTheirProfileReadAsTheirSrgbOriginal) {
    const Bitmap original = SmallPhoto();
    SaveImage(original.get(), dir / "srgb.png");
    const Bitmap srgbRead = Read(dir / "srgb.png").pixels;
    struct Case {
        const char* name;
        Profile profile;
        FREE_IMAGE_FORMAT format;
        int flags;
    };
    Case cases[] = {{"adobe.png", AdobeRgb(), FIF_PNG, 0},
                    {"prophoto.png", ProPhoto(), FIF_PNG, 0},
                    {"prophoto.tif", ProPhoto(), FIF_TIFF, TIFF_NONE},
                    {"adobe.webp", AdobeRgb(), FIF_WEBP, WEBP_LOSSLESS},
                    {"adobe.jpg", AdobeRgb(), FIF_JPEG, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap wide = ConvertedFromSrgb(original.get(), c.profile.get(), TYPE_BGR_8, 24);
        SaveWithProfile(wide.get(), ProfileBytes(c.profile.get()), c.format, dir / c.name, c.flags);
        const tovincli::Picture read = Read(dir / c.name);
        ASSERT_TRUE(read.pixels);
        // JPEG's own loss comes on top of the conversions'.
        EXPECT_LT(MeanDifference(srgbRead.get(), read.pixels.get()), c.format == FIF_JPEG ? 2.0 : 1.0);
        // The same pixels taken as sRGB would be far off (the profile matters).
        EXPECT_GT(MeanDifference(srgbRead.get(), wide.get()), 3.0);
    }
    // HEIC carries its profile in the container.
    const Profile adobe = AdobeRgb();
    const Bitmap wide = ConvertedFromSrgb(original.get(), adobe.get(), TYPE_BGR_8, 24);
    WriteHeif(wide.get(), heif_compression_HEVC, 1, dir / "adobe.heic", ProfileBytes(adobe.get()));
    const tovincli::Picture heic = Read(dir / "adobe.heic");
    ASSERT_TRUE(heic.pixels);
    EXPECT_LT(MeanDifference(srgbRead.get(), heic.pixels.get()), 3.0);
    EXPECT_GT(MeanDifference(heic.pixels.get(), wide.get()), 3.0);
    // AVIF with Display P3 primaries given by number, as phones write it.
    tovincli::ColourDescription p3{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};
    const std::vector<uint8_t> p3Bytes = tovincli::ProfileFor(p3);
    const Profile p3Profile(cmsOpenProfileFromMem(p3Bytes.data(), static_cast<cmsUInt32Number>(p3Bytes.size())));
    const Bitmap p3Pixels = ConvertedFromSrgb(original.get(), p3Profile.get(), TYPE_BGR_8, 24);
    WriteHeif(p3Pixels.get(), heif_compression_AV1, 1, dir / "p3.avif", {},
              heif_color_primaries_SMPTE_EG_432_1);
    const tovincli::Picture avif = Read(dir / "p3.avif");
    ASSERT_TRUE(avif.pixels);
    EXPECT_LT(MeanDifference(srgbRead.get(), avif.pixels.get()), 3.0);
    EXPECT_GT(MeanDifference(avif.pixels.get(), p3Pixels.get()), 2.0);
}

// A CMYK JPEG as printers' programs write it: Adobe's inverted CMYK, with or
// without its profile.
void WriteCmykJpeg(FIBITMAP* cmyk, const std::vector<uint8_t>& profile, const fs::path& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = FreeImage_GetWidth(cmyk);
    info.image_height = FreeImage_GetHeight(cmyk);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 98, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (!profile.empty())
        jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
    std::vector<JSAMPLE> row(info.image_width * 4);
    for (unsigned y = 0; y < info.image_height; ++y) {
        const BYTE* line = FreeImage_GetScanLine(cmyk, info.image_height - 1 - y);
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<JSAMPLE>(255 - line[i]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

TEST_F(PicturesTest, TheBundledAdobeRgbRocketHasItsColourManagedSaturation) {
    // Mean saturation of rocket.jpg converted to sRGB by libvips' icc_transform
    // (0.6358) and by ImageMagick's -profile (0.6391); its pixels taken as sRGB
    // have 0.478.
    const tovincli::Picture read = Read(PhotosDir() / "rocket.jpg");
    ASSERT_TRUE(read.pixels);
    EXPECT_NEAR(MeanSaturation(read.pixels.get()), 0.636, 0.02);
}

TEST_F(PicturesTest, CmykPicturesReadThroughTheirProfileOrTheDefaultCmykProfile) {
    const Bitmap original = SmallPhoto("chelsea.png");
    SaveImage(original.get(), dir / "srgb.png");
    const Bitmap srgbRead = Read(dir / "srgb.png").pixels;
    const std::vector<uint8_t> defaultCmyk = ReadBytes(tovincli::kDefaultCmykProfilePath);
    ASSERT_FALSE(defaultCmyk.empty()) << "libgs-common is not installed";
    const std::vector<uint8_t> psCmyk = ReadBytes("/usr/share/color/icc/ghostscript/ps_cmyk.icc");
    ASSERT_FALSE(psCmyk.empty());

    struct Case {
        const char* name;
        const std::vector<uint8_t>& madeWith;
        bool embedded;
    };
    const Case cases[] = {{"tagged.jpg", psCmyk, true},
                          {"untagged.jpg", defaultCmyk, false},
                          {"tagged.tif", psCmyk, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile(cmsOpenProfileFromMem(c.madeWith.data(), static_cast<cmsUInt32Number>(c.madeWith.size())));
        const Bitmap cmyk = ConvertedFromSrgb(original.get(), profile.get(), TYPE_CMYK_8, 32);
        if (fs::path(c.name).extension() == ".tif")
            SaveWithProfile(cmyk.get(), c.madeWith, FIF_TIFF, dir / c.name, TIFF_CMYK | TIFF_LZW);
        else
            WriteCmykJpeg(cmyk.get(), c.embedded ? c.madeWith : std::vector<uint8_t>{}, dir / c.name);
        const tovincli::Picture read = Read(dir / c.name);
        ASSERT_TRUE(read.pixels);
        EXPECT_EQ(FreeImage_GetColorType(read.pixels.get()), FIC_RGB);
        // CMYK's smaller gamut, the perceptual intent and the JPEG's loss:
        // close, not equal.
        EXPECT_LT(MeanDifference(srgbRead.get(), read.pixels.get()), 5.0);
        if (fs::path(c.name).extension() != ".jpg") continue;

        // Shrink-on-load leaves CMYK JPEGs to FreeImage, whose Adobe CMYK the
        // conversion expects: halved (3/8 would do, FreeImage offers 1/2), in
        // the same colours as the whole picture.
        const unsigned width = FreeImage_GetWidth(read.pixels.get());
        const unsigned height = FreeImage_GetHeight(read.pixels.get());
        const tovincli::ShrinkTarget target{tovin::FitMode::Fill, {width / 6, height / 6}};
        ASSERT_EQ(tovincli::ChooseReduction(target, {width, height}).eighths, 3u);
        tovincli::ReadSettings settings;
        settings.shrink = &target;
        tovincli::Picture reduced;
        std::string reason;
        ASSERT_TRUE(tovincli::ReadPicture((dir / c.name).string(), settings, reduced, reason)) << reason;
        EXPECT_EQ(FreeImage_GetWidth(reduced.pixels.get()), (width + 1) / 2);
        EXPECT_EQ(FreeImage_GetHeight(reduced.pixels.get()), (height + 1) / 2);
        const Bitmap wholeScaled(FreeImage_Rescale(read.pixels.get(), FreeImage_GetWidth(reduced.pixels.get()),
                                                   FreeImage_GetHeight(reduced.pixels.get()), FILTER_BOX));
        EXPECT_LT(MeanDifference(wholeScaled.get(), reduced.pixels.get()), 3.0);
    }
}

TEST_F(PicturesTest, GreyscalePicturesGoThroughTheirGreyProfile) {
    // A grey profile with gamma 1.0: mid-grey 128 is far lighter in sRGB.
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    Profile grey(cmsCreateGrayProfile(cmsD50_xyY(), linear));
    cmsFreeToneCurve(linear);
    Bitmap picture(FreeImage_Allocate(8, 8, 8));
    RGBQUAD* palette = FreeImage_GetPalette(picture.get());
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    for (unsigned y = 0; y < 8; ++y) std::fill_n(FreeImage_GetScanLine(picture.get(), y), 8, 128);
    SaveWithProfile(picture.get(), ProfileBytes(grey.get()), FIF_PNG, dir / "grey.png");
    const tovincli::Picture read = Read(dir / "grey.png");
    RGBQUAD colour;
    ASSERT_TRUE(FreeImage_GetPixelColor(read.pixels.get(), 3, 3, &colour) ||
                FreeImage_GetPixelIndex(read.pixels.get(), 3, 3, &colour.rgbRed));
    const RGBQUAD seen = FreeImage_GetBPP(read.pixels.get()) <= 8
                             ? FreeImage_GetPalette(read.pixels.get())[colour.rgbRed]
                             : colour;
    EXPECT_NEAR(seen.rgbGreen, 188, 3);  // linear 0.5 is sRGB 188
}

// --- colour precision ------------------------------------------------------

// A grey ramp of 16-bit samples, one level per column: RGB16, or RGBA16 with
// alpha falling along the row.
Bitmap SixteenBitRamp(FREE_IMAGE_TYPE type, unsigned start, unsigned levels, unsigned step) {
    Bitmap ramp(FreeImage_AllocateT(type, levels, 2));
    const unsigned channels = type == FIT_RGBA16 ? 4 : 3;
    for (unsigned y = 0; y < 2; ++y) {
        auto* samples = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(ramp.get(), y));
        for (unsigned x = 0; x < levels; ++x) {
            for (unsigned c = 0; c < 3; ++c) samples[x * channels + c] = static_cast<uint16_t>(start + x * step);
            if (channels == 4) samples[x * channels + 3] = static_cast<uint16_t>(65535 - x * 500);
        }
    }
    return ramp;
}

// How many distinct green levels the top row holds.
size_t DistinctGreenLevels(FIBITMAP* picture) {
    std::set<int> levels;
    const unsigned bytes = FreeImage_GetBPP(picture) / 8;
    const BYTE* row = FreeImage_GetScanLine(picture, FreeImage_GetHeight(picture) - 1);
    for (unsigned x = 0; x < FreeImage_GetWidth(picture); ++x)
        levels.insert(row[x * bytes + FI_RGBA_GREEN]);
    return levels.size();
}

TEST_F(PicturesTest, SixteenBitPicturesAreConvertedBeforeTheirLevelsAreCut) {
    // A dark ProPhoto gradient of 65 levels, less than one 8-bit level apart,
    // which sRGB spreads further apart: converted after being cut to 8 bits
    // it kept 46, in steps of 2.
    const Profile prophoto = ProPhoto();
    for (const FREE_IMAGE_TYPE type : {FIT_RGB16, FIT_RGBA16}) {
        SCOPED_TRACE(type == FIT_RGB16 ? "RGB16" : "RGBA16");
        const Bitmap ramp = SixteenBitRamp(type, 1500, 65, 180);
        SaveWithProfile(ramp.get(), ProfileBytes(prophoto.get()), FIF_PNG, dir / "ramp.png");
        const tovincli::Picture read = Read(dir / "ramp.png");
        ASSERT_TRUE(read.pixels);
        EXPECT_GE(DistinctGreenLevels(read.pixels.get()), 60u);
        EXPECT_TRUE(read.metadata.convertedToSrgb);
        if (type == FIT_RGBA16) {  // alpha is kept, cut to 8 bits
            const BYTE* top = FreeImage_GetScanLine(read.pixels.get(), 1);
            EXPECT_EQ(top[10 * 4 + FI_RGBA_ALPHA], (65535 - 10 * 500) >> 8);
        }
    }
}

// A 10-bit HEIC of the dark ProPhoto gradient (65 levels, three 10-bit
// levels apart: less than one 8-bit level) reaches the colour conversion at
// 16 bits, read whole and shrunk, with alpha and without: the levels sRGB
// spreads apart stay apart. Decoded at 8 bits it kept 49, in steps of 2.
TEST_F(PicturesTest, TenBitHeicKeepsItsLevelsThroughTheColourConversion) {
    constexpr unsigned kLevels = 65, kBand = 16, kHeight = 32;
    constexpr unsigned kWidth = kLevels * kBand;
    const auto alphaOf = [](unsigned band) { return 1023 - 12 * band; };
    const Profile prophoto = ProPhoto();
    for (const unsigned channels : {3u, 4u}) {
        std::vector<uint16_t> samples(size_t{kWidth} * kHeight * channels);
        for (unsigned y = 0; y < kHeight; ++y)
            for (unsigned x = 0; x < kWidth; ++x) {
                uint16_t* pixel = &samples[(size_t{y} * kWidth + x) * channels];
                for (unsigned c = 0; c < 3; ++c) pixel[c] = static_cast<uint16_t>(24 + 3 * (x / kBand));
                if (channels == 4) pixel[3] = static_cast<uint16_t>(alphaOf(x / kBand));
            }
        WriteDeepHeic(samples, kWidth, kHeight, channels, 10, dir / "ramp.heic", ProfileBytes(prophoto.get()));
        for (const tovin::Size base : {tovin::Size{0, 0}, tovin::Size{260, 8}}) {  // whole; boxes of 2
            SCOPED_TRACE(std::string(channels == 4 ? "with alpha, " : "") + (base.width ? "shrunk" : "whole"));
            const tovincli::ShrinkTarget target{tovin::FitMode::Fill, base};
            tovincli::ReadSettings settings;
            if (base.width) settings.shrink = &target;
            tovincli::Picture read;
            std::string reason;
            ASSERT_TRUE(tovincli::ReadPicture((dir / "ramp.heic").string(), settings, read, reason)) << reason;
            const unsigned width = FreeImage_GetWidth(read.pixels.get());
            EXPECT_EQ(width, base.width ? kWidth / 2 : kWidth);
            EXPECT_TRUE(read.metadata.convertedToSrgb);
            ASSERT_EQ(FreeImage_GetBPP(read.pixels.get()), channels * 8);
            std::set<int> kept;
            for (unsigned band = 0; band < kLevels; ++band) {
                const Pixel pixel = GetPixel(read.pixels.get(), int((band * kBand + kBand / 2) * width / kWidth), 1);
                kept.insert(pixel.g);
                if (channels == 4) {  // alpha is kept, cut to 8 bits
                    EXPECT_NEAR(pixel.a, alphaOf(band) * 255.0 / 1023, 1.5) << "band " << band;
                }
            }
            EXPECT_GE(kept.size(), 60u);
        }
    }
}

// Samples of 9 to 16 bits widen to 16 with their ends kept and the steps even.
TEST(HeifSamples, WidenToSixteenBits) {
    const struct {
        uint16_t sample;
        int bits;
        uint16_t widened;
    } cases[] = {{0, 10, 0},     {1023, 10, 65535}, {512, 10, 32800}, {1, 10, 64},
                 {4095, 12, 65535}, {1, 12, 16},    {65535, 16, 65535}, {300, 9, 38475}};
    for (const auto& c : cases)
        EXPECT_EQ(tovincli::WidenSample(c.sample, c.bits), c.widened) << c.sample << " of " << c.bits;
}

// The same ramp in bands 48 pixels wide, as a large 16-bit PNG the row
// decoder shrinks while it decodes (by area for one base, in boxes for
// another): the shrunk samples reach the colour conversion at 16 bits, and the
// bands keep the levels the whole decode keeps. Cut to 8 bits first, they kept
// 46 in steps of 2.
TEST_F(PicturesTest, SixteenBitPngsKeepTheirLevelsWhenShrunkWhileDecoded) {
    const Profile prophoto = ProPhoto();
    constexpr unsigned kLevels = 65, kBand = 48, kHeight = 64;
    for (const FREE_IMAGE_TYPE type : {FIT_RGB16, FIT_RGBA16}) {
        const Bitmap levels = SixteenBitRamp(type, 1500, kLevels, 180);
        Bitmap bands(FreeImage_Rescale(levels.get(), kLevels * kBand, kHeight, FILTER_BOX));
        SaveWithProfile(bands.get(), ProfileBytes(prophoto.get()), FIF_PNG, dir / "bands.png");
        const tovincli::Picture whole = Read(dir / "bands.png");
        ASSERT_TRUE(whole.pixels);
        // Twice 390 x 8 is 780 x 16: by area, 4:1; twice 520 x 10 fits boxes of 3.
        for (const tovin::Size base : {tovin::Size{390, 8}, tovin::Size{520, 10}}) {
            SCOPED_TRACE(std::string(type == FIT_RGB16 ? "RGB16" : "RGBA16") + " into " +
                         std::to_string(base.width));
            const tovincli::ShrinkTarget target{tovin::FitMode::Fill, base};
            tovincli::ReadSettings settings;
            settings.shrink = &target;
            tovincli::Picture shrunk;
            std::string reason;
            ASSERT_TRUE(tovincli::ReadPicture((dir / "bands.png").string(), settings, shrunk, reason)) << reason;
            const unsigned width = FreeImage_GetWidth(shrunk.pixels.get());
            ASSERT_LT(width, kLevels * kBand) << "not shrunk";
            EXPECT_TRUE(shrunk.metadata.convertedToSrgb);
            // Each band's middle, in both.
            std::set<int> kept, keptWhole;
            for (unsigned band = 0; band < kLevels; ++band) {
                const unsigned middle = band * kBand + kBand / 2;
                const int level = GetPixel(shrunk.pixels.get(), int(middle * width / (kLevels * kBand)), 1).g;
                const int wholeLevel = GetPixel(whole.pixels.get(), int(middle), 1).g;
                EXPECT_NEAR(level, wholeLevel, 1) << "band " << band;
                kept.insert(level);
                keptWhole.insert(wholeLevel);
            }
            EXPECT_GE(kept.size() + 2, keptWhole.size());
            EXPECT_GE(keptWhole.size(), 60u);
        }
    }
}

TEST_F(PicturesTest, EightBitPicturesAreConvertedAtEightBitsByteForByte) {
    // The same transform LittleCMS makes for 8-bit rows: nothing of the
    // 16-bit path reaches them.
    const Bitmap original = SmallPhoto();
    const Profile prophoto = ProPhoto();
    const Bitmap wide = ConvertedFromSrgb(original.get(), prophoto.get(), TYPE_BGR_8, 24);
    SaveWithProfile(wide.get(), ProfileBytes(prophoto.get()), FIF_PNG, dir / "wide.png");
    const tovincli::Picture read = Read(dir / "wide.png");
    ASSERT_TRUE(read.pixels);
    const std::vector<uint8_t> saved = ProfileBytes(prophoto.get());  // as the file holds it
    const Profile embedded(cmsOpenProfileFromMem(saved.data(), static_cast<cmsUInt32Number>(saved.size())));
    Profile srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM transform = cmsCreateTransform(embedded.get(), TYPE_BGR_8, srgb.get(), TYPE_BGR_8,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
    Bitmap expected(FreeImage_Clone(wide.get()));
    for (unsigned y = 0; y < FreeImage_GetHeight(wide.get()); ++y)
        cmsDoTransform(transform, FreeImage_GetScanLine(wide.get(), y),
                       FreeImage_GetScanLine(expected.get(), y), FreeImage_GetWidth(wide.get()));
    cmsDeleteTransform(transform);
    EXPECT_TRUE(SameImage(expected.get(), read.pixels.get()));
}

// A grey-with-alpha PNG (libpng; FreeImage writes none) with a profile.
void WriteGreyAlphaPng(const fs::path& path, const std::vector<uint8_t>& levels,
                       const std::vector<uint8_t>& alphas, const std::vector<uint8_t>& profile) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(levels.size()), 1, 8,
                 PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "grey", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                 static_cast<png_uint_32>(profile.size()));
    png_write_info(png, info);
    std::vector<png_byte> row;
    for (size_t i = 0; i < levels.size(); ++i) row.insert(row.end(), {levels[i], alphas[i]});
    png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

TEST_F(PicturesTest, GreyWithAlphaGoesThroughItsGreyProfileAndKeepsItsAlpha) {
    // A linear grey profile: taken as sRGB, the picture came out 18 levels too
    // dark on average (73 at most).
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    const Profile grey(cmsCreateGrayProfile(cmsD50_xyY(), linear));
    cmsFreeToneCurve(linear);
    std::vector<uint8_t> levels(256), alphas(256);
    for (int i = 0; i < 256; ++i) {
        levels[i] = static_cast<uint8_t>(i);
        alphas[i] = static_cast<uint8_t>(255 - i / 2);
    }
    WriteGreyAlphaPng(dir / "grey-alpha.png", levels, alphas, ProfileBytes(grey.get()));
    const tovincli::Picture read = Read(dir / "grey-alpha.png");
    ASSERT_TRUE(read.pixels);
    ASSERT_EQ(FreeImage_GetBPP(read.pixels.get()), 32u);
    EXPECT_TRUE(read.metadata.convertedToSrgb);

    // The reference: each level through LittleCMS from the grey profile to sRGB.
    Profile srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM transform = cmsCreateTransform(grey.get(), TYPE_GRAY_8, srgb.get(), TYPE_RGB_8,
                                                 INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> expected(256 * 3);
    cmsDoTransform(transform, levels.data(), expected.data(), 256);
    cmsDeleteTransform(transform);
    const BYTE* row = FreeImage_GetScanLine(read.pixels.get(), 0);
    int worst = 0;
    for (int i = 0; i < 256; ++i) {
        worst = std::max({worst, std::abs(row[i * 4 + FI_RGBA_RED] - expected[i * 3]),
                          std::abs(row[i * 4 + FI_RGBA_GREEN] - expected[i * 3 + 1]),
                          std::abs(row[i * 4 + FI_RGBA_BLUE] - expected[i * 3 + 2])});
        EXPECT_EQ(row[i * 4 + FI_RGBA_ALPHA], alphas[i]) << "level " << i;
    }
    EXPECT_LE(worst, 1);
}

// Ink patches of 8 x 8 pixels side by side, as a CMYK JPEG without a profile
// (read through the default CMYK profile).
constexpr uint8_t kInkPatches[][4] = {{0, 0, 0, 0},       {0, 0, 0, 64},      {0, 0, 0, 128},
                                      {0, 0, 0, 192},     {0, 0, 0, 255},     {255, 0, 0, 0},
                                      {0, 255, 0, 0},     {0, 0, 255, 0},     {90, 60, 40, 20},
                                      {255, 255, 255, 255}};
constexpr unsigned kPatchCount = std::size(kInkPatches);

void WriteInkPatches(const fs::path& path) {
    Bitmap cmyk(FreeImage_Allocate(8 * kPatchCount, 8, 32));
    for (unsigned y = 0; y < 8; ++y) {
        BYTE* line = FreeImage_GetScanLine(cmyk.get(), y);
        for (unsigned x = 0; x < 8 * kPatchCount; ++x) std::copy_n(kInkPatches[x / 8], 4, line + x * 4);
    }
    WriteCmykJpeg(cmyk.get(), {}, path);
}

// The patches through the default CMYK profile to sRGB by LittleCMS directly.
std::vector<Pixel> ReferencePatches(cmsUInt32Number intent, cmsUInt32Number flags) {
    const std::vector<uint8_t> bytes = ReadBytes(tovincli::kDefaultCmykProfilePath);
    const Profile cmyk(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    const Profile srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM transform =
        cmsCreateTransform(cmyk.get(), TYPE_CMYK_8, srgb.get(), TYPE_BGR_8, intent, flags);
    std::vector<Pixel> patches;
    for (const auto& inks : kInkPatches) {
        uint8_t bgr[3];
        cmsDoTransform(transform, inks, bgr, 1);
        patches.push_back({bgr[0], bgr[1], bgr[2], 255});
    }
    cmsDeleteTransform(transform);
    return patches;
}

// The largest difference of any channel between the patches read and the reference.
int WorstPatchDifference(FIBITMAP* read, const std::vector<Pixel>& reference) {
    int worst = 0;
    for (unsigned i = 0; i < kPatchCount; ++i) {
        const Pixel seen = GetPixel(read, static_cast<int>(i * 8 + 4), 4);
        worst = std::max({worst, std::abs(seen.r - reference[i].r), std::abs(seen.g - reference[i].g),
                          std::abs(seen.b - reference[i].b)});
    }
    return worst;
}

tovincli::Picture ReadWithIntent(const fs::path& path, tovincli::RenderingIntent intent) {
    tovincli::ReadSettings settings;
    settings.intent = intent;
    tovincli::Picture picture;
    std::string reason;
    EXPECT_TRUE(tovincli::ReadPicture(path.string(), settings, picture, reason)) << reason;
    return picture;
}

TEST_F(PicturesTest, TheIntentAskedForIsUsedWhereTheProfileHoldsIt) {
    WriteInkPatches(dir / "patches.jpg");
    using tovincli::RenderingIntent;
    const struct {
        RenderingIntent asked;
        cmsUInt32Number expected;  // the profile names perceptual
    } cases[] = {{RenderingIntent::FromProfile, INTENT_PERCEPTUAL},
                 {RenderingIntent::Perceptual, INTENT_PERCEPTUAL},
                 {RenderingIntent::RelativeColorimetric, INTENT_RELATIVE_COLORIMETRIC},
                 {RenderingIntent::Saturation, INTENT_SATURATION},
                 {RenderingIntent::AbsoluteColorimetric, INTENT_ABSOLUTE_COLORIMETRIC}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.asked));
        const tovincli::Picture read = ReadWithIntent(dir / "patches.jpg", c.asked);
        ASSERT_TRUE(read.pixels);
        EXPECT_LE(WorstPatchDifference(read.pixels.get(),
                                       ReferencePatches(c.expected, cmsFLAGS_BLACKPOINTCOMPENSATION)),
                  2);
    }
    // The paper's white: sRGB's white relatively, a tint absolutely; so the
    // cases above tell the intents apart.
    EXPECT_GT(WorstPatchDifference(
                  ReadWithIntent(dir / "patches.jpg", RenderingIntent::AbsoluteColorimetric).pixels.get(),
                  ReferencePatches(INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION)),
              4);
}

TEST_F(PicturesTest, CmykIsConvertedWithBlackPointCompensation) {
    // As LittleCMS's jpgicc -b: the profile's black becomes sRGB's black
    // (libvips and ImageMagick, which do not, differ by 5 to 8 per channel).
    // The colorimetric intent shows it; the perceptual tables map black themselves.
    WriteInkPatches(dir / "patches.jpg");
    const tovincli::Picture read =
        ReadWithIntent(dir / "patches.jpg", tovincli::RenderingIntent::RelativeColorimetric);
    ASSERT_TRUE(read.pixels);
    EXPECT_LE(WorstPatchDifference(read.pixels.get(), ReferencePatches(INTENT_RELATIVE_COLORIMETRIC,
                                                                       cmsFLAGS_BLACKPOINTCOMPENSATION)),
              2);
    EXPECT_GT(WorstPatchDifference(read.pixels.get(), ReferencePatches(INTENT_RELATIVE_COLORIMETRIC, 0)),
              4);
}

// --- metadata ---------------------------------------------------------------

void AddPhotoMetadata(const fs::path& path, int orientation) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Tovin Camera Works";
    exif["Exif.Image.Copyright"] = "(c) The Photographer";
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:17 10:11:12";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2964/100";
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.title"] = "lang=x-default Harbour at dawn";
    image->setXmpData(xmp);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.City"] = "Lisbon";
    image->setIptcData(iptc);
    image->writeMetadata();
}

TEST_F(PicturesTest, MetadataSurvivesIntoEveryFormatThatHoldsItAndGoesWithStrip) {
    const Bitmap photo = SmallPhoto();
    SaveImage(photo.get(), dir / "photo.jpg");
    AddPhotoMetadata(dir / "photo.jpg", 6);
    const tovincli::Picture read = Read(dir / "photo.jpg");
    ASSERT_TRUE(read.pixels);
    ASSERT_EQ(read.metadata.orientation, 6);

    for (const char* extension : {"jpg", "png", "tiff", "webp"}) {
        SCOPED_TRACE(extension);
        tovincli::OutputSettings settings;
        settings.format = extension;
        std::string refusal;
        const tovincli::OutputFormat format = *tovincli::ResolveOutputFormat(settings, refusal);
        for (const bool strip : {false, true}) {
            std::vector<uint8_t> bytes;
            std::string reason;
            Bitmap result(FreeImage_Clone(read.pixels.get()));
            ASSERT_TRUE(tovincli::EncodeResult(result.get(), format, strip ? nullptr : &read.metadata,
                                               bytes, reason))
                << reason;
            const fs::path written = dir / (std::string(strip ? "stripped." : "kept.") + extension);
            WriteBytes(written, bytes);
            auto image = Exiv2::ImageFactory::open(written.string());
            image->readMetadata();
            // Exiv2, and for PNG's eXIf chunk our reader of it.
            const Exiv2::ExifData exif = std::string(extension) == "png"
                                             ? tovincli::ReadFileMetadata(written.string()).exif
                                             : image->exifData();
            const auto text = [&exif](const char* key) {
                const auto found = exif.findKey(Exiv2::ExifKey(key));
                return found == exif.end() ? std::string() : found->toString();
            };
            if (strip) {
                EXPECT_TRUE(exif.findKey(Exiv2::ExifKey("Exif.Image.Make")) == exif.end());
                EXPECT_TRUE(text("Exif.GPSInfo.GPSLatitude").empty());
                EXPECT_TRUE(image->xmpData().empty());
                EXPECT_TRUE(image->iptcData().empty());
            } else {
                EXPECT_EQ(text("Exif.Image.Make"), "Tovin Camera Works");
                EXPECT_EQ(text("Exif.Image.Copyright"), "(c) The Photographer");
                EXPECT_EQ(text("Exif.Photo.DateTimeOriginal"), "2024:05:17 10:11:12");
                EXPECT_EQ(text("Exif.GPSInfo.GPSLatitude"), "48/1 51/1 2964/100");
                EXPECT_EQ(text("Exif.Image.Orientation"), "1");
                EXPECT_EQ(text("Exif.Photo.PixelXDimension"),
                          std::to_string(FreeImage_GetWidth(result.get())));
                const auto title = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.title"));
                ASSERT_TRUE(title != image->xmpData().end());
                EXPECT_EQ(title->toString(), "lang=\"x-default\" Harbour at dawn");
                if (std::string(extension) != "webp") {  // WebP holds no IPTC
                    const auto city = image->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.City"));
                    ASSERT_TRUE(city != image->iptcData().end());
                    EXPECT_EQ(city->toString(), "Lisbon");
                }
            }
            // sRGB either way: PNG's chunk, a profile elsewhere.
            if (std::string(extension) == "png") {
                const std::string text(bytes.begin(), bytes.end());
                EXPECT_NE(text.find(std::string("\0\0\0\1sRGB", 8)), std::string::npos);
            } else {
                ASSERT_TRUE(image->iccProfileDefined());
                const Exiv2::DataBuf* icc = image->iccProfile();
                Profile written(cmsOpenProfileFromMem(icc->pData_, icc->size_));
                ASSERT_NE(written.get(), nullptr);
                char description[64] = {};
                cmsGetProfileInfoASCII(written.get(), cmsInfoDescription, "en", "US", description,
                                       sizeof description);
                EXPECT_STREQ(description, "sRGB built-in");
            }
        }
    }
}

// --- orientation ------------------------------------------------------------

// The picture as stored under the EXIF orientation, for an upright one: the
// stored pixel at (column, row) shows the upright one at the position each
// value's definition gives (where the 0th row and 0th column are seen).
Bitmap StoredFor(FIBITMAP* upright, int orientation) {
    const int w = static_cast<int>(FreeImage_GetWidth(upright));
    const int h = static_cast<int>(FreeImage_GetHeight(upright));
    const bool turned = orientation >= 5;
    Bitmap stored(FreeImage_Allocate(turned ? h : w, turned ? w : h, 24));
    for (int sy = 0; sy < (turned ? w : h); ++sy)
        for (int sx = 0; sx < (turned ? h : w); ++sx) {
            int x = sx, y = sy;
            switch (orientation) {
                case 2: x = w - 1 - sx; y = sy; break;
                case 3: x = w - 1 - sx; y = h - 1 - sy; break;
                case 4: x = sx; y = h - 1 - sy; break;
                case 5: x = sy; y = sx; break;
                case 6: x = w - 1 - sy; y = sx; break;
                case 7: x = w - 1 - sy; y = h - 1 - sx; break;
                case 8: x = sy; y = h - 1 - sx; break;
                default: break;
            }
            SetPixel(stored.get(), sx, sy, GetPixel(upright, x, y));
        }
    return stored;
}

// A PNG result holds the composite's pixels exactly, as FreeImage's own writer
// would, at every --png-compression level; level 0 leaves the data as it is.
TEST_F(PicturesTest, ConvertedPicturesTellTheirResultsEXIFTheyAreSrgb) {
    // A camera's Adobe RGB photo says so in EXIF (ColorSpace uncalibrated,
    // InteropIndex R03), with a profile or, in a camera's Adobe RGB mode,
    // without one: either is converted as Adobe RGB, and its sRGB result must
    // not say Adobe RGB. A picture left as it was (no profile, no R03) keeps
    // its tags.
    const Bitmap photo = SmallPhoto();
    const Profile adobe = AdobeRgb();
    SaveWithProfile(photo.get(), ProfileBytes(adobe.get()), FIF_JPEG, dir / "adobe.jpg");
    SaveImage(photo.get(), dir / "adobe-mode.jpg");
    SaveImage(photo.get(), dir / "untagged.jpg");
    const struct {
        const char* name;
        const char* interopIndex;
        bool converted;
    } cases[] = {{"adobe.jpg", "R03", true}, {"adobe-mode.jpg", "R03", true}, {"untagged.jpg", "R98", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Exiv2::ImageFactory::open((dir / c.name).string());
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Tovin Camera Works";
        exif["Exif.Photo.ColorSpace"] = uint16_t{65535};
        exif["Exif.Iop.InteroperabilityIndex"] = c.interopIndex;
        image->setExifData(exif);
        image->writeMetadata();

        const tovincli::Picture read = Read(dir / c.name);
        ASSERT_TRUE(read.pixels);
        EXPECT_EQ(read.metadata.convertedToSrgb, c.converted);
        if (std::string(c.name) == "adobe-mode.jpg") {  // as if it carried the Adobe RGB profile
            EXPECT_LE(LargestDifference(read.pixels.get(), Read(dir / "adobe.jpg").pixels.get()), 1);
        }
        for (const char* extension : {"jpg", "png"}) {
            tovincli::OutputSettings settings;
            settings.format = extension;
            std::string refusal, reason;
            const tovincli::OutputFormat format = *tovincli::ResolveOutputFormat(settings, refusal);
            std::vector<uint8_t> bytes;
            Bitmap result(FreeImage_Clone(read.pixels.get()));
            ASSERT_TRUE(tovincli::EncodeResult(result.get(), format, &read.metadata, bytes, reason))
                << reason;
            const fs::path written = dir / (std::string("result.") + extension);
            WriteBytes(written, bytes);
            const Exiv2::ExifData tags = tovincli::ReadFileMetadata(written.string()).exif;
            const auto text = [&tags](const char* key) {
                const auto found = tags.findKey(Exiv2::ExifKey(key));
                return found == tags.end() ? std::string() : found->toString();
            };
            EXPECT_EQ(text("Exif.Photo.ColorSpace"), c.converted ? "1" : "65535") << extension;
            EXPECT_EQ(text("Exif.Iop.InteroperabilityIndex"), c.converted ? "R98" : c.interopIndex)
                << extension;
            EXPECT_EQ(text("Exif.Image.Make"), "Tovin Camera Works");
        }
    }
}

TEST_F(PicturesTest, PngResultsHoldTheCompositesPixelsAtEveryLevel) {
    for (const unsigned bpp : {24u, 32u}) {
        // Odd width (rows padded in memory), noise and a gradient, rows told apart.
        Bitmap composite(FreeImage_Allocate(301, 77, bpp));
        uint32_t seed = 7;
        for (unsigned y = 0; y < 77; ++y) {
            BYTE* line = FreeImage_GetScanLine(composite.get(), y);
            for (unsigned i = 0; i < 301 * bpp / 8; ++i) {
                seed = seed * 1664525u + 1013904223u;
                line[i] = static_cast<BYTE>(i % 3 == 0 ? seed >> 24 : (i + 3 * y) & 0xff);
            }
        }
        size_t storedSize = 0, uncompressedSize = 0;
        for (const int level : {-1, 0, 1, 6, 9}) {
            SCOPED_TRACE(std::to_string(bpp) + " bits, level " + std::to_string(level));
            tovincli::OutputSettings settings;
            settings.format = "png";
            settings.pngCompression = level;
            std::string refusal;
            const tovincli::OutputFormat format = *tovincli::ResolveOutputFormat(settings, refusal);
            std::vector<uint8_t> bytes;
            std::string reason;
            ASSERT_TRUE(tovincli::EncodeResult(composite.get(), format, nullptr, bytes, reason)) << reason;
            FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
            Bitmap decoded(FreeImage_LoadFromMemory(FIF_PNG, memory));
            FreeImage_CloseMemory(memory);
            ASSERT_TRUE(decoded);
            ASSERT_EQ(FreeImage_GetBPP(decoded.get()), bpp);
            ASSERT_EQ(FreeImage_GetWidth(decoded.get()), 301u);
            ASSERT_EQ(FreeImage_GetHeight(decoded.get()), 77u);
            for (unsigned y = 0; y < 77; ++y)
                ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(decoded.get(), y),
                                      FreeImage_GetScanLine(composite.get(), y), 301 * bpp / 8),
                          0)
                    << "row " << y;
            if (level == 0) uncompressedSize = bytes.size();
            if (level == 9) storedSize = bytes.size();
        }
        EXPECT_GT(uncompressedSize, size_t{301} * 77 * bpp / 8);
        EXPECT_LT(storedSize, uncompressedSize);
    }
}

TEST_F(PicturesTest, EveryOrientationInEveryFormatReadsUpright) {
    const Bitmap upright = Asymmetric();
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Bitmap stored = StoredFor(upright.get(), orientation);
        const std::string stem = "o" + std::to_string(orientation);
        // JPEG, TIFF and WebP: the EXIF block written by Exiv2.
        SaveImage(stored.get(), dir / (stem + ".jpg"));
        SaveImage(stored.get(), dir / (stem + ".tif"));
        ASSERT_TRUE(FreeImage_Save(FIF_WEBP, stored.get(), (dir / (stem + ".webp")).c_str(),
                                   WEBP_LOSSLESS));
        for (const char* extension : {".jpg", ".tif", ".webp"}) {
            auto image = Exiv2::ImageFactory::open((dir / (stem + extension)).string());
            image->readMetadata();
            image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
            image->writeMetadata();
        }
        // PNG: the eXIf chunk.
        SaveImage(stored.get(), dir / (stem + ".png"));
        std::vector<uint8_t> png = ReadBytes(dir / (stem + ".png"));
        tovincli::InsertPngChunk(png, "eXIf", ExifWithOrientation(orientation));
        WriteBytes(dir / (stem + ".png"), png);
        WriteHeif(stored.get(), heif_compression_HEVC, orientation, dir / (stem + ".heic"));

        for (const char* extension : {".jpg", ".tif", ".webp", ".png", ".heic"}) {
            SCOPED_TRACE(stem + extension);
            const tovincli::Picture read = Read(dir / (stem + extension));
            ASSERT_TRUE(read.pixels);
            const bool lossy = std::string(extension) == ".jpg" || std::string(extension) == ".heic";
            EXPECT_LT(MeanDifference(upright.get(), read.pixels.get()), lossy ? 6.0 : 0.01);
        }
    }
}

// --- HEIC and AVIF -----------------------------------------------------------

TEST_F(PicturesTest, HeicAndAvifReadLikeTheirOriginals) {
    const Bitmap original = SmallPhoto("astronaut.png", 128);
    SaveImage(original.get(), dir / "original.png");
    const Bitmap expected = Read(dir / "original.png").pixels;
    WriteHeif(original.get(), heif_compression_HEVC, 1, dir / "photo.heic");
    WriteHeif(original.get(), heif_compression_AV1, 1, dir / "photo.avif");
    for (const char* name : {"photo.heic", "photo.avif"}) {
        SCOPED_TRACE(name);
        const tovincli::Picture read = Read(dir / name);
        ASSERT_TRUE(read.pixels);
        EXPECT_LT(MeanDifference(expected.get(), read.pixels.get()), 3.0);
        EXPECT_EQ(read.metadata.orientation, 1);
        EXPECT_FALSE(read.metadata.exif.empty());  // the EXIF block was found
    }
}

// Read for a small base, a HEIC is shrunk as its rows are copied out of
// libheif, upright as libheif turns it: in whole boxes where one comes within
// twice the scaled size, by area where none does.
TEST_F(PicturesTest, HeicIsShrunkAsItIsCopiedOut) {
    const Bitmap upright = SmallPhoto("chelsea.png", 360);
    const tovin::Size size{FreeImage_GetWidth(upright.get()), FreeImage_GetHeight(upright.get())};
    const Bitmap stored = StoredFor(upright.get(), 6);
    WriteHeif(stored.get(), heif_compression_HEVC, 6, dir / "turned.heic");
    const struct {
        tovin::Size base;
        unsigned box;
        bool byArea;
    } cases[] = {{{90, 60}, 2, false}, {{120, 80}, 1, true}};  // boxes of 2 exactly twice 90 x 60
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.base.width) + "x" + std::to_string(c.base.height));
        const tovincli::ShrinkTarget target{tovin::FitMode::Fill, c.base};
        const tovincli::Reduction reduction =
            tovincli::ChooseReduction(target, size, tovincli::ReductionSteps::Boxes);
        ASSERT_EQ(reduction.box, c.box);
        ASSERT_EQ(reduction.byArea, c.byArea);
        tovincli::ReadSettings settings;
        settings.shrink = &target;
        tovincli::Picture read;
        std::string reason;
        ASSERT_TRUE(tovincli::ReadPicture((dir / "turned.heic").string(), settings, read, reason)) << reason;
        ASSERT_EQ(FreeImage_GetWidth(read.pixels.get()), reduction.kept.width);
        ASSERT_EQ(FreeImage_GetHeight(read.pixels.get()), reduction.kept.height);
        // HEVC's loss comes on top of the two shrinks' differences.
        const Bitmap uprightScaled(FreeImage_Rescale(upright.get(), reduction.kept.width,
                                                     reduction.kept.height, FILTER_BOX));
        EXPECT_LT(MeanDifference(uprightScaled.get(), read.pixels.get()), 4.0);
    }
}

// --- the open file ------------------------------------------------------------

// Every reading step takes the picture from its open file: with its name gone
// once it is open, each format reads whole, and reduced by its own row
// decoder (smaller than FreeImage's whole decode would give), with its EXIF.
TEST_F(PicturesTest, EveryFormatIsReadFromItsOpenFileAloneWholeAndReduced) {
    const Bitmap upright = SmallPhoto("astronaut.png", 128);
    const unsigned width = FreeImage_GetWidth(upright.get()), height = FreeImage_GetHeight(upright.get());
    const Bitmap stored = StoredFor(upright.get(), 6);
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;
        bool reducedByItsOwnDecoder;
    } cases[] = {{"p.jpg", FIF_JPEG, true}, {"p.png", FIF_PNG, true},  {"p.tif", FIF_TIFF, true},
                 {"p.webp", FIF_WEBP, true}, {"p.tga", FIF_TARGA, false}, {"p.heic", FIF_UNKNOWN, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        if (c.format == FIF_UNKNOWN) {
            WriteHeif(stored.get(), heif_compression_HEVC, 6, path);
        } else {
            ASSERT_TRUE(FreeImage_Save(c.format, stored.get(), path.c_str(), 0));
            // (a TIFF Exiv2 has written to is no longer one its row decoder takes)
            if (c.format != FIF_TARGA && c.format != FIF_TIFF) AddPhotoMetadata(path, 6);
        }
        const tovincli::ShrinkTarget target{tovin::FitMode::Fill, {24, 24}};
        for (const bool reduced : {false, true}) {
            const tovincli::Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(file.valid());
            fs::rename(path, dir / "moved");
            tovintest::WriteWholeFile(path, "not a picture");
            tovincli::ReadSettings settings;
            if (reduced) settings.shrink = &target;
            tovincli::Picture read;
            std::string reason;
            const bool ok = tovincli::ReadPicture(file.get(), c.name, settings, read, reason);
            fs::rename(dir / "moved", path);
            ASSERT_TRUE(ok) << (reduced ? "reduced: " : "whole: ") << reason;
            const unsigned readWidth = FreeImage_GetWidth(read.pixels.get());
            const bool turned = c.format != FIF_TARGA && c.format != FIF_TIFF;
            if (turned) {
                EXPECT_EQ(FreeImage_GetHeight(read.pixels.get()) * width, readWidth * height)
                    << "turned upright by its EXIF";
            }
            if (!reduced) {
                EXPECT_EQ(readWidth, turned ? width : height);
            }
            if (reduced && c.reducedByItsOwnDecoder) {
                EXPECT_LT(readWidth, turned ? width : height);
            }
        }
    }
}

// --- damaged files -----------------------------------------------------------

TEST_F(PicturesTest, DamagedFilesAreRefusedWithTheDecodersWordsUnlessFailOnNone) {
    const Bitmap photo = SmallPhoto("chelsea.png", 240);
    SaveImage(photo.get(), dir / "good.jpg");
    SaveImage(photo.get(), dir / "good.png");
    const std::vector<uint8_t> jpeg = ReadBytes(dir / "good.jpg");
    const std::vector<uint8_t> png = ReadBytes(dir / "good.png");
    WriteBytes(dir / "truncated.jpg", {jpeg.begin(), jpeg.begin() + jpeg.size() * 6 / 10});
    WriteBytes(dir / "truncated.png", {png.begin(), png.begin() + png.size() * 6 / 10});
    // Bits flipped in the compressed data, making no JPEG marker (0xFF).
    const auto flipBits = [](std::vector<uint8_t> bytes) {
        for (size_t i = bytes.size() * 2 / 3; i < bytes.size() * 2 / 3 + 64; i += 8)
            if (bytes[i] != 0xff && bytes[i - 1] != 0xff && (bytes[i] ^ 0x10) != 0xff) bytes[i] ^= 0x10;
        return bytes;
    };
    WriteBytes(dir / "flipped.jpg", flipBits(jpeg));
    WriteBytes(dir / "flipped.png", flipBits(png));

    struct Case {
        const char* name;
        const char* words;
    };
    const Case cases[] = {{"truncated.jpg", "Premature end of JPEG file"},
                          {"flipped.jpg", "Corrupt JPEG data"},
                          {"truncated.png", "Read Error"},
                          {"flipped.png", "bad adaptive filter value"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tovincli::Picture picture;
        std::string reason;
        EXPECT_FALSE(tovincli::ReadPicture((dir / c.name).string(), {}, picture, reason));
        EXPECT_NE(reason.find(c.words), std::string::npos) << reason;
        EXPECT_NE(reason.find("--fail-on none"), std::string::npos) << reason;
        const tovincli::Picture salvaged = Read(dir / c.name, tovincli::FailOn::None);
        ASSERT_TRUE(salvaged.pixels);
        EXPECT_EQ(FreeImage_GetWidth(salvaged.pixels.get()), 240u);
    }
    // A sound file passes even at the strictest level.
    Read(dir / "good.jpg", tovincli::FailOn::Warning);
    Read(dir / "good.png", tovincli::FailOn::Warning);

    // A tag libtiff does not know is a warning: refused only at that level.
    SaveImage(photo.get(), dir / "private-tag.tif");
    {
        auto image = Exiv2::ImageFactory::open((dir / "private-tag.tif").string());
        image->readMetadata();
        image->exifData()["Exif.Image.0xc7a1"] = uint16_t{7};
        image->writeMetadata();
    }
    Read(dir / "private-tag.tif", tovincli::FailOn::Error);
    tovincli::Picture picture;
    std::string reason;
    tovincli::ReadSettings strictest;
    strictest.failOn = tovincli::FailOn::Warning;
    EXPECT_FALSE(tovincli::ReadPicture((dir / "private-tag.tif").string(), strictest, picture, reason));
    EXPECT_NE(reason.find("warning, "), std::string::npos) << reason;
}

// HEIC and AVIF: a file cut short is refused with libheif's words at every
// level but none (which has no pixels to frame either); garbage in the coded
// picture data is what libheif 1.15 and its decoders (libde265, dav1d) report
// nothing of, even decoding strictly: such a picture is framed, its damaged
// part as the decoder made it, as the README's damage section says. Should a
// libheif report it, this test fails and the README is to be brought up to
// date.
TEST_F(PicturesTest, DamagedHeifIsRefusedWhereLibheifReportsItAndFramedWhereNot) {
    const Bitmap photo = SmallPhoto("chelsea.png", 512);
    for (const auto& [compression, extension] :
         {std::pair{heif_compression_HEVC, ".heic"}, std::pair{heif_compression_AV1, ".avif"}}) {
        SCOPED_TRACE(extension);
        const fs::path good = dir / (std::string("good") + extension);
        WriteHeif(photo.get(), compression, 1, good);
        const std::vector<uint8_t> bytes = ReadBytes(good);
        WriteBytes(dir / (std::string("cut") + extension), {bytes.begin(), bytes.begin() + bytes.size() * 2 / 3});
        // 4 KB of noise in the middle of the coded data (the mdat box, last here).
        std::vector<uint8_t> garbled = bytes;
        const std::string box = "mdat";
        const auto mdat = std::search(garbled.begin(), garbled.end(), box.begin(), box.end());
        ASSERT_NE(mdat, garbled.end());
        const size_t start = size_t(mdat - garbled.begin()) + (garbled.end() - mdat) / 2;
        ASSERT_GT(garbled.size(), start + 4096 + 64);
        uint32_t seed = 7;
        for (size_t i = start; i < start + 4096; ++i) {
            seed = seed * 1664525u + 1013904223u;
            garbled[i] = static_cast<uint8_t>(seed >> 24);
        }
        WriteBytes(dir / (std::string("garbled") + extension), garbled);

        tovincli::Picture picture;
        std::string reason;
        EXPECT_FALSE(tovincli::ReadPicture((dir / (std::string("cut") + extension)).string(), {}, picture, reason));
        EXPECT_NE(reason.find("Unexpected end of file"), std::string::npos) << reason;
        const tovincli::Picture framed = Read(dir / (std::string("garbled") + extension), tovincli::FailOn::Warning);
        ASSERT_TRUE(framed.pixels) << "libheif now reports damage in the coded data";
        EXPECT_GT(MeanDifference(framed.pixels.get(), Read(good).pixels.get()), 1.0) << "not damaged";
    }
}

// A PNG chunk: length, type, data, CRC.
void AppendPngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    const auto put32 = [&png](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(value >> shift));
    };
    put32(static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put32(static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

TEST_F(PicturesTest, APngTooSmallForWhatItsHeaderClaimsIsRefusedBeforeDecoding) {
    // 69 bytes claiming 16384 x 16383 RGB pixels: decoded, it cost 8 s and
    // 1.1 GB before libpng said "Not enough image data".
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    AppendPngChunk(png, "IHDR", {0, 0, 0x40, 0, 0, 0, 0x3f, 0xff, 8, 2, 0, 0, 0});
    std::vector<uint8_t> zeros(64), packed(128);
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), zeros.size(), 9), Z_OK);
    packed.resize(packedSize);
    AppendPngChunk(png, "IDAT", packed);
    AppendPngChunk(png, "IEND", {});
    ASSERT_EQ(png.size(), 69u);
    WriteBytes(dir / "claims.png", png);
    for (const tovincli::FailOn failOn : {tovincli::FailOn::Truncated, tovincli::FailOn::None}) {
        tovincli::ReadSettings settings;
        settings.failOn = failOn;
        tovincli::Picture picture;
        std::string reason;
        EXPECT_FALSE(tovincli::ReadPicture((dir / "claims.png").string(), settings, picture, reason));
        EXPECT_NE(reason.find("the file is truncated or corrupt: its header claims"), std::string::npos)
            << reason;
        EXPECT_NE(reason.find("1032 to 1"), std::string::npos) << reason;
    }

    // The most compressible picture there is, at zlib's best level, is no
    // such file: deflate's own limit leaves it room.
    Bitmap flat(FreeImage_Allocate(3000, 3000, 8));
    RGBQUAD* palette = FreeImage_GetPalette(flat.get());
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    for (unsigned y = 0; y < 3000; ++y) std::fill_n(FreeImage_GetScanLine(flat.get(), y), 3000, 0);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, flat.get(), (dir / "flat.png").c_str(), PNG_Z_BEST_COMPRESSION));
    tovincli::PngDataSize size;
    const tovincli::Descriptor flatFile(open((dir / "flat.png").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(tovincli::ReadPngDataSize(flatFile.get(), size));
    EXPECT_EQ(size.rowBytes, 3000u * 3001u);
    EXPECT_GT(size.rowBytes, size.compressedBytes * 500) << "nearly deflate's limit";
    EXPECT_TRUE(Read(dir / "flat.png").pixels);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The peak address space (VmPeak) of this process, in KiB: memory taken counts
// whether it is touched or not.
long PeakAddressSpaceKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
    return 0;
}

// How much a child that reads the picture grows its peak address space, in
// MiB (at most 254); -1 when the read failed where it should have succeeded
// or the other way round.
long ReadInChildMiB(const fs::path& path, tovincli::FailOn failOn, bool shouldRead) {
    const pid_t child = fork();
    if (child == 0) {
        const long before = PeakAddressSpaceKiB();
        tovincli::ReadSettings settings;
        settings.failOn = failOn;
        tovincli::Picture picture;
        std::string reason;
        const bool read = tovincli::ReadPicture(path.string(), settings, picture, reason);
        const long after = PeakAddressSpaceKiB();
        if (read != shouldRead) _exit(255);
        _exit(static_cast<int>(std::min<long>(254, (after - before) / 1024)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}
#endif

// A chunk claiming more bytes than the file has: libpng takes memory for a
// chunk's whole claimed length before reading it (an 80-byte file claiming a
// 1.9 GB text chunk cost 1.9 GB and 5 s). Before the image data it is refused
// whatever --fail-on says, with nothing read through libpng; after it, the
// rows are read by the salvage, which stops at the chunk, where FreeImage's
// reader would take the memory; --fail-on judges them.
TEST_F(PicturesTest, AChunkClaimingMoreThanTheFileHasTakesNoMemoryForIt) {
    SaveImage(SmallPhoto().get(), dir / "photo.png");
    const std::vector<uint8_t> photo = ReadBytes(dir / "photo.png");
    const auto claimingText = [](std::vector<uint8_t> bytes, size_t at) {
        const uint8_t header[8] = {0x73, 0x44, 0x41, 0x54, 't', 'E', 'X', 't'};  // 1,933,853,012 bytes
        bytes.insert(bytes.begin() + static_cast<long>(at), header, header + 8);
        bytes.resize(at + 8 + 16, 'x');  // a little of the chunk, then the file ends
        return bytes;
    };
    WriteBytes(dir / "early.png", claimingText(photo, 33));  // right after IHDR
    const std::string iend = "IEND";
    const size_t end = std::search(photo.begin(), photo.end(), iend.begin(), iend.end()) - photo.begin() - 4;
    WriteBytes(dir / "late.png", claimingText(photo, end));

    for (const tovincli::FailOn failOn : {tovincli::FailOn::Truncated, tovincli::FailOn::None}) {
        tovincli::ReadSettings settings;
        settings.failOn = failOn;
        tovincli::Picture picture;
        std::string reason;
        EXPECT_FALSE(tovincli::ReadPicture((dir / "early.png").string(), settings, picture, reason));
        EXPECT_NE(reason.find("a chunk (tEXt) claims 1933853012 bytes, past the end of the file, before any image data"),
                  std::string::npos)
            << reason;
    }
    tovincli::ReadSettings settings;
    tovincli::Picture picture;
    std::string reason;
    EXPECT_FALSE(tovincli::ReadPicture((dir / "late.png").string(), settings, picture, reason));
    EXPECT_NE(reason.find("truncated or corrupt"), std::string::npos) << reason;
    const tovincli::Picture salvaged = Read(dir / "late.png", tovincli::FailOn::None);
    ASSERT_TRUE(salvaged.pixels);
    EXPECT_LT(MeanDifference(Read(dir / "photo.png").pixels.get(), salvaged.pixels.get()), 0.01);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep memory of their own.
    for (const tovincli::FailOn failOn : {tovincli::FailOn::Truncated, tovincli::FailOn::None}) {
        for (const auto& [name, readable] : {std::pair{"late.png", failOn == tovincli::FailOn::None},
                                             std::pair{"early.png", false}}) {
            SCOPED_TRACE(name);
            const long mib = ReadInChildMiB(dir / name, failOn, readable);
            EXPECT_GE(mib, 0);
            EXPECT_LT(mib, 100);
        }
    }
#endif
}

TEST(DecoderMessages, AreRankedTruncatedAboveErrorAboveWarning) {
    using tovincli::Damage;
    const struct {
        const char* messages;
        Damage damage;
    } rows[] = {
        {"", Damage::None},
        {"Premature end of JPEG file", Damage::Truncated},
        {"Corrupt JPEG data: 156 extraneous bytes before marker 0xd9", Damage::Truncated},
        {"Read Error", Damage::Truncated},
        {"iCCP: known incorrect sRGB profile", Damage::Warning},
        {"Warning, unknown field with tag 50341", Damage::Warning},
        {"TIFFReadDirectory: something odd", Damage::Error},
        {"iCCP: known incorrect sRGB profile; Premature end of JPEG file", Damage::Truncated},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.messages);
        EXPECT_EQ(tovincli::ClassifyDecoderMessages(row.messages), row.damage);
    }
    const std::string warning = "iCCP: known incorrect sRGB profile";
    EXPECT_TRUE(tovincli::JudgeDamage(warning, tovincli::FailOn::Truncated).empty());
    EXPECT_TRUE(tovincli::JudgeDamage(warning, tovincli::FailOn::Error).empty());
    EXPECT_FALSE(tovincli::JudgeDamage(warning, tovincli::FailOn::Warning).empty());
    EXPECT_TRUE(tovincli::JudgeDamage("Read Error", tovincli::FailOn::None).empty());
    EXPECT_FALSE(tovincli::JudgeDamage("TIFFReadDirectory: odd", tovincli::FailOn::Error).empty());
    EXPECT_TRUE(tovincli::JudgeDamage("TIFFReadDirectory: odd", tovincli::FailOn::Truncated).empty());
}

// --- floating-point pictures --------------------------------------------------

TEST_F(PicturesTest, FloatPicturesWithinZeroToOneAreScaledNotToneMapped) {
    const Bitmap original = Asymmetric();
    Bitmap floats(FreeImage_ConvertToRGBF(original.get()));  // 0-1
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, floats.get(), (dir / "unit.tif").c_str(), TIFF_NONE));
    const tovincli::Picture read = Read(dir / "unit.tif");
    EXPECT_LT(MeanDifference(original.get(), read.pixels.get()), 0.6);
    // Values above 1 are high dynamic range: tone-mapped, not clipped.
    for (unsigned y = 0; y < FreeImage_GetHeight(floats.get()); ++y) {
        auto* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(floats.get(), y));
        for (unsigned x = 0; x < FreeImage_GetWidth(floats.get()); ++x) line[x].red *= 4;
    }
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, floats.get(), (dir / "hdr.tif").c_str(), TIFF_NONE));
    const tovincli::Picture hdr = Read(dir / "hdr.tif");
    ASSERT_TRUE(hdr.pixels);
    EXPECT_GT(MeanDifference(original.get(), hdr.pixels.get()), 5.0);
}

// A profile that cannot be used is said, never taken silently as sRGB: the
// picture carries a warning that names the reason, and --fail-on warning
// refuses it. A sound profile gives no warning.
TEST_F(PicturesTest, AProfileThatCannotBeUsedIsAWarningNamingTheReason) {
    const Bitmap original = SmallPhoto();
    const Profile adobe = AdobeRgb();
    const Bitmap wide = ConvertedFromSrgb(original.get(), adobe.get(), TYPE_BGR_8, 24);
    const std::vector<uint8_t> sound = ProfileBytes(adobe.get());
    const std::vector<uint8_t> half(sound.begin(), sound.begin() + sound.size() / 2);
    const std::vector<uint8_t> headerOnly(sound.begin(), sound.begin() + 132);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& profile;
        FREE_IMAGE_FORMAT format;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {"sound.tif", sound, FIF_TIFF, ""},
        {"half.tif", half, FIF_TIFF, "its colour profile cannot be used"},
        {"half.jpg", half, FIF_JPEG, "its colour profile cannot be used"},
        {"header-only.tif", headerOnly, FIF_TIFF,
         "its colour profile cannot be read (truncated or corrupt)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveWithProfile(wide.get(), c.profile, c.format, dir / c.name);
        const tovincli::Picture read = Read(dir / c.name);
        ASSERT_TRUE(read.pixels);
        EXPECT_EQ(read.colourWarning, c.warning);

        tovincli::ReadSettings strictest;
        strictest.failOn = tovincli::FailOn::Warning;
        tovincli::Picture refused;
        std::string reason;
        EXPECT_EQ(tovincli::ReadPicture((dir / c.name).string(), strictest, refused, reason),
                  *c.warning == '\0')
            << reason;
        if (*c.warning) {
            EXPECT_EQ(reason.rfind(c.warning, 0), 0u) << reason;
            EXPECT_NE(reason.find("--fail-on warning"), std::string::npos) << reason;
        }
    }
}

// A CMYK picture without a profile goes through the default CMYK profile; when
// that is missing, the warning names the file it looked for.
TEST_F(PicturesTest, AMissingDefaultCmykProfileIsAWarningNamingIt) {
    // Inks of every amount, C M Y K in byte order.
    const Bitmap inks(FreeImage_Allocate(64, 48, 32));
    for (unsigned y = 0; y < 48; ++y) {
        BYTE* line = FreeImage_GetScanLine(inks.get(), y);
        for (unsigned i = 0; i < 64 * 4; ++i) line[i] = static_cast<BYTE>(i * 7 + y * 13);
    }
    WriteCmykJpeg(inks.get(), {}, dir / "untagged.jpg");
    for (const std::string& defaultProfile :
         {std::string(tovincli::kDefaultCmykProfilePath), (dir / "missing.icc").string()}) {
        SCOPED_TRACE(defaultProfile);
        Bitmap cmyk(FreeImage_Load(FIF_JPEG, (dir / "untagged.jpg").c_str(), JPEG_CMYK));
        ASSERT_EQ(FreeImage_GetColorType(cmyk.get()), FIC_CMYK);
        tovincli::ColourOutcome outcome;
        std::string reason;
        ASSERT_TRUE(tovincli::ConvertToSrgb(cmyk, {}, tovincli::RenderingIntent::FromProfile, outcome,
                                            reason, defaultProfile.c_str()));
        EXPECT_EQ(FreeImage_GetColorType(cmyk.get()), FIC_RGB);
        if (defaultProfile == tovincli::kDefaultCmykProfilePath)
            EXPECT_EQ(outcome.note, "");
        else
            EXPECT_EQ(outcome.note, "it is CMYK without a colour profile, and the default CMYK profile " +
                                        defaultProfile + " cannot be read");
    }
}

}  // namespace
}  // namespace tovintest

#endif  // TOVIN_PICTURES_LIBRARY
