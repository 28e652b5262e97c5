#include "encode_result.h"

#include "colour.h"
#include "heif_writer.h"
#include "library_messages.h"
#include "png_writer.h"

namespace tovincli {

namespace {

bool SaveWithFreeImage(FIBITMAP* result, const OutputFormat& format, std::vector<uint8_t>& bytes,
                       std::string& reason) {
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (!memory) {
        reason = "no memory to encode the result";
        return false;
    }
    ClearCaughtMessages();
    const bool saved = FreeImage_SaveToMemory(format.format, result, memory, format.saveFlags);
    BYTE* data = nullptr;
    DWORD size = 0;
    if (saved) FreeImage_AcquireMemory(memory, &data, &size);
    if (saved && data) bytes.assign(data, data + size);
    FreeImage_CloseMemory(memory);
    if (!saved) {
        reason = WithCaughtMessages(std::string("FreeImage could not write it as ") +
                                    FreeImage_GetFormatFromFIF(format.format));
        return false;
    }
    return true;
}

}  // namespace

bool EncodeResult(FIBITMAP* result, const OutputFormat& format, const PictureMetadata* metadata,
                  std::vector<uint8_t>& bytes, std::string& reason) {
    const ResultFacts facts{FreeImage_GetWidth(result), FreeImage_GetHeight(result),
                            {FreeImage_GetDotsPerMeterX(result), FreeImage_GetDotsPerMeterY(result)}};
    if (format.heif)
        return EncodeHeifResult(result, format.heifCodec, format.saveFlags, metadata, facts, bytes,
                                reason);
    // Only what is embedded below goes into the file, whatever FreeImage kept
    // from a file it read.
    for (const FREE_IMAGE_MDMODEL model :
         {FIMD_COMMENTS, FIMD_EXIF_MAIN, FIMD_EXIF_EXIF, FIMD_EXIF_GPS, FIMD_EXIF_MAKERNOTE,
          FIMD_EXIF_INTEROP, FIMD_IPTC, FIMD_XMP, FIMD_GEOTIFF, FIMD_EXIF_RAW})
        FreeImage_SetMetadata(model, result, nullptr, nullptr);
    // PNG says sRGB with a chunk of its own, which an embedded profile would override.
    if (format.format != FIF_PNG) {
        const std::vector<uint8_t>& srgb = SrgbProfileBytes();
        if (!FreeImage_CreateICCProfile(result, const_cast<uint8_t*>(srgb.data()),
                                        static_cast<long>(srgb.size()))) {
            reason = "no memory for the colour profile";
            return false;
        }
    }
    // A PNG at a zlib level of the user's choosing is written by libpng with one
    // row filter (png_writer.h); FreeImage's own default level keeps its writer.
    if (format.format == FIF_PNG && format.saveFlags != PNG_DEFAULT && WritesAsPng(result)) {
        const int level = format.saveFlags == PNG_Z_NO_COMPRESSION ? 0 : format.saveFlags;
        if (!WritePng(result, level, bytes, reason)) return false;
    } else if (!SaveWithFreeImage(result, format, bytes, reason)) {
        return false;
    }
    if (format.format == FIF_PNG) MarkPngAsSrgb(bytes);
    if (metadata)
        return EmbedMetadata(bytes, *metadata, facts, reason);
    return true;
}

}  // namespace tovincli
