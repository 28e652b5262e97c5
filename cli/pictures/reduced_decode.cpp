#include "reduced_decode.h"

#include <FreeImage.h>

#include "freeimage_decode.h"
#include "heif_reader.h"
#include "jpeg_shrink.h"
#include "library_messages.h"
#include "png_shrink.h"
#include "row_decoder.h"
#include "tiff_shrink.h"
#include "webp_shrink.h"

namespace tovincli {

namespace {

// A format read reduced: the steps its decoder offers, the decoder, and, where
// FreeImage's own decode can reduce it, its load flags for a reduction by
// halvings (null: FreeImage decodes it whole).
struct ReducedFormat {
    FREE_IMAGE_FORMAT format;  // FIF_UNKNOWN: HEIF, which libheif reads
    ReductionSteps steps;
    RowDecoder decode;
    int (*freeImageHint)(tovin::Size stored, unsigned eighths);
};

constexpr ReducedFormat kReducedFormats[] = {
    {FIF_JPEG, ReductionSteps::Eighths, &DecodeJpeg, &JpegReductionFlags},
    {FIF_WEBP, ReductionSteps::WholeScales, &DecodeWebp, nullptr},
    {FIF_PNG, ReductionSteps::Boxes, &DecodePng, nullptr},
    {FIF_TIFF, ReductionSteps::Boxes, &DecodeTiff, nullptr},
    {FIF_UNKNOWN, ReductionSteps::Boxes, &DecodeHeif, nullptr},
};

const ReducedFormat* ReducedFormatOf(const PictureSource& source) {
    const FREE_IMAGE_FORMAT format = source.heif ? FIF_UNKNOWN : source.format;
    if (format == FIF_UNKNOWN && !source.heif) return nullptr;
    for (const ReducedFormat& row : kReducedFormats)
        if (row.format == format) return &row;
    return nullptr;
}

// The part kept of a reduced picture: the last column or row, rounded up from
// part of a pixel, is left out as a view of the rest, so that no second copy
// of the picture is made.
bool KeepPart(tovin::Size kept, DecodedPixels& decoded, std::string& reason) {
    FIBITMAP* pixels = decoded.pixels.get();
    if (FreeImage_GetWidth(pixels) == kept.width && FreeImage_GetHeight(pixels) == kept.height)
        return true;
    Bitmap view(FreeImage_CreateView(pixels, 0, 0, kept.width, kept.height));
    if (!view) {
        reason = "no memory for the picture";
        return false;
    }
    decoded.storage = std::move(decoded.pixels);
    decoded.pixels = std::move(view);
    return true;
}

// FreeImage's whole decode, reduced by its size hint where the format has one.
bool DecodeWithFreeImage(const ReducedFormat& row, const PictureSource& source, tovin::Size upright,
                         bool turned, const ShrinkTarget& target, DecodedPixels& decoded,
                         std::string& reason) {
    if (!row.freeImageHint) return DecodeFully(source, decoded, reason);
    const Reduction reduction =
        AsStored(ChooseReduction(target, upright, ReductionSteps::Halvings), turned);
    if (!DecodeFully(source, decoded, reason,
                     row.freeImageHint({source.width, source.height}, reduction.eighths)))
        return false;
    return KeepPart(reduction.kept, decoded, reason);
}

}  // namespace

bool DecodeReduced(const PictureSource& source, int orientation, const ShrinkTarget& target,
                   DecodedPixels& decoded, std::string& reason) {
    const ReducedFormat* row = ReducedFormatOf(source);
    if (!row) return DecodeFully(source, decoded, reason);
    // libheif turns HEIF pictures upright itself.
    const bool turned = !source.heif && OrientationSwapsSides(orientation);
    const tovin::Size upright = turned ? tovin::Size{source.height, source.width}
                                       : tovin::Size{source.width, source.height};
    const Reduction chosen = ChooseReduction(target, upright, row->steps);
    if (!ReducesWhileDecoding(chosen)) return DecodeFully(source, decoded, reason);
    const Reduction reduction = AsStored(chosen, turned);
    ClearCaughtMessages();
    switch (row->decode(source, reduction, decoded, reason)) {
        case RowDecodeOutcome::Decoded:
            decoded.messages = CaughtMessages();
            return KeepPart(reduction.kept, decoded, reason);
        case RowDecodeOutcome::Failed: return false;
        case RowDecodeOutcome::LeftToFreeImage: break;
    }
    return DecodeWithFreeImage(*row, source, upright, turned, target, decoded, reason);
}

}  // namespace tovincli
