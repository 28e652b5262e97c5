// Turning pictures upright by their EXIF orientation, the same way for every
// format and decoder.
#pragma once

#include "picture_types.h"

namespace tovincli {

// The picture as it is meant to be seen, for EXIF orientation 1-8 (1, and any
// value outside 1-8, leave it as it is). Null only when memory runs out.
Bitmap Upright(Bitmap picture, int orientation);

}  // namespace tovincli
