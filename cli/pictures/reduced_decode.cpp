#include "reduced_decode.h"

#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

// jpeglib.h needs FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "grey_levels.h"
#include "heif_reader.h"
#include "library_messages.h"
#include "pictures.h"
#include "png_shrink.h"
#include "area_shrink.h"
#include "row_shrinker.h"
#include "tiff_shrink.h"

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

// libjpeg's errors and warnings go where FreeImage sends them (caught with
// every other library's, in libjpeg's words), and an error ends the decode
// through a jump, as in FreeImage's JPEG reader.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void PassJpegMessageOn(j_common_ptr decoder) {
    char text[JMSG_LENGTH_MAX];
    (*decoder->err->format_message)(decoder, text);
    FreeImage_OutputMessageProc(FIF_JPEG, "%s", text);
}

void EndJpegDecode(j_common_ptr decoder) {
    (*decoder->err->output_message)(decoder);
    // FreeImage reads past markers libjpeg does not know; so does tovin.
    if (decoder->err->msg_code == JERR_UNKNOWN_MARKER) return;
    std::longjmp(reinterpret_cast<JpegErrors*>(decoder->err)->jump, 1);
}

enum class JpegOutcome { Decoded, Failed, LeftToFreeImage };

// A JPEG decoded by libjpeg-turbo at eighths/8 of its size, with the accurate
// inverse DCT as FreeImage's JPEG_ACCURATE (to `reduced`, or it is left to
// FreeImage), then shrunk row by row as `shrink` asks, straight into a bitmap laid out as
// FreeImage's (BGR rows from the bottom, or 8-bit grey levels). CMYK and YCCK
// pictures are left to FreeImage, whose reading of Adobe's inverted CMYK the
// colour conversion expects. Nothing in this function may need destroying when
// the error handler jumps back into it: what it holds is released in finish.
JpegOutcome DecodeJpegScaled(const std::string& path, tovin::Size reduced, unsigned eighths,
                             const RowShrink& shrink, DecodedPixels& decoded) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return JpegOutcome::LeftToFreeImage;
    jpeg_decompress_struct decoder;
    JpegErrors errors;
    decoder.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = EndJpegDecode;
    errors.manager.output_message = PassJpegMessageOn;
    FIBITMAP* volatile pixels = nullptr;
    JOCTET* volatile profile = nullptr;
    JSAMPLE* volatile row = nullptr;
    RowShrinker* volatile shrinker = nullptr;
    unsigned profileSize = 0;
    jpeg_create_decompress(&decoder);
    const auto finish = [&](JpegOutcome outcome) {
        jpeg_destroy_decompress(&decoder);
        std::fclose(file);
        std::free(profile);
        std::free(row);
        delete shrinker;
        if (outcome != JpegOutcome::Decoded && pixels) FreeImage_Unload(pixels);
        return outcome;
    };
    if (setjmp(errors.jump)) return finish(JpegOutcome::Failed);

    jpeg_stdio_src(&decoder, file);
    jpeg_save_markers(&decoder, JPEG_APP0 + 2, 0xffff);  // the ICC profile
    jpeg_read_header(&decoder, TRUE);
    if (decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK)
        return finish(JpegOutcome::LeftToFreeImage);
    const bool grey = decoder.jpeg_color_space == JCS_GRAYSCALE;
    const unsigned channels = grey ? 1 : 3;
    decoder.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    decoder.dct_method = JDCT_ISLOW;
    decoder.scale_num = eighths;
    decoder.scale_denom = 8;
    jpeg_calc_output_dimensions(&decoder);
    if (decoder.output_width != reduced.width || decoder.output_height != reduced.height)
        return finish(JpegOutcome::LeftToFreeImage);
    const tovin::Size result = ShrunkSize(reduced, shrink);
    {
        JOCTET* bytes = nullptr;
        if (jpeg_read_icc_profile(&decoder, &bytes, &profileSize)) profile = bytes;
    }
    pixels = AllocateEightBitChannels(result.width, result.height, channels);
    if (!pixels) return finish(JpegOutcome::Failed);
    jpeg_start_decompress(&decoder);
    shrinker = MakeRowShrinker(shrink, pixels, reduced, channels).release();
    if (!shrinker) {
        while (decoder.output_scanline < decoder.output_height) {
            JSAMPROW line = FreeImage_GetScanLine(pixels, decoder.output_height - 1 - decoder.output_scanline);
            jpeg_read_scanlines(&decoder, &line, 1);
        }
    } else {
        row = static_cast<JSAMPLE*>(std::malloc(size_t{decoder.output_width} * channels));
        if (!row) return finish(JpegOutcome::Failed);
        while (decoder.output_scanline < decoder.output_height) {
            JSAMPROW line = row;
            jpeg_read_scanlines(&decoder, &line, 1);
            shrinker->AddRow(row);
        }
    }
    jpeg_finish_decompress(&decoder);
    decoded.pixels.reset(pixels);
    if (profile) decoded.iccProfile.assign(profile, profile + profileSize);
    return finish(JpegOutcome::Decoded);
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

