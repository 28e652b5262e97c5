// A faster FreeImage_Rescale for the host to hand the module: FreeImage's
// filters and weights and its order of the two passes, in fixed point on
// vector row kernels, so that a result differs from FreeImage's by rounding
// alone (at most 1 or 2 on a channel, a few hundredths on average).
#pragma once

#include <FreeImage.h>

#include "rescale_rows.h"

namespace tovinrescale {

// What FreeImage_Rescale gives, to within rounding. 24- and 32-bit standard
// bitmaps are scaled here; every other bitmap, a filter code FreeImage does not
// know, a picture already of the asked size and a side cut by more than the
// fixed-point weights hold (kMostTaps) go to FreeImage_Rescale itself, so a
// null bitmap, a bitmap without pixels or a side of 0 or less give null, as
// there. Null as well when memory runs out.
FIBITMAP* FastRescale(FIBITMAP* source, int width, int height, FREE_IMAGE_FILTER filter);

// The same with a chosen set of row kernels, for tests and benchmarks.
FIBITMAP* FastRescaleWith(const RowKernels& kernels, FIBITMAP* source, int width, int height,
                          FREE_IMAGE_FILTER filter);

}  // namespace tovinrescale
