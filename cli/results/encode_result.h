// A result encoded in memory, as the file to write.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

#include "result_metadata.h"
#include "output_format.h"

namespace tovincli {

// The result as the file to write, encoded in memory: said to be sRGB (PNG's
// sRGB chunk; an sRGB profile in JPEG, TIFF, WebP, AVIF and HEIC) and carrying
// the picture's metadata (null: none, as with --strip), with the bitmap's
// resolution in its EXIF too. False with a reason.
bool EncodeResult(FIBITMAP* result, const OutputFormat& format, const PictureMetadata* metadata,
                  std::vector<uint8_t>& bytes, std::string& reason);

}  // namespace tovincli