tovin::Size Upright(tovin::Size stored, bool turned) {
    return turned ? tovin::Size{stored.height, stored.width} : stored;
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

tovin::Size ReducedSize(tovin::Size picture, unsigned eighths, unsigned box) {
    const auto side = [&](unsigned length) {
        const uint64_t scaled = (uint64_t{length} * eighths + 7) / 8;
        return static_cast<unsigned>((scaled + box - 1) / box);
    };
    return {side(picture.width), side(picture.height)};
}

namespace {

// The largest box factor after a decode at eighths/8 that can still leave a
// side of twice the wanted one: ceil(reduced / box) >= 2 wanted needs
// box < reduced / (2 wanted - 1).
unsigned LargestBoxToTry(tovin::Size upright, unsigned eighths, tovin::Size wanted) {
    const tovin::Size reduced = ReducedSize(upright, eighths);
    const uint64_t byWidth = reduced.width / (2 * uint64_t{wanted.width} - 1);
    const uint64_t byHeight = reduced.height / (2 * uint64_t{wanted.height} - 1);
    return static_cast<unsigned>(std::min<uint64_t>({byWidth, byHeight, kLargestBox}));
}

// The whole steps the decoder offers, smallest first (see ChooseReduction).
Reduction ChooseWholeSteps(tovin::Size upright, tovin::Size wanted,
                           const std::function<bool(tovin::Size)>& placedAlike, ReductionSteps steps) {
    Reduction chosen{8, 1, upright};
    const auto fits = [&](unsigned eighths, unsigned box) {
        const tovin::Size reduced = ReducedSize(upright, eighths, box);
        if (!CoversTwice(reduced, wanted)) return false;
        const uint64_t divisor = uint64_t{8} * box;
        const tovin::Size whole{static_cast<unsigned>(uint64_t{upright.width} * eighths / divisor),
                                static_cast<unsigned>(uint64_t{upright.height} * eighths / divisor)};
        for (const tovin::Size kept : {reduced, tovin::Size{whole.width, reduced.height},
                                       tovin::Size{reduced.width, whole.height}, whole}) {
            if (kept.width > 0 && kept.height > 0 && CoversTwice(kept, wanted) && placedAlike(kept)) {
                chosen = {eighths, box, kept};
                return true;
            }
        }
        return false;
    };
    // Smallest first: boxes of the smallest decode (1/8 for JPEG, the whole
    // picture for PNG), largest box first; then M/8 from 1/8 up.
    const bool fromWhole = steps == ReductionSteps::Boxes || steps == ReductionSteps::WholeScales;
    if (steps != ReductionSteps::Halvings) {
        const unsigned smallest = fromWhole ? 8 : 1;
        for (unsigned box = LargestBoxToTry(upright, smallest, wanted); box >= 2; --box)
            if (fits(smallest, box)) return chosen;
    }
    if (fromWhole) return chosen;
    for (unsigned eighths = 1; eighths < 8;
         eighths = steps == ReductionSteps::Halvings ? 2 * eighths : eighths + 1)
        if (fits(eighths, 1)) return chosen;
    return chosen;
}

// The smallest size of the picture's shape that covers twice the scaled size
// and is placed as the whole picture is: one side exactly twice the scaled
// one, the other by the picture's proportions, rounded up (or one pixel more
// where the placement asks for it).
std::optional<tovin::Size> TwiceScaled(tovin::Size upright, tovin::Size wanted,
                                       const std::function<bool(tovin::Size)>& placedAlike) {
    const uint64_t twiceWidth = 2 * uint64_t{wanted.width}, twiceHeight = 2 * uint64_t{wanted.height};
    tovin::Size size;
    if (twiceWidth * upright.height >= twiceHeight * upright.width)
        size = {static_cast<unsigned>(twiceWidth),
                static_cast<unsigned>((twiceWidth * upright.height + upright.width - 1) / upright.width)};
    else
        size = {static_cast<unsigned>((twiceHeight * upright.width + upright.height - 1) / upright.height),
                static_cast<unsigned>(twiceHeight)};
    for (const tovin::Size candidate : {size, tovin::Size{size.width + 1, size.height},
                                        tovin::Size{size.width, size.height + 1},
                                        tovin::Size{size.width + 1, size.height + 1}})
        if (CoversTwice(candidate, wanted) && placedAlike(candidate)) return candidate;
    return std::nullopt;
}

uint64_t Pixels(tovin::Size size) { return uint64_t{size.width} * size.height; }

// Whether a JPEG this much larger than its scaled size hides what its scaled
// inverse DCTs pass on (kLeastRatioForScaledDct), in both directions.
bool ScaledDctHidden(tovin::Size upright, tovin::Size wanted) {
    return upright.width >= uint64_t{kLeastRatioForScaledDct} * wanted.width &&
           upright.height >= uint64_t{kLeastRatioForScaledDct} * wanted.height;
}

}  // namespace

Reduction ChooseReduction(const ShrinkTarget& target, tovin::Size upright, ReductionSteps steps) {
    if (upright.width == 0 || upright.height == 0 || target.base.width == 0 ||
        target.base.height == 0)
        return {8, 1, upright};
    const tovin::Size wanted = tovin::ScaledSize(target.mode, target.base, upright);
    if (wanted.width == 0 || wanted.height == 0) return {8, 1, upright};
    const std::function<bool(tovin::Size)> placedAlike = [&](tovin::Size kept) {
        const tovin::Size scaled = tovin::ScaledSize(target.mode, target.base, kept);
        return scaled.width == wanted.width && scaled.height == wanted.height;
    };
    if (steps == ReductionSteps::Eighths && !ScaledDctHidden(upright, wanted))
        steps = ReductionSteps::Boxes;  // libjpeg-turbo decodes whole and gives rows too
    Reduction chosen = ChooseWholeSteps(upright, wanted, placedAlike, steps);
    // The area filter costs a pass over the decoded rows; it hands the module
    // no more than twice the scaled size, so memory follows the result,
    // whatever the style's size.
    if (steps == ReductionSteps::Halvings || steps == ReductionSteps::WholeScales) return chosen;
    const tovin::Size decoded = ReducedSize(upright, chosen.eighths);
    const std::optional<tovin::Size> area = TwiceScaled(upright, wanted, placedAlike);
    if (area && AreaShrinkFits(decoded.width, area->width) &&
        AreaShrinkFits(decoded.height, area->height) && Pixels(chosen.kept) > Pixels(*area))
        return {chosen.eighths, 1, *area, true};
    return chosen;
}

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

RowShrink RowShrinkFor(const Reduction& reduction, bool turned) {
    if (reduction.byArea) return {1, Upright(reduction.kept, turned)};
    return {reduction.box, {0, 0}};
}

int JpegReductionFlags(tovin::Size stored, unsigned eighths) {
    if (eighths >= 8 || eighths == 0 || 8 % eighths != 0) return 0;
    // FreeImage decodes at 1/d for the largest d in 2, 4, 8 with longer side /
    // hint >= d; the longer side divided by d, rounded down, meets that exactly
    // and stays above longer side / 2d.
    const unsigned reduction = 8 / eighths;
    const unsigned longer = std::max(stored.width, stored.height);
    const unsigned hint = longer / reduction;
    if (hint == 0 || hint > 0x7fff) return 0;
    return static_cast<int>(hint << 16);
}

bool DecodeReduced(const PictureSource& source, int orientation, const ShrinkTarget& target,
                   DecodedPixels& decoded, std::string& reason) {
    const tovin::Size stored{source.width, source.height};
    const bool turned = OrientationSwapsSides(orientation);
    const tovin::Size upright = Upright(stored, turned);
    if (source.heif) {
        // Already upright: libheif turns the pixels itself.
        Reduction reduction;
        ClearCaughtMessages();
        const auto choose = [&](tovin::Size picture) {
            reduction = ChooseReduction(target, picture, ReductionSteps::Boxes);
            return RowShrinkFor(reduction, false);
        };
        if (!DecodeHeif(source.path, decoded, reason, choose)) return false;
        decoded.messages = CaughtMessages();
        return KeepPart(reduction.kept, decoded, reason);
    }

    if (source.format == FIF_PNG || source.format == FIF_TIFF) {
        const Reduction reduction = ChooseReduction(target, upright, ReductionSteps::Boxes);
        const auto decodeRows = source.format == FIF_PNG ? &DecodePngShrunk : &DecodeTiffShrunk;
        if ((reduction.box > 1 || reduction.byArea) &&
            decodeRows(source.path, RowShrinkFor(reduction, turned), decoded) ==
                RowDecodeOutcome::Decoded)
            return KeepPart(Upright(reduction.kept, turned), decoded, reason);
        return DecodeFully(source, decoded, reason);
    }
    const bool reducible = source.format == FIF_JPEG || source.format == FIF_WEBP;
    Reduction reduction =
        reducible ? ChooseReduction(target, upright,
                                    source.format == FIF_WEBP ? ReductionSteps::WholeScales
                                                              : ReductionSteps::Eighths)
                  : Reduction{};
    if (reduction.eighths == 8 && reduction.box == 1 && !reduction.byArea)
        return DecodeFully(source, decoded, reason);

    if (source.format == FIF_WEBP) {
        // libwebp scales to any size: straight to the part kept.
        if (DecodeWebpScaled(source, Upright(reduction.kept, turned), decoded, reason))
            return decoded.pixels != nullptr;
        return DecodeFully(source, decoded, reason);
    }
    ClearCaughtMessages();
    switch (DecodeJpegScaled(source.path, ReducedSize(stored, reduction.eighths), reduction.eighths,
                             RowShrinkFor(reduction, turned), decoded)) {
        case JpegOutcome::Decoded:
            decoded.messages = CaughtMessages();
            return KeepPart(Upright(reduction.kept, turned), decoded, reason);
        case JpegOutcome::Failed: {
            const std::string caught = CaughtMessages();
            reason = caught.empty() ? "cannot be read as JPEG" : "cannot be read as JPEG (" + caught + ")";
            return false;
        }
        case JpegOutcome::LeftToFreeImage: break;
    }
    reduction = ChooseReduction(target, upright, ReductionSteps::Halvings);
    if (!DecodeFully(source, decoded, reason, JpegReductionFlags(stored, reduction.eighths)))
        return false;
    return KeepPart(Upright(reduction.kept, turned), decoded, reason);
}

}  // namespace tovincli
