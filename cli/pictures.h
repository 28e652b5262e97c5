// Pictures in and out: reading any file FreeImage reads as a standard bitmap,
// and making a composite fit the output format.
#pragma once

#include <FreeImage.h>

#include <memory>
#include <string>

#include "options.h"

namespace tovincli {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// The first page of the file as a standard bitmap (FIT_BITMAP, 8 bits per
// channel or a palette). Null with a reason when it cannot be had.
Bitmap LoadPicture(const std::string& path, std::string& reason);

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
