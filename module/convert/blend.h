// The two blends: lay a source bitmap into or over a 32-bit destination at a
// signed offset, clipped to the destination.
#pragma once

#include <cstdint>

#include "convert/blend_rows.h"
#include "host/boundary.h"

namespace tovin {

// Where the source lands on the destination, in pixels: the first destination
// and source rows (bottom-up scan-line numbers), first columns, and how many of each.
struct BlendSpan {
    int32_t dstRow, srcRow, rows;
    int32_t dstColumn, srcColumn, columns;
};

// x counts from the destination's left edge, y from its top edge; either may be
// negative. Sizes are those of the destination (W, H) and the source (w, h).
BlendSpan ClipPlacement(int32_t W, int32_t H, int32_t w, int32_t h, int32_t x, int32_t y);

// Both return 0 when the blend ran (also when nothing overlapped) and E_FAIL when
// either bitmap is not a standard bitmap or a 32-bit copy could not be made.
// A destination that is not 32 bits per pixel is replaced by a 32-bit copy.
HResult BlendIntoBase(FIBITMAP** dst, FIBITMAP* src, int32_t x, int32_t y);
HResult BlendWrapOver(FIBITMAP** dst, FIBITMAP* src, int32_t x, int32_t y);

// The common frame, with the row kernel given: for tests of every kernel.
HResult BlendWithKernel(FIBITMAP** dst, FIBITMAP* src, int32_t x, int32_t y,
                        BlendRowKernel kernel);

}  // namespace tovin
