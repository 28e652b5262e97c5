// The one shape of every decoder that reduces a picture while it decodes it
// (jpeg_shrink.h, webp_shrink.h, png_shrink.h, tiff_shrink.h, heif_reader.h):
//   RowDecodeOutcome DecodeX(const PictureSource& source, const Reduction& reduction,
//                            DecodedPixels& decoded, std::string& reason);
// reduction is in the picture's sides as stored (before any EXIF turn); each
// decoder honours what it can of it: a scale of eighths/8, then its rows
// shrunk as RowShrinkFor(reduction, false) asks, or (decoders that scale to
// any size) straight to the size kept. reduced_decode.cpp lists them.
#pragma once

#include <string>

#include "picture_types.h"
#include "reduction.h"

namespace tovincli {

// What a row decoder did with a file:
//   Decoded: decoded.pixels holds the reduced picture (at least the size kept,
//     whose part the caller keeps), decoded.iccProfile its profile if it has one;
//     what the libraries said is left caught (library_messages.h) for the caller.
//   LeftToFreeImage: nothing was decoded and nothing judged; FreeImage's whole
//     decode reads the file and judges its damage as if this decoder were not there.
//   Failed: the picture cannot be had; reason says why.
enum class RowDecodeOutcome { Decoded, LeftToFreeImage, Failed };

using RowDecoder = RowDecodeOutcome (*)(const PictureSource& source, const Reduction& reduction,
                                        DecodedPixels& decoded, std::string& reason);

}  // namespace tovincli
