#include "heif_writer.h"

#include <libheif/heif.h>

#include <memory>

#include "colour.h"
#include "heif_pointers.h"
#include "picture_types.h"

namespace tovincli {

namespace {

// aom's speed, 0 (slowest) to 9. Measured on a 1000 x 1000 composite at
// quality 90: libheif's default, 6, takes 5.9 s; 8 takes 1.0 s for a file a
// quarter larger and the same mean difference from the PNG (1.0 per channel).
constexpr int kAomSpeed = 8;

// x265's preset. libheif's default, "slow", took twice the CPU time for the
// same mean difference from the PNG result (1.24 per channel) and a file
// within 3 % of the size, on 1350 x 900 composites at quality 90.
constexpr const char* kX265Preset = "medium";

heif_compression_format CompressionOf(HeifCodec codec) {
    return codec == HeifCodec::Avif ? heif_compression_AV1 : heif_compression_HEVC;
}

heif_error AppendToBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(userdata);
    const auto* from = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), from, from + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The picture's pixels as libheif takes them: rows from the top, R G B (A).
HeifImage HeifImageOf(FIBITMAP* picture, std::string& reason) {
    const int width = static_cast<int>(FreeImage_GetWidth(picture));
    const int height = static_cast<int>(FreeImage_GetHeight(picture));
    const bool alpha = FreeImage_GetBPP(picture) == 32;
    heif_image* created = nullptr;
    heif_error error = heif_image_create(width, height, heif_colorspace_RGB,
                                         alpha ? heif_chroma_interleaved_RGBA
                                               : heif_chroma_interleaved_RGB,
                                         &created);
    HeifImage image(created);
    if (error.code == heif_error_Ok)
        error = heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t* plane = error.code == heif_error_Ok
                         ? heif_image_get_plane(image.get(), heif_channel_interleaved, &stride)
                         : nullptr;
    if (!plane) {
        reason = std::string("libheif has no room for the picture (") + error.message + ")";
        return nullptr;
    }
    const unsigned channels = alpha ? 4 : 3;
    for (int row = 0; row < height; ++row) {
        const BYTE* from = FreeImage_GetScanLine(picture, height - 1 - row);  // bottom-up
        uint8_t* to = plane + static_cast<size_t>(row) * stride;
        for (int x = 0; x < width; ++x, from += channels, to += channels) {
            to[0] = from[FI_RGBA_RED];
            to[1] = from[FI_RGBA_GREEN];
            to[2] = from[FI_RGBA_BLUE];
            if (alpha) to[3] = from[FI_RGBA_ALPHA];
        }
    }
    return image;
}

// sRGB by numbers: BT.709 primaries, the sRGB curve, full-range samples; the
// matrix (BT.601) is also what the encoder turns RGB into YCbCr by.
HeifNclx SrgbNclx() {
    HeifNclx nclx(heif_nclx_color_profile_alloc());
    if (!nclx) return nullptr;
    heif_nclx_color_profile_set_color_primaries(nclx.get(), heif_color_primaries_ITU_R_BT_709_5);
    heif_nclx_color_profile_set_transfer_characteristics(
        nclx.get(), heif_transfer_characteristic_IEC_61966_2_1);
    heif_nclx_color_profile_set_matrix_coefficients(nclx.get(),
                                                    heif_matrix_coefficients_ITU_R_BT_601_6);
    nclx->full_range_flag = 1;
    return nclx;
}

std::string Failed(const char* what, const heif_error& error) {
    return std::string(what) + " (" + error.message + ")";
}

}  // namespace

bool HeifCodecFor(const std::string& name, HeifCodec& codec) {
    if (name == "avif") {
        codec = HeifCodec::Avif;
        return true;
    }
    if (name == "heic" || name == "heif") {
        codec = HeifCodec::Heic;
        return true;
    }
    return false;
}

std::string MissingHeifEncoder(HeifCodec codec) {
    if (heif_have_encoder_for_format(CompressionOf(codec))) return {};
    return codec == HeifCodec::Avif
               ? "this libheif has no AV1 encoder for AVIF results (Debian's libheif1 brings aom)"
               : "this libheif has no HEVC encoder for HEIC results (Debian's libheif1 brings x265)";
}

