// Shrink-on-load: decoding a picture at a fraction of its size when the module
// would scale it down well below that fraction anyway (reduction.h chooses how
// far), through the decoder of its format that can.
#pragma once

#include <string>

#include "picture_types.h"
#include "reduction.h"

namespace tovincli {

// Step 3 of reading a picture (pictures.h) with shrink-on-load. A picture of a
// format with a row decoder (row_decoder.h: JPEG, WebP, PNG, TIFF, HEIF) is
// decoded reduced as ChooseReduction allows for its stored size turned by the
// EXIF orientation; anything else, and anything its decoder leaves to
// FreeImage, is decoded whole (DecodeFully), a JPEG with FreeImage's size hint.
// What the decoder says about damage is kept as DecodeFully keeps it. The
// pixels may be a view into decoded.storage, which must outlive them.
bool DecodeReduced(const PictureSource& source, int orientation, const ShrinkTarget& target,
                   DecodedPixels& decoded, std::string& reason);

}  // namespace tovincli
