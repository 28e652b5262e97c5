// WebP shrink-on-load: libwebp's decoder scales while it decodes, to any size.
#pragma once

#include <string>

#include "picture_types.h"
#include "reduction.h"
#include "row_decoder.h"

namespace tovincli {

// A still WebP decoded by libwebp straight to reduction.kept, as FreeImage lays
// out its bitmaps (BGR or BGRA, rows from the bottom). Animated files and those
// libwebp cannot describe are left to FreeImage; a file libwebp cannot decode
// fails, in libwebp's words.
RowDecodeOutcome DecodeWebp(const PictureSource& source, const Reduction& reduction,
                            DecodedPixels& decoded, std::string& reason);

}  // namespace tovincli
