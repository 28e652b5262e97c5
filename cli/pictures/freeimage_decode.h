// The whole decode: every pixel of the first page, through FreeImage (every
// format but HEIF) or libheif; and the header's size read without the pixels.
#pragma once

#include <FreeImage.h>

#include <string>

#include "picture_types.h"

namespace tovincli {

// Step 3 of reading a picture (pictures.h) without shrink-on-load: the first
// page, every pixel. False with a reason when there are no pixels to be had.
// extraLoadFlags are added to FreeImage's flags for the format (a JPEG's size
// hint, jpeg_shrink.h).
bool DecodeFully(const PictureSource& source, DecodedPixels& decoded, std::string& reason,
                 int extraLoadFlags = 0);

// The size in the file's header, read without decoding the pixels. False when
// the format cannot be read without its pixels, or the header not at all.
// From the picture's open file, or from a file of the caller's own (a style's image).
bool ReadHeaderSize(int file, FREE_IMAGE_FORMAT format, unsigned& width, unsigned& height);
bool ReadHeaderSize(const std::string& path, FREE_IMAGE_FORMAT format, unsigned& width,
                    unsigned& height);

}  // namespace tovincli