bool EncodeHeif(FIBITMAP* picture, HeifCodec codec, int quality, const HeifExtras& extras,
                std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    const HeifContext context(heif_context_alloc());
    if (!context) {
        reason = "no memory to encode the result";
        return false;
    }
    heif_encoder* found = nullptr;
    heif_error error = heif_context_get_encoder_for_format(context.get(), CompressionOf(codec), &found);
    const HeifEncoder encoder(found);
    if (error.code != heif_error_Ok) {
        reason = Failed("libheif has no encoder for it", error);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    if (codec == HeifCodec::Avif) {
        // aom keeps the alpha picture at its own quality (50) unless told.
        heif_encoder_set_parameter_integer(encoder.get(), "alpha-quality", quality);
        heif_encoder_set_parameter_integer(encoder.get(), "speed", kAomSpeed);
    } else {
        heif_encoder_set_parameter_string(encoder.get(), "preset", kX265Preset);
        // x265's thread pool sets its threads' CPU affinity to every CPU of the
        // machine, past those the run may use, and each worker's picture would
        // start a pool of one thread per CPU. Without it, a picture is encoded
        // on its worker's own thread: tovin's workers give the parallelism.
        heif_encoder_set_parameter_string(encoder.get(), "x265:pools", "none");
    }

    // A composite of a palette or grey base comes as it is: libheif takes RGB(A).
    const unsigned depth = FreeImage_GetBPP(picture);
    const Bitmap converted(depth == 24 || depth == 32 ? nullptr : FreeImage_ConvertTo32Bits(picture));
    if (depth != 24 && depth != 32 && !converted) {
        reason = "no memory to encode the result";
        return false;
    }
    const HeifImage image =
        HeifImageOf(converted ? converted.get() : picture, reason);
    if (!image) return false;
    const std::vector<uint8_t>& srgb = SrgbProfileBytes();
    const auto nclx = SrgbNclx();
    const HeifEncodingOptions options(heif_encoding_options_alloc());
    if (!nclx || !options) {
        reason = "no memory to encode the result";
        return false;
    }
    error = heif_image_set_raw_color_profile(image.get(), "prof", srgb.data(), srgb.size());
    if (error.code == heif_error_Ok) error = heif_image_set_nclx_color_profile(image.get(), nclx.get());
    if (error.code != heif_error_Ok) {
        reason = Failed("libheif cannot take its colour profile", error);
        return false;
    }
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    options->output_nclx_profile = nclx.get();

    heif_image_handle* encoded = nullptr;
    error = heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &encoded);
    const HeifHandle handle(encoded);
    if (error.code != heif_error_Ok) {
        reason = Failed("libheif could not encode it", error);
        return false;
    }
    if (!extras.exifBlock.empty())
        error = heif_context_add_exif_metadata(context.get(), handle.get(), extras.exifBlock.data(),
                                               static_cast<int>(extras.exifBlock.size()));
    if (error.code == heif_error_Ok && !extras.xmpPacket.empty())
        error = heif_context_add_XMP_metadata(context.get(), handle.get(), extras.xmpPacket.data(),
                                              static_cast<int>(extras.xmpPacket.size()));
    if (error.code != heif_error_Ok) {
        reason = Failed("libheif cannot take its metadata (--strip leaves it out)", error);
        return false;
    }
    heif_writer writer{1, AppendToBytes};
    error = heif_context_write(context.get(), &writer, &bytes);
    if (error.code != heif_error_Ok) {
        reason = Failed("libheif could not write it", error);
        return false;
    }
    return true;
}

bool EncodeHeifResult(FIBITMAP* picture, HeifCodec codec, int quality,
                      const PictureMetadata* metadata, const ResultFacts& facts,
                      std::vector<uint8_t>& bytes, std::string& reason) {
    HeifExtras extras;
    if (metadata &&
        !EncodeMetadataBlocks(*metadata, facts, extras.exifBlock, extras.xmpPacket, reason))
        return false;
    return EncodeHeif(picture, codec, quality, extras, bytes, reason);
}

}  // namespace tovincli
