/*
 * Turns the format name the user gave into an OutputFormat and converts a composite into what that
 * format stores. ResolveOutputFormat strips a leading dot and sends AVIF and HEIC names to
 * HeifOutputFormat for libheif. Any other name is identified by FreeImage from a made-up file name
 * and checked for writing 8-bit-per-channel bitmaps, and the extension, alpha, palette, grey depth
 * and save flags are recorded. PrepareForFormat reads those fields to flatten, quantize, grey or
 * dither the composite. NameFitsFormat and CarriesColourAndMetadata answer questions about a
 * format already resolved.
 */
#include "output_format.h"

#include <string>
#include <utility>

#include "text.h"

namespace tovincli {

namespace {

// Formats whose 32-bit output FreeImage writes with the alpha channel intact.
bool KeepsAlpha(FREE_IMAGE_FORMAT format) {
    switch (format) {
        case FIF_PNG: case FIF_TIFF: case FIF_TARGA: case FIF_WEBP:
        case FIF_JP2: case FIF_J2K: case FIF_JXR:
            return true;
        default:
            return false;
    }
}

bool UsesQuality(FREE_IMAGE_FORMAT format) {
    return format == FIF_JPEG || format == FIF_WEBP || format == FIF_JXR;
}

// The format's own spelling of the extension the user gave, or its first one.
std::string ExtensionFor(FREE_IMAGE_FORMAT format, const std::string& asked) {
    // The list is comma-separated, and the comparison is case-sensitive: with a list such as
    // "tif,tiff", asking "tiff" gives ".tiff", while "TIFF" matches nothing and gives ".tif".
    const std::string list = FreeImage_GetFIFExtensionList(format);
    size_t start = 0;
    std::string first;
    // The test is <= rather than <, so the item after the last comma is still read; an empty list
    // yields ".".
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string extension = list.substr(start, end - start);
        if (first.empty()) first = extension;
        if (extension == asked) return "." + extension;
        start = end + 1;
    }
    return "." + first;
}

// AVIF and HEIC, which libheif writes: refused at once when its encoder is missing.
std::optional<OutputFormat> HeifOutputFormat(const std::string& name, HeifCodec codec,
                                             const OutputSettings& settings,
                                             std::string& refusal) {
    // The refusal is overwritten on every call, so an empty one means the encoder is there.
    refusal = MissingHeifEncoder(codec);
    if (!refusal.empty()) return std::nullopt;
    OutputFormat output;
    output.format = FIF_UNKNOWN;
    // Built from the name as typed and lowercased, not from any list.
    output.extension = "." + AsciiLower(name);
    output.heif = true;
    output.heifCodec = codec;
    output.saveFlags = settings.quality;
    return output;
}

}  // namespace

std::optional<OutputFormat> ResolveOutputFormat(const OutputSettings& settings,
                                                std::string& refusal) {
    std::string name = settings.format;
    // ".png" and "png" are taken alike.
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    if (HeifCodec codec; HeifCodecFor(AsciiLower(name), codec))
        return HeifOutputFormat(name, codec, settings, refusal);
    // FreeImage tells formats by their extension, so it gets a dummy name ending in the asked one.
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(("x." + name).c_str());
    // An empty name is refused whatever FreeImage made of "x.".
    if (name.empty() || format == FIF_UNKNOWN) {
        refusal = "unknown format \"" + settings.format + "\"";
        return std::nullopt;
    }
    // Writing must be supported for ordinary bitmaps at 24 bits or, failing that, at 8.
    if (!FreeImage_FIFSupportsWriting(format) ||
        !FreeImage_FIFSupportsExportType(format, FIT_BITMAP) ||
        !(FreeImage_FIFSupportsExportBPP(format, 24) || FreeImage_FIFSupportsExportBPP(format, 8))) {
        refusal = "FreeImage cannot write " + std::string(FreeImage_GetFormatFromFIF(format)) +
                  " files from 8-bit-per-channel pictures";
        return std::nullopt;
    }

    OutputFormat output;
    output.format = format;
    output.extension = ExtensionFor(format, name);
    // Alpha is kept only for a listed format that also exports 32 bits.
    output.keepsAlpha = KeepsAlpha(format) && FreeImage_FIFSupportsExportBPP(format, 32);
    // A format passing the check above without 24-bit export writes only 8 bits, so it needs a
    // palette.
    output.needsPalette = !FreeImage_FIFSupportsExportBPP(format, 24);
    // FreeImage writes any Netpbm format as the bitmap's depth makes it: a
    // colour bitmap would give PPM data under a .pbm or .pgm name.
    if (format == FIF_PBM || format == FIF_PBMRAW) output.greyBits = 1;
    if (format == FIF_PGM || format == FIF_PGMRAW) output.greyBits = 8;
    // Grey formats are always flattened, whatever KeepsAlpha says.
    if (output.greyBits) output.keepsAlpha = false;
    // Negative means the default and 0 maps to PNG_Z_NO_COMPRESSION; any positive level is passed
    // as the flag itself, so 9 gives 9.
    if (format == FIF_PNG)
        output.saveFlags = settings.pngCompression < 0   ? PNG_DEFAULT
                           : settings.pngCompression == 0 ? PNG_Z_NO_COMPRESSION
                                                          : settings.pngCompression;
    else if (UsesQuality(format))
        output.saveFlags = settings.quality;
    return output;
}

