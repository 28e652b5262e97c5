// Results as printers and web shops take them: the print resolution in every
// place a format has for it, and AVIF and HEIC written by libheif with their
// colours and metadata.
#ifdef TOVIN_PICTURES_LIBRARY

#include <FreeImage.h>
#include <sched.h>
#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "colour.h"
#include "encode_result.h"
#include "library_messages.h"
#include "metadata.h"
#include "output_format.h"
#include "resolution.h"
#include "test_support.h"

namespace tovintest {
namespace {

using tovincli::Bitmap;
using tovincli::Resolution;

class ResultFormatsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tovincli::CatchLibraryMessages();
        tovincli::InitialiseMetadata();
    }
    TempDir dir;
};

tovincli::OutputFormat FormatNamed(const std::string& name, int pngCompression = 1) {
    tovincli::OutputSettings settings;
    settings.format = name;
    settings.pngCompression = pngCompression;
    std::string refusal;
    const std::optional<tovincli::OutputFormat> format =
        tovincli::ResolveOutputFormat(settings, refusal);
    EXPECT_TRUE(format) << refusal;
    return format.value_or(tovincli::OutputFormat{});
}

// A photo with soft alpha: the sample photo at a small size, opaque in the
// middle and fading out towards the left and right edges, as a style's
// composite is.
Bitmap PhotoWithAlpha(unsigned width = 240) {
    Bitmap photo(FreeImage_Load(FIF_PNG, (PhotosDir() / "chelsea.png").c_str(), 0));
    Bitmap rgb(FreeImage_ConvertTo24Bits(photo.get()));
    const unsigned height = FreeImage_GetHeight(rgb.get()) * width / FreeImage_GetWidth(rgb.get());
    Bitmap small(FreeImage_Rescale(rgb.get(), width, height, FILTER_BILINEAR));
    Bitmap rgba(FreeImage_ConvertTo32Bits(small.get()));
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(rgba.get(), y);
        for (unsigned x = 0; x < width; ++x) {
            const unsigned fromEdge = std::min(x, width - 1 - x);
            line[x * 4 + FI_RGBA_ALPHA] = static_cast<BYTE>(std::min(255u, fromEdge * 8));
        }
    }
    return rgba;
}

tovincli::PictureMetadata CameraMetadata() {
    tovincli::PictureMetadata metadata;
    metadata.exif["Exif.Image.Make"] = "Tovin Camera Works";
    metadata.exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    metadata.exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    metadata.exif["Exif.Image.ResolutionUnit"] = uint16_t{2};
    metadata.xmp["Xmp.dc.title"] = "lang=x-default Harbour at dawn";
    return metadata;
}

// --- print resolution ---------------------------------------------------------

uint32_t BigEndian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// JPEG's JFIF density as "unit x y", PNG's pHYs as "x y unit"; empty when none.
std::string JfifDensity(const std::vector<uint8_t>& jpeg) {
    const uint8_t jfif[] = {'J', 'F', 'I', 'F', 0};
    const auto at = std::search(jpeg.begin(), jpeg.end(), std::begin(jfif), std::end(jfif));
    if (jpeg.end() - at < 12) return {};
    const uint8_t* fields = &*at + 7;
    return std::to_string(fields[0]) + " " + std::to_string(BigEndian(fields + 1, 2)) + " " +
           std::to_string(BigEndian(fields + 3, 2));
}

std::string PngPhys(const std::vector<uint8_t>& png) {
    const uint8_t phys[] = {'p', 'H', 'Y', 's'};
    const auto at = std::search(png.begin(), png.end(), std::begin(phys), std::end(phys));
    if (png.end() - at < 13) return {};
    const uint8_t* fields = &*at + 4;
    return std::to_string(BigEndian(fields, 4)) + " " + std::to_string(BigEndian(fields + 4, 4)) +
           " " + std::to_string(fields[8]);
}

struct ResolutionCase {
    const char* what;
    unsigned decodedX, decodedY;  // the decoder's dots per metre
    const char* exifX;            // the EXIF's XResolution, null for none
    int exifUnit;                 // 0: no ResolutionUnit tag
    int orientation;
    Resolution expected;
};

