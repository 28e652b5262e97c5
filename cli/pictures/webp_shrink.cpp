/*
 * Decodes a still WebP with libwebp, scaling it straight to the kept size into a FreeImage bitmap.
 * It reads the whole file, checks the header's features, allocates the bitmap and points libwebp's
 * output at that bitmap's memory before decoding. Failures before the allocation leave the file to
 * FreeImage; a failed allocation or decode fails with a reason.
 */
#include "webp_shrink.h"

#include <webp/decode.h>

#include <vector>

#include "picture_stream.h"

namespace tovincli {

namespace {

// A WebP file states its size in 32 bits: no larger one is read.
constexpr size_t kLargestWebp = size_t{1} << 32;

// Maps the statuses libwebp returns to reason phrases; any other status gets the general phrase.
const char* WebpStatusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "corrupt WebP bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "premature end of WebP data";
        default: return "WebP decoding failed";
    }
}

}  // namespace

RowDecodeOutcome DecodeWebp(const PictureSource& source, const Reduction& reduction,
                            DecodedPixels& decoded, std::string& reason) {
    // The kept size is used as it is, with no eighths scale first, since libwebp scales to any
    // size.
    const tovin::Size size = reduction.kept;
    std::vector<uint8_t> bytes;
    // An unreadable file, or one larger than a WebP can state, is left to FreeImage.
    if (!ReadAllBytes(source.file, kLargestWebp, bytes)) return RowDecodeOutcome::LeftToFreeImage;
    WebPDecoderConfig config;
    // WebPGetFeatures reads only the header (size, alpha, animation); a header it rejects leaves
    // the file to FreeImage rather than failing.
    if (!WebPInitDecoderConfig(&config) ||
        WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK ||
        config.input.has_animation)
        return RowDecodeOutcome::LeftToFreeImage;
    const bool alpha = config.input.has_alpha != 0;
    // 32 bits with alpha and 24 without, matching the MODE_BGRA or MODE_BGR output chosen below.
    Bitmap pixels(FreeImage_Allocate(size.width, size.height, alpha ? 32 : 24));
    if (!pixels) {
        reason = "no memory for the picture";
        return RowDecodeOutcome::Failed;
    }
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(size.width);
    config.options.scaled_height = static_cast<int>(size.height);
    config.options.flip = 1;  // FreeImage's first row in memory is the bottom one
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    // libwebp writes into the bitmap's own pixels rather than a buffer of its own.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = FreeImage_GetBits(pixels.get());
    // The stride is FreeImage's pitch, because FreeImage pads each row to four bytes: a 3-pixel
    // BGR row holds 9 bytes but takes 12.
    config.output.u.RGBA.stride = static_cast<int>(FreeImage_GetPitch(pixels.get()));
    config.output.u.RGBA.size = size_t{FreeImage_GetPitch(pixels.get())} * size.height;
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    // Called whether or not the decode succeeded; with external memory it does not free the
    // bitmap's pixels.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        reason = std::string("cannot be read as WebP (") + WebpStatusText(status) + ")";
        return RowDecodeOutcome::Failed;
    }
    decoded.pixels = std::move(pixels);
    return RowDecodeOutcome::Decoded;
}

}  // namespace tovincli
