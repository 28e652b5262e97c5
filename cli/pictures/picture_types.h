// What the reading steps hand one another: the file that passed the checks,
// the pixels a decoder gave, and the picture ready to be framed.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "metadata.h"
#include "pixel_budget.h"
#include "resolution.h"

namespace tovincli {

// Released by FreeImage_Unload: the command calls FreeImage directly.
using Bitmap = hostkit::Bitmap;

// A picture file that passed the checks before decoding.
struct PictureSource {
    int file = -1;     // the picture's open file (the caller's), read from its start by each step
    std::string name;  // the file's name, for formats known only by their extension
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;  // FIF_UNKNOWN for HEIF (libheif reads it)
    bool heif = false;                       // HEIC or AVIF
    unsigned width = 0, height = 0;          // from the header, 0 when unknown
};

// What a decoder gives.
struct DecodedPixels {
    Bitmap pixels;                     // as stored, of any FreeImage type and size
    Bitmap storage;                    // when pixels is a view: the bitmap it lies in
    std::vector<uint8_t> iccProfile;   // the decoder's view of the profile, if it has one
    bool upright = false;              // the decoder turned the pixels itself (HEIF)
    std::string messages;              // what the decoder said, "first; second"
};

// A picture ready to be framed: 8 bits per channel, sRGB, upright, with the
// metadata to copy into the result.
struct Picture {
    Bitmap pixels;
    Bitmap storage;  // when pixels is a view (shrink-on-load): keep it while pixels is used
    PictureMetadata metadata;
    Resolution resolution;  // as the file states it (PictureResolution), turned upright with it
    // Why its colours could not be brought to sRGB (a profile that cannot be
    // read or used, no default CMYK profile), for one warning line; empty when they were.
    std::string colourWarning;
    // Its part of the batch's bound on pictures decoded whole, while it is held.
    PixelShare wholeDecodeShare;
};

}  // namespace tovincli