TEST_F(ResultFormatsTest, ThePicturesResolutionIsWhatItsFileStates) {
    const ResolutionCase cases[] = {
        {"JFIF or pHYs 300 dpi, EXIF 72", 11811, 11811, "72/1", 2, 1, {11811, 11811}},
        {"72 dpi or none from the decoder, EXIF 300 dpi", 2835, 2835, "300/1", 2, 1, {11811, 11811}},
        {"EXIF without a unit tag is in inches", 2835, 2835, "300/1", 0, 1, {11811, 11811}},
        {"EXIF in centimetres", 2835, 2835, "118/1", 3, 1, {11800, 11800}},
        {"EXIF with no unit states nothing", 2835, 2835, "300/1", 1, 1, {2835, 2835}},
        {"no EXIF resolution", 2835, 2835, nullptr, 2, 1, {2835, 2835}},
        {"a zero EXIF resolution", 2835, 2835, "0/1", 2, 1, {2835, 2835}},
        {"no resolution from the decoder", 0, 0, "200/1", 2, 1, {7874, 7874}},
        {"turned a quarter: across and down swap", 11811, 5906, nullptr, 2, 6, {5906, 11811}},
        {"mirrored only: they stay", 11811, 5906, nullptr, 2, 2, {11811, 5906}},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap decoded(FreeImage_Allocate(4, 4, 24));
        FreeImage_SetDotsPerMeterX(decoded.get(), c.decodedX);
        FreeImage_SetDotsPerMeterY(decoded.get(), c.decodedY);
        Exiv2::ExifData exif;
        if (c.exifX) {
            exif["Exif.Image.XResolution"].setValue(c.exifX);
            exif["Exif.Image.YResolution"].setValue(c.exifX);
        }
        if (c.exifUnit) exif["Exif.Image.ResolutionUnit"] = uint16_t(c.exifUnit);
        EXPECT_EQ(tovincli::PictureResolution(decoded.get(), exif, c.orientation), c.expected);
    }
}

// The result's resolution in every place its format has for it, the EXIF
// agreeing with the format's own field whatever the picture's EXIF said.
TEST_F(ResultFormatsTest, TheResultsResolutionIsStatedInTheFormatsOwnFieldAndItsExif) {
    const Bitmap picture = PhotoWithAlpha(64);
    const tovincli::PictureMetadata metadata = CameraMetadata();  // says 72 dpi
    struct Case {
        const char* format;
        int pngCompression;  // 1: our libpng writer; -1: FreeImage's
        const char* ownField;
    } const cases[] = {
        {"jpg", 1, "1 300 300"},         // JFIF: dots per inch
        {"png", 1, "11811 11811 1"},     // pHYs: per metre
        {"png", -1, "11811 11811 1"},
        {"tiff", 1, nullptr},
        {"webp", 1, nullptr},            // EXIF only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.pngCompression));
        const tovincli::OutputFormat format = FormatNamed(c.format, c.pngCompression);
        Bitmap result(FreeImage_Clone(picture.get()));
        ASSERT_TRUE(tovincli::PrepareForFormat(result, format));
        tovincli::SetBitmapResolution(result.get(), tovincli::ResolutionFromDpi(300));
        std::vector<uint8_t> bytes;
        std::string reason;
        ASSERT_TRUE(tovincli::EncodeResult(result.get(), format, &metadata, bytes, reason))
            << reason;
        if (std::string(c.format) == "jpg") {
            EXPECT_EQ(JfifDensity(bytes), c.ownField);
        }
        if (std::string(c.format) == "png") {
            EXPECT_EQ(PngPhys(bytes), c.ownField);
        }
        const fs::path written = dir / (std::string("result.") + c.format);
        {
            std::ofstream out(written, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        }
        // The EXIF as a reader sees it (for PNG, its eXIf chunk, by our reader of it).
        const Exiv2::ExifData exif = tovincli::ReadFileMetadata(written.string()).exif;
        ASSERT_TRUE(exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution")) != exif.end());
        EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"))->toString(), "300/1");
        EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"))->toString(), "300/1");
        EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"))->toLong(), 2);
        // FreeImage reads JFIF and pHYs back as the same resolution (TIFF's
        // tags are its EXIF's, read above; FreeImage's TIFF reader reads freed
        // memory for a TIFF with a profile, under ASan).
        if (std::string(c.format) == "jpg" || std::string(c.format) == "png") {
            Bitmap back(FreeImage_Load(FreeImage_GetFileType(written.c_str(), 0), written.c_str(), 0));
            EXPECT_EQ(FreeImage_GetDotsPerMeterX(back.get()), 11811u);
            EXPECT_EQ(FreeImage_GetDotsPerMeterY(back.get()), 11811u);
        }
    }
}

// --- HEIF results ------------------------------------------------------------

struct HeifFile {
    std::unique_ptr<heif_context, void (*)(heif_context*)> context{heif_context_alloc(),
                                                                   heif_context_free};
    heif_image_handle* handle = nullptr;
    ~HeifFile() { heif_image_handle_release(handle); }
};

// Opens the bytes in libheif; false with libheif's words.
::testing::AssertionResult OpenHeif(const std::vector<uint8_t>& bytes, HeifFile& file) {
    heif_error error = heif_context_read_from_memory_without_copy(file.context.get(), bytes.data(),
                                                                  bytes.size(), nullptr);
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(file.context.get(), &file.handle);
    if (error.code != heif_error_Ok) return ::testing::AssertionFailure() << error.message;
    return ::testing::AssertionSuccess();
}

// The mean difference per channel (R, G, B, A) between the picture and the
// file's pixels as libheif decodes them.
std::array<double, 4> MeanDifference(FIBITMAP* picture, heif_image_handle* handle) {
    heif_image* decoded = nullptr;
    EXPECT_EQ(heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                                nullptr)
                  .code,
              heif_error_Ok);
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(decoded, heif_image_release);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const unsigned width = FreeImage_GetWidth(picture), height = FreeImage_GetHeight(picture);
    std::array<double, 4> sums{};
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* from = plane + static_cast<size_t>(y) * stride;
        for (unsigned x = 0; x < width; ++x, from += 4) {
            const Pixel expected = GetPixel(picture, static_cast<int>(x), static_cast<int>(y));
            sums[0] += std::abs(from[0] - expected.r);
            sums[1] += std::abs(from[1] - expected.g);
            sums[2] += std::abs(from[2] - expected.b);
            sums[3] += std::abs(from[3] - expected.a);
        }
    }
    for (double& sum : sums) sum /= static_cast<double>(width) * height;
    return sums;
}

