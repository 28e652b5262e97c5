// Pictures in and out: reading any file FreeImage reads as a standard bitmap,
// and making a composite fit the output format.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>
#include <string>

#include "options.h"
#include "reduced_decode.h"

namespace tovincli {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// The first page of the file as a standard bitmap (FIT_BITMAP, 8 bits per
// channel or a palette). Null with a reason when it cannot be had. A picture of
// more than maxPixels pixels (0: no limit) is refused from its header, before
// its pixels are decoded, where the format can be read so. With a shrink
// target, the picture is decoded reduced where its format allows (see
// reduced_decode.h); without one, every pixel is decoded.
Bitmap LoadPicture(const std::string& path, uint64_t maxPixels, std::string& reason,
                   const ShrinkTarget* shrink = nullptr);

// The size in the file's header, read without decoding the pixels. False when
// the format cannot be read without its pixels, or the header not at all.
bool ReadHeaderSize(const std::string& path, FREE_IMAGE_FORMAT format, unsigned& width,
                    unsigned& height);

// Why a picture of this size is too large, to follow "the picture is" or a file
// name and "is": "100000 x 100000 pixels (10000 MP), more than the limit of
// 268 MP (--max-pixels raises it)". Empty within the limit (0: no limit).
std::string OversizeReason(unsigned width, unsigned height, uint64_t maxPixels);

// The kind of pixels for a message: "a 16-bit greyscale", "a floating-point RGB"...
std::string PixelTypeWithArticle(FREE_IMAGE_TYPE type);

// A picture of another pixel type (16-bit or floating-point samples...) as a
// standard bitmap; the picture itself is kept. Null with a reason when there is
// no sound conversion.
Bitmap ToStandardBitmap(FIBITMAP* picture, std::string& reason);

struct OutputFormat {
    FREE_IMAGE_FORMAT format = FIF_PNG;
    std::string extension;     // with its dot
    bool keepsAlpha = true;    // otherwise the composite is flattened over white
    bool needsPalette = false; // 8 bits per pixel only (GIF)
    int saveFlags = 0;
};

// The format the user named, checked against what FreeImage writes. Throws UsageError.
OutputFormat ResolveOutputFormat(const OutputSettings& settings);

// Makes the composite what the format stores: unchanged when the format keeps
// the alpha channel, otherwise flattened over white (and reduced to a palette
// where the format needs one). False when a conversion fails.
bool PrepareForFormat(Bitmap& composite, const OutputFormat& format);

}  // namespace tovincli
