#include "freeimage_decode.h"

#include <cstdint>

#include "heif_reader.h"
#include "library_messages.h"
#include "png_data_size.h"
#include "png_salvage.h"
#include "picture_stream.h"

namespace tovincli {

namespace {

// Flags that read the picture as stored: JPEG with the accurate decoder, JPEG
// and TIFF CMYK kept as CMYK (converted later through its profile); an animated GIF's
// first frame composed on its canvas. Orientation is applied later, the same
// way for every format.
int LoadFlags(FREE_IMAGE_FORMAT format) {
    switch (format) {
        case FIF_JPEG: return JPEG_ACCURATE | JPEG_CMYK;
        case FIF_TIFF: return TIFF_CMYK;
        case FIF_GIF: return GIF_PLAYBACK;
        default: return 0;
    }
}

// The picture's pixels as FreeImage decodes them from its open file; null
// when it cannot.
FIBITMAP* LoadFromFile(FREE_IMAGE_FORMAT format, int file, int flags) {
    const Stream stream = StreamOf(file);
    if (!stream) return nullptr;
    FreeImageIO io = StreamIo();
    return FreeImage_LoadFromHandle(format, &io, stream.get(), flags);
}

}  // namespace

bool DecodeFully(const PictureSource& source, DecodedPixels& decoded, std::string& reason,
                 int extraLoadFlags) {
    ClearCaughtMessages();
    if (source.heif) {
        if (DecodeHeif(source, Reduction{}, decoded, reason) != RowDecodeOutcome::Decoded) return false;
    } else if (source.format == FIF_PNG && PngChunkRunsPastEnd(source.file)) {
        // FreeImage's reader would take memory for the whole claimed chunk
        // after the rows; the salvage stops at it.
        return SalvagePng(source.file, decoded, reason);
    } else {
        decoded.pixels.reset(
            LoadFromFile(source.format, source.file, LoadFlags(source.format) | extraLoadFlags));
        // 16-bit CMYK would come as 16-bit RGBA samples: FreeImage converts it itself.
        if (decoded.pixels && source.format == FIF_TIFF &&
            FreeImage_GetImageType(decoded.pixels.get()) != FIT_BITMAP &&
            FreeImage_GetColorType(decoded.pixels.get()) == FIC_CMYK)
            decoded.pixels.reset(LoadFromFile(source.format, source.file, extraLoadFlags));
        // FreeImage gives nothing of a damaged PNG; what can be read of it is
        // kept, for --fail-on to judge.
        if (!decoded.pixels && source.format == FIF_PNG)
            return SalvagePng(source.file, decoded, reason);
        if (!decoded.pixels) {
            reason = WithCaughtMessages(std::string("cannot be read as ") +
                                        FreeImage_GetFormatFromFIF(source.format));
            return false;
        }
        if (const FIICCPROFILE* icc = FreeImage_GetICCProfile(decoded.pixels.get());
            icc && icc->data && icc->size > 0) {
            const auto* bytes = static_cast<const uint8_t*>(icc->data);
            decoded.iccProfile.assign(bytes, bytes + icc->size);
        }
    }
    decoded.messages = CaughtMessages();
    if (!FreeImage_HasPixels(decoded.pixels.get()) || FreeImage_GetWidth(decoded.pixels.get()) == 0 ||
        FreeImage_GetHeight(decoded.pixels.get()) == 0) {
        reason = "the picture has no pixels";
        return false;
    }
    return true;
}

namespace {

bool SizeOfHeader(FIBITMAP* loaded, unsigned& width, unsigned& height) {
    const Bitmap header(loaded);
    if (!header) return false;
    width = FreeImage_GetWidth(header.get());
    height = FreeImage_GetHeight(header.get());
    return true;
}

}  // namespace

bool ReadHeaderSize(int file, FREE_IMAGE_FORMAT format, unsigned& width, unsigned& height) {
    return FreeImage_FIFSupportsNoPixels(format) &&
           SizeOfHeader(LoadFromFile(format, file, FIF_LOAD_NOPIXELS), width, height);
}

bool ReadHeaderSize(const std::string& path, FREE_IMAGE_FORMAT format, unsigned& width,
                    unsigned& height) {
    return FreeImage_FIFSupportsNoPixels(format) &&
           SizeOfHeader(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS), width, height);
}

}  // namespace tovincli