namespace {

// A 1-bit picture whose set bits are black, as PBM stores them (FreeImage
// writes the bits as they are): the bits and the palette flipped together, so
// the picture stays the same.
void MakeOneBitBlack(FIBITMAP* bitmap) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    // Only the red of entry 1 is tested: 0 is taken to mean set bits are already black.
    if (palette[1].rgbRed == 0) return;
    std::swap(palette[0], palette[1]);
    const unsigned bytes = FreeImage_GetLine(bitmap);
    for (unsigned row = 0; row < FreeImage_GetHeight(bitmap); ++row) {
        BYTE* line = FreeImage_GetScanLine(bitmap, row);
        // Inverting every byte while the palette is swapped leaves each pixel's colour unchanged.
        for (unsigned i = 0; i < bytes; ++i) line[i] = static_cast<BYTE>(~line[i]);
    }
}

}  // namespace

bool PrepareForFormat(Bitmap& composite, const OutputFormat& format) {
    // A format that keeps alpha gets the composite untouched, at any depth.
    if (format.keepsAlpha) return true;
    if (FreeImage_GetBPP(composite.get()) == 32) {
        RGBQUAD white = {255, 255, 255, 0};
        // Blends over white, giving 24 bits; a failed blend leaves the composite null, and the
        // function then returns false.
        composite.reset(FreeImage_Composite(composite.get(), FALSE, &white, nullptr));
    } else if (FreeImage_GetBPP(composite.get()) != 24) {
        // Other depths become 24 bits, so the later steps always start from 24-bit colour.
        composite.reset(FreeImage_ConvertTo24Bits(composite.get()));
    }
    // Each step checks the composite first, because an earlier conversion may have left it null.
    if (composite && format.needsPalette)
        composite.reset(FreeImage_ColorQuantize(composite.get(), FIQ_WUQUANT));
    if (composite && format.greyBits == 8)
        composite.reset(FreeImage_ConvertToGreyscale(composite.get()));
    if (composite && format.greyBits == 1) {  // error diffusion keeps the picture recognisable
        // Floyd–Steinberg dithering gives the 1-bit picture that MakeOneBitBlack then adjusts.
        composite.reset(FreeImage_Dither(composite.get(), FID_FS));
        if (composite) MakeOneBitBlack(composite.get());
    }
    return composite != nullptr;
}

bool CarriesColourAndMetadata(FREE_IMAGE_FORMAT format) {
    return format == FIF_PNG || format == FIF_JPEG || format == FIF_TIFF || format == FIF_WEBP;
}

// AVIF and HEIC always count, whatever format holds.
bool CarriesColourAndMetadata(const OutputFormat& format) {
    return format.heif || CarriesColourAndMetadata(format.format);
}

bool NameFitsFormat(const std::string& name, const OutputFormat& format) {
    if (!format.heif) return FreeImage_GetFIFFromFilename(name.c_str()) == format.format;
    // For AVIF and HEIC, only the text after the last dot is compared, lowercased: "shot.AVIF"
    // fits AVIF.
    const size_t dot = name.rfind('.');
    HeifCodec codec;
    return dot != std::string::npos && HeifCodecFor(AsciiLower(name.substr(dot + 1)), codec) &&
           codec == format.heifCodec;
}

}  // namespace tovincli