std::vector<uint8_t> MetadataOf(heif_image_handle* handle, const char* type) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, type, &id, 1) != 1) return {};
    std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle, id));
    heif_image_handle_get_metadata(handle, id, block.data());
    return block;
}

// Mean differences from the picture measured at quality 90 on this small
// photo (240 pixels wide; 4:2:0 chroma costs most in blue): AVIF 1.5, 1.0,
// 2.0 (R, G, B), HEIC 1.0, 0.5, 1.5; alpha below 0.1. The bound leaves room
// for other encoder versions and fails on channels swapped or alpha lost.
constexpr double kMeanDifferenceAtQuality90 = 3.0;

TEST_F(ResultFormatsTest, AvifAndHeicOpenInLibheifCloseToThePictureWithAlphaProfileAndMetadata) {
    const Bitmap picture = PhotoWithAlpha();
    const tovincli::PictureMetadata metadata = CameraMetadata();
    for (const char* name : {"avif", "heic"}) {
        SCOPED_TRACE(name);
        const tovincli::OutputFormat format = FormatNamed(name);
        ASSERT_TRUE(format.heif);
        EXPECT_EQ(format.extension, std::string(".") + name);
        Bitmap result(FreeImage_Clone(picture.get()));
        tovincli::SetBitmapResolution(result.get(), tovincli::ResolutionFromDpi(300));
        std::vector<uint8_t> bytes;
        std::string reason;
        ASSERT_TRUE(tovincli::EncodeResult(result.get(), format, &metadata, bytes, reason)) << reason;

        HeifFile file;
        ASSERT_TRUE(OpenHeif(bytes, file));
        EXPECT_EQ(heif_image_handle_get_width(file.handle), 240);
        EXPECT_EQ(heif_read_main_brand(bytes.data(), static_cast<int>(bytes.size())),
                  heif_fourcc_to_brand(std::string(name) == "avif" ? "avif" : "heic"));
        ASSERT_TRUE(heif_image_handle_has_alpha_channel(file.handle));
        const std::array<double, 4> differences = MeanDifference(picture.get(), file.handle);
        for (double difference : differences) EXPECT_LT(difference, kMeanDifferenceAtQuality90);

        // The sRGB profile, as other results carry it; AVIF also says sRGB by
        // numbers beside it (libheif 1.15 writes HEIC's numbers only into the
        // HEVC stream).
        std::vector<uint8_t> profile(heif_image_handle_get_raw_color_profile_size(file.handle));
        ASSERT_FALSE(profile.empty());
        heif_image_handle_get_raw_color_profile(file.handle, profile.data());
        EXPECT_EQ(profile, tovincli::SrgbProfileBytes());
        if (std::string(name) == "avif") {
            heif_color_profile_nclx* nclx = nullptr;
            ASSERT_EQ(heif_image_handle_get_nclx_color_profile(file.handle, &nclx).code,
                      heif_error_Ok);
            EXPECT_EQ(nclx->color_primaries, heif_color_primaries_ITU_R_BT_709_5);
            EXPECT_EQ(nclx->transfer_characteristics, heif_transfer_characteristic_IEC_61966_2_1);
            EXPECT_TRUE(nclx->full_range_flag);
            heif_nclx_color_profile_free(nclx);
        }

        // EXIF as HEIF stores it (the TIFF header's offset first), with the
        // result's resolution; the XMP packet.
        const std::vector<uint8_t> exifBlock = MetadataOf(file.handle, "Exif");
        ASSERT_GT(exifBlock.size(), 4u);
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, exifBlock.data() + 4, exifBlock.size() - 4);
        EXPECT_EQ(exif["Exif.Image.Make"].toString(), "Tovin Camera Works");
        EXPECT_EQ(exif["Exif.Image.XResolution"].toString(), "300/1");
        EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
        const std::vector<uint8_t> xmp = MetadataOf(file.handle, "mime");
        EXPECT_NE(std::string(xmp.begin(), xmp.end()).find("Harbour at dawn"), std::string::npos);

        // Without metadata (--strip) none is written.
        Bitmap stripped(FreeImage_Clone(picture.get()));
        ASSERT_TRUE(tovincli::EncodeResult(stripped.get(), format, nullptr, bytes, reason)) << reason;
        HeifFile strippedFile;
        ASSERT_TRUE(OpenHeif(bytes, strippedFile));
        EXPECT_EQ(heif_image_handle_get_number_of_metadata_blocks(strippedFile.handle, nullptr), 0);
    }
}

