#include "reduced_decode.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace tovincli {

namespace {

// The reduced picture must be at least twice the size the module scales it to
// (libvips' thumbnail leaves the same factor). A reduced decode comes out
// differently sharp than the host's filter scaling the whole picture down; with
// the rescale left less than twice, detailed photos differ from the whole
// picture's composite by 1.2 to 1.9 on average per channel, with twice or more
// by under 0.8.
bool CoversTwice(tovin::Size reduced, tovin::Size wanted) {
    return reduced.width >= 2 * uint64_t{wanted.width} &&
           reduced.height >= 2 * uint64_t{wanted.height};
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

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

// A still WebP decoded by libwebp straight to the reduced size, as FreeImage
// lays out its bitmaps (BGR or BGRA, rows from the bottom). Animated files
// and those libwebp cannot describe are left to FreeImage (false, no reason).
bool DecodeWebpScaled(const PictureSource& source, tovin::Size size, DecodedPixels& decoded,
                      std::string& reason) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(source.path, bytes)) return false;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) ||
        WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK ||
        config.input.has_animation)
        return false;
    const bool alpha = config.input.has_alpha != 0;
    Bitmap pixels(FreeImage_Allocate(size.width, size.height, alpha ? 32 : 24));
    if (!pixels) {
        reason = "no memory for the picture";
        return true;
    }
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(size.width);
    config.options.scaled_height = static_cast<int>(size.height);
    config.options.flip = 1;  // FreeImage's first row in memory is the bottom one
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = FreeImage_GetBits(pixels.get());
    config.output.u.RGBA.stride = static_cast<int>(FreeImage_GetPitch(pixels.get()));
    config.output.u.RGBA.size = size_t{FreeImage_GetPitch(pixels.get())} * size.height;
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        reason = std::string("cannot be read as WebP (") + WebpStatusText(status) + ")";
        return true;
    }
    decoded.pixels = std::move(pixels);
    return true;
}

}  // namespace

std::optional<ShrinkTarget> ShrinkTargetFor(const Placement& placement, bool exact,
                                            const std::string& basePath) {
    if (exact) return std::nullopt;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(basePath.c_str(), 0);
    unsigned width = 0, height = 0;
    if (format == FIF_UNKNOWN || !ReadHeaderSize(basePath, format, width, height) || width == 0 ||
        height == 0)
        return std::nullopt;
    const tovin::FitMode mode = tovin::ChooseFitMode(placement.fit ? 0 : 1, placement.fit ? 1 : 0);
    return ShrinkTarget{mode, {width, height}};
}

tovin::Size ReducedSize(tovin::Size picture, unsigned factor) {
    return {(picture.width + factor - 1) / factor, (picture.height + factor - 1) / factor};
}

Reduction ChooseReduction(const ShrinkTarget& target, tovin::Size upright, unsigned largest) {
    if (upright.width == 0 || upright.height == 0 || target.base.width == 0 ||
        target.base.height == 0)
        return {1, upright};
    const tovin::Size wanted = tovin::ScaledSize(target.mode, target.base, upright);
    const auto placedAlike = [&](tovin::Size kept) {
        const tovin::Size scaled = tovin::ScaledSize(target.mode, target.base, kept);
        return scaled.width == wanted.width && scaled.height == wanted.height;
    };
    for (unsigned factor = largest; factor > 1; factor /= 2) {
        const tovin::Size reduced = ReducedSize(upright, factor);
        if (!CoversTwice(reduced, wanted)) continue;
        const tovin::Size whole{upright.width / factor, upright.height / factor};
        for (const tovin::Size kept : {reduced, tovin::Size{whole.width, reduced.height},
                                       tovin::Size{reduced.width, whole.height}, whole}) {
            if (kept.width > 0 && kept.height > 0 && CoversTwice(kept, wanted) && placedAlike(kept))
                return {factor, kept};
        }
    }
    return {1, upright};
}

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

int JpegReductionFlags(tovin::Size stored, unsigned reduction) {
    if (reduction <= 1) return 0;
    // FreeImage decodes at 1/d for the largest d in 2, 4, 8 with longer side /
    // hint >= d; the longer side divided by d, rounded down, meets that exactly
    // and stays above longer side / 2d.
    const unsigned longer = std::max(stored.width, stored.height);
    const unsigned hint = longer / reduction;
    if (hint == 0 || hint > 0x7fff) return 0;
    return static_cast<int>(hint << 16);
}

bool DecodeReduced(const PictureSource& source, int orientation, const ShrinkTarget& target,
                   DecodedPixels& decoded, std::string& reason) {
    const tovin::Size stored{source.width, source.height};
    const bool turned = OrientationSwapsSides(orientation);
    const bool reducible = !source.heif && (source.format == FIF_JPEG || source.format == FIF_WEBP);
    const Reduction reduction =
        reducible ? ChooseReduction(target, turned ? tovin::Size{stored.height, stored.width} : stored)
                  : Reduction{};
    if (reduction.factor == 1) return DecodeFully(source, decoded, reason);
    const tovin::Size kept =
        turned ? tovin::Size{reduction.kept.height, reduction.kept.width} : reduction.kept;

    if (source.format == FIF_WEBP) {
        // libwebp scales to any size: straight to the part kept.
        if (DecodeWebpScaled(source, kept, decoded, reason)) return decoded.pixels != nullptr;
        return DecodeFully(source, decoded, reason);
    }
    if (!DecodeFully(source, decoded, reason, JpegReductionFlags(stored, reduction.factor)))
        return false;
    FIBITMAP* pixels = decoded.pixels.get();
    if (FreeImage_GetWidth(pixels) == kept.width && FreeImage_GetHeight(pixels) == kept.height)
        return true;
    // The last column or row, rounded up from part of a pixel, is left out: a
    // view of the rest, so that no second copy of the picture is made.
    Bitmap view(FreeImage_CreateView(pixels, 0, 0, kept.width, kept.height));
    if (!view) {
        reason = "no memory for the picture";
        return false;
    }
    decoded.storage = std::move(decoded.pixels);
    decoded.pixels = std::move(view);
    return true;
}

}  // namespace tovincli
