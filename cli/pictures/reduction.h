// Shrink-on-load, the choice: how far a picture may be reduced while it is
// decoded when the module would scale it down well below that anyway. The
// decoders that do it are listed in reduced_decode.cpp; the module then
// rescales the rest with the host's filter.
#pragma once

#include <optional>
#include <string>

#include "convert/geometry.h"
#include "picture_types.h"
#include "placement.h"
#include "row_shrinker.h"

namespace tovincli {

// What the module will scale every picture of a batch to: its mode and the
// style's base size.
struct ShrinkTarget {
    tovin::FitMode mode = tovin::FitMode::Fill;
    tovin::Size base{0, 0};
};

// The target for a batch, or none when every pixel must be decoded (--exact)
// or the style's base size cannot be read from its header.
std::optional<ShrinkTarget> ShrinkTargetFor(const Placement& placement, bool exact,
                                            const std::string& basePath);

// How far a picture is reduced while it is decoded, and the part of the reduced
// picture handed on: all of it, or without its last column or row, which a
// decoder rounds up from a part of a pixel.
struct Reduction {
    unsigned eighths = 8;     // decoded at eighths/8 of its size; 8: whole
    unsigned box = 1;         // then shrunk by this whole factor in boxes (box_shrink.h)
    tovin::Size kept{0, 0};   // the picture's size, or the reduced picture's part handed on
    bool byArea = false;      // instead of boxes, reduced by the area filter to exactly kept (area_shrink.h)
};

// The scales a decoder offers: any M/8 and beyond 1/8 boxes of 1/8
// (libjpeg-turbo), only 1/2, 1/4 and 1/8 (FreeImage's JPEG size hint), boxes of
// any whole factor (decoders that give rows: PNG), or any whole factor the
// decoder scales to itself (libwebp, whose scaling averages by area: at a
// whole factor, boxes).
enum class ReductionSteps { Eighths, Halvings, Boxes, WholeScales };

// JPEG's scaled inverse DCTs drop each 8 x 8 block's finest frequencies, but
// pass part of a pattern finer than that (1-pixel stripes, a mesh) on as a
// pattern of the blocks' own period, which shows in the result unless the
// picture is cut by at least this much (measured on 1-pixel stripes; a ratio
// of 3.3 left them at 5.7 where the whole decode gives 1.3). Below it a JPEG is
// decoded whole, its rows reduced by the area filter.
inline constexpr unsigned kLeastRatioForScaledDct = 6;

// The largest box factor tried.
inline constexpr unsigned kLargestBox = 4096;

// The smallest scale M/8 of those offered at which a picture of this upright
// size, each side rounded up as the decoders round it, still covers twice the
// size the module scales it to, in both directions: the module then scales it
// down by at least two, which keeps the composite close to the whole
// picture's. The module must also compute the very same scaled size (and so
// the same placement) from the reduced picture as from the whole one; where
// the rounded-up side changes it, the reduced picture without that last column
// or row is tried. 8/8 when nothing fits; 8/8 as well for Eighths where the
// picture is less than kLeastRatioForScaledDct times the scaled size. Where the
// decoder gives rows and the smallest whole step leaves more pixels than twice
// the scaled size, the decoded picture is reduced by the area filter
// (area_shrink.h) to exactly that size instead (byArea), where the filter can
// cut it so far.
Reduction ChooseReduction(const ShrinkTarget& target, tovin::Size upright,
                          ReductionSteps steps = ReductionSteps::Eighths);

// The picture's sides times eighths/8, rounded up (as libjpeg-turbo and
// FreeImage round them), then divided by box, rounded up.
tovin::Size ReducedSize(tovin::Size picture, unsigned eighths, unsigned box = 1);

// EXIF orientations 5 to 8 turn the stored picture a quarter turn: its sides swap.
bool OrientationSwapsSides(int orientation);

// How a row decoder shrinks the stored picture (turned: a quarter turn from
// upright) for a reduction: in its boxes, or by the area filter to its kept size.
RowShrink RowShrinkFor(const Reduction& reduction, bool turned);

// The reduction for the picture as stored: kept's sides swapped when the
// picture is turned a quarter turn from upright (the decoders see it so).
Reduction AsStored(const Reduction& reduction, bool turned);

// Whether decoding reduced gains anything over the whole decode: a scale below
// 8/8, a box, or the area filter.
bool ReducesWhileDecoding(const Reduction& reduction);

}  // namespace tovincli
