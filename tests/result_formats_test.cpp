// Results as printers and web shops take them: the print resolution in every
// place a format has for it, and AVIF and HEIC written by libheif with their
// colours and metadata.
#ifdef TOVIN_PICTURES_LIBRARY

#include <FreeImage.h>
#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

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
