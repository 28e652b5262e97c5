// JPEG shrink-on-load: libjpeg-turbo's scaled inverse DCTs give M/8 of the
// picture (M = 1 to 7) for a fraction of the work and memory; beyond 1/8 its
// rows go into a shrink (row_shrinker.h) as they are decoded.
#pragma once

#include <string>

#include "convert/geometry.h"
#include "picture_types.h"
#include "reduction.h"
#include "row_decoder.h"

namespace tovincli {

// The JPEG decoded by libjpeg-turbo at reduction.eighths/8 of its size, with the
// accurate inverse DCT as FreeImage's JPEG_ACCURATE, then shrunk row by row as
// RowShrinkFor(reduction) asks, into a bitmap laid out as FreeImage's (BGR rows
// from the bottom, or 8-bit grey levels), with its ICC profile. CMYK and YCCK
// pictures are left to FreeImage, whose reading of Adobe's inverted CMYK the
// colour conversion expects, and so is a file whose scaled size is not the one
// the reduction was chosen for. An error in the data fails the picture, in
// libjpeg's words; its warnings stay caught as FreeImage's would.
RowDecodeOutcome DecodeJpeg(const PictureSource& source, const Reduction& reduction,
                            DecodedPixels& decoded, std::string& reason);

// FreeImage's JPEG load flags asking for a reduction to 4/8, 2/8 or 1/8: its
// size hint, the longer side of the reduced picture, from which it picks the
// same reduction.
int JpegReductionFlags(tovin::Size stored, unsigned eighths);

}  // namespace tovincli
