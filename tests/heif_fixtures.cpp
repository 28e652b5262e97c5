/*
 * Makes HEIF test files with libheif from pixels the tests supply. WriteHeif copies a FreeImage
 * picture's 8-bit red, green and blue into one interleaved libheif plane, optionally tags it with
 * an ICC profile or an nclx colour description, and encodes it with the orientation stored both in
 * the container and in an EXIF block from ExifWithOrientation. WriteDeepHeic does the same for
 * 16-bit samples at a chosen bit depth, with no orientation. Each runs one context through
 * allocate, encode, write and release. Under AddressSanitizer each turns leak checking off for the
 * span of its call.
 */
#include "heif_fixtures.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tovintest {

// Encodes an EXIF block holding just the Image.Orientation tag, in little-endian byte order, ready
// for heif_context_add_exif_metadata.
std::vector<uint8_t> ExifWithOrientation(int orientation) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return blob;
}

// HEIF by libheif's own encoder, which records the orientation as the
// container's rotation and mirroring.
void WriteHeif(FIBITMAP* picture, heif_compression_format compression, int orientation,
               const fs::path& path, const std::vector<uint8_t>& profile,
               heif_color_primaries primaries) {
#if defined(__SANITIZE_ADDRESS__)
    // libx265 keeps about 1 kB of each encoder it makes to the end of the
    // process; the fixtures are made here, not in the code under test.
    struct LeaksIgnored {
        // The guard lives for the whole function, so leak checking stays off until it returns,
        // including the early return a failed ASSERT_EQ makes.
        LeaksIgnored() { __lsan_disable(); }
        ~LeaksIgnored() { __lsan_enable(); }
    } leaksIgnored;
#endif
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // A failed fatal assertion returns from this void function at once, so the steps below never
    // run without an encoder.
    ASSERT_EQ(heif_context_get_encoder_for_format(context, compression, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 95);
    const int width = static_cast<int>(FreeImage_GetWidth(picture));
    const int height = static_cast<int>(FreeImage_GetHeight(picture));
    heif_image* image = nullptr;
    // The image is created with interleaved RGB chroma, and then its single interleaved plane of 8
    // bits per channel (3 bytes a pixel) is added.
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel p = GetPixel(picture, x, y);
            // Rows are addressed by the stride libheif reports, which may exceed width times 3;
            // with stride 64, pixel (2, 1) starts at byte 64 + 6 = 70.
            uint8_t* to = plane + y * stride + x * 3;
            to[0] = p.r, to[1] = p.g, to[2] = p.b;
        }
    // An empty profile attaches no ICC data.
    if (!profile.empty())
        heif_image_set_raw_color_profile(image, "prof", profile.data(), profile.size());
    // Sets the given primaries, the IEC 61966-2-1 transfer, BT.601 matrix coefficients and full
    // range.
    if (primaries != heif_color_primaries_unspecified) {  // colours by numbers ("nclx")
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        heif_nclx_color_profile_set_color_primaries(nclx, primaries);
        heif_nclx_color_profile_set_transfer_characteristics(nclx, heif_transfer_characteristic_IEC_61966_2_1);
        heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6);
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The same orientation number goes to the container here and to the EXIF block below, so the
    // two records agree.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_encode_image(context, image, encoder, options, &handle).code, heif_error_Ok);
    // The EXIF block is attached to the handle that encoding returns, so it can only be added
    // after the encode.
    const std::vector<uint8_t> exif = ExifWithOrientation(orientation);
    heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()));
    ASSERT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
    heif_encoding_options_free(options);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

void WriteDeepHeic(const std::vector<uint16_t>& samples, unsigned width, unsigned height,
                   unsigned channels, int bits, const fs::path& path, const std::vector<uint8_t>& profile) {
#if defined(__SANITIZE_ADDRESS__)
    struct LeaksIgnored {  // as in WriteHeif
        LeaksIgnored() { __lsan_disable(); }
        ~LeaksIgnored() { __lsan_enable(); }
    } leaksIgnored;
#endif
    // The buffer must hold exactly width × height × channels samples; the size_t product keeps
    // large sizes from wrapping in unsigned arithmetic.
    ASSERT_EQ(samples.size(), size_t{width} * height * channels);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 100);
    heif_image* image = nullptr;
    // Four channels choose RGBA; any other count is treated as RGB.
    heif_image_create(static_cast<int>(width), static_cast<int>(height), heif_colorspace_RGB,
                      channels == 4 ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE,
                      &image);
    // `bits` sets the plane's depth, while each sample still takes two bytes in the plane.
    heif_image_add_plane(image, heif_channel_interleaved, static_cast<int>(width), static_cast<int>(height), bits);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned i = 0; i < width * channels; ++i) {
            const uint16_t sample = samples[size_t{y} * width * channels + i];
            // Little-endian, low byte first: the sample 0x03FF is stored as 0xFF, then 0x03.
            plane[size_t{y} * stride + 2 * i] = static_cast<uint8_t>(sample);
            plane[size_t{y} * stride + 2 * i + 1] = static_cast<uint8_t>(sample >> 8);
        }
    if (!profile.empty()) heif_image_set_raw_color_profile(image, "prof", profile.data(), profile.size());
    heif_image_handle* handle = nullptr;
    // Null options leave libheif's defaults, so no orientation is recorded.
    ASSERT_EQ(heif_context_encode_image(context, image, encoder, nullptr, &handle).code, heif_error_Ok);
    ASSERT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

}  // namespace tovintest