// Every thread of the process now, with the number of CPUs it may run on.
int WidestThreadAffinity() {
    int widest = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(std::stoi(task.path().filename().string()), sizeof set, &set) == 0)
            widest = std::max(widest, CPU_COUNT(&set));
    }
    return widest;
}

// A HEIC result is encoded on the calling thread's CPUs alone: x265's thread
// pool would set its threads' affinity to every CPU of the machine, past the
// CPUs the run may use (taskset, -j).
TEST_F(ResultFormatsTest, HeicIsEncodedWithinTheCpusTheRunMayUse) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two CPUs to tell one from all";
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::atomic<bool> encoding{true};
    std::atomic<int> widest{0};
    std::thread watcher([&] {
        while (encoding) widest = std::max(widest.load(), WidestThreadAffinity());
    });
    const Bitmap picture = PhotoWithAlpha();
    std::vector<uint8_t> bytes;
    std::string reason;
    const bool encoded = tovincli::EncodeResult(picture.get(), FormatNamed("heic"), nullptr, bytes, reason);
    encoding = false;
    watcher.join();
    sched_setaffinity(0, sizeof allowed, &allowed);
    ASSERT_TRUE(encoded) << reason;
    EXPECT_EQ(widest.load(), 1);
}

// A composite of a grey or palette base is an 8-bit bitmap; libheif takes it as RGB.
TEST_F(ResultFormatsTest, AnEightBitResultIsWrittenAsRgb) {
    Bitmap grey(FreeImage_Allocate(32, 24, 8));
    RGBQUAD* palette = FreeImage_GetPalette(grey.get());
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    for (unsigned y = 0; y < 24; ++y) std::fill_n(FreeImage_GetScanLine(grey.get(), y), 32, 150);
    for (const char* name : {"avif", "heic"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes;
        std::string reason;
        ASSERT_TRUE(tovincli::EncodeResult(grey.get(), FormatNamed(name), nullptr, bytes, reason))
            << reason;
        HeifFile file;
        ASSERT_TRUE(OpenHeif(bytes, file));
        Bitmap expected(FreeImage_ConvertTo32Bits(grey.get()));
        for (double difference : MeanDifference(expected.get(), file.handle))
            EXPECT_LT(difference, 1.5);
    }
}

// A result's name must end as the format's files do; HEIC's two spellings are one format.
TEST_F(ResultFormatsTest, ResultNamesFitTheHeifFormatTheyAreWrittenIn) {
    const tovincli::OutputFormat avif = FormatNamed("avif"), heic = FormatNamed("HEIC");
    EXPECT_TRUE(tovincli::NameFitsFormat("photo.avif", avif));
    EXPECT_TRUE(tovincli::NameFitsFormat("photo.AVIF", avif));
    EXPECT_FALSE(tovincli::NameFitsFormat("photo.heic", avif));
    EXPECT_FALSE(tovincli::NameFitsFormat("photo", avif));
    EXPECT_FALSE(tovincli::NameFitsFormat("photo.png", avif));
    EXPECT_TRUE(tovincli::NameFitsFormat("photo.heif", heic));
    EXPECT_FALSE(tovincli::NameFitsFormat("photo.avif", heic));
    EXPECT_TRUE(tovincli::NameFitsFormat("photo.png", FormatNamed("png")));
}

}  // namespace
}  // namespace tovintest

#endif  // TOVIN_PICTURES_LIBRARY
