/*
 * Decides how a received picture is scaled and placed on the base image. ChooseFitMode picks fill
 * or fit from two host flags. ScaledSize matches one side of the base and scales the other by the
 * picture's proportion. PlacementOffset then aligns the scaled picture on the one axis where it
 * still differs from the base. Proportions are compared by cross-multiplying in 64 bits, so no
 * division or floating point enters the test.
 */
#include "convert/geometry.h"

#include <algorithm>

namespace tovin {

namespace {

// Whether a is wider in proportion than b.
bool WiderThan(Size a, Size b) {
    // Sides of 32 bits give products below 2^64. Example: a = 1920x1080 and b = 1000x1000 give
    // 1920000000 > 1080000000, so a is wider.
    return uint64_t{a.width} * b.height > uint64_t{a.height} * b.width;
}

uint32_t ScaledSide(uint64_t side, uint64_t numerator, uint64_t denominator) {
    const uint64_t scaled = side * numerator / denominator;
    // The clamp keeps a side from rounding to 0. Example: fit, base 100x100, picture 1000x1: width
    // is matched and the height is 100*1/1000 = 0, raised to 1.
    return static_cast<uint32_t>(std::clamp<uint64_t>(scaled, 1, UINT32_MAX));
}

// The first letter of each pair, like any unknown letter, leaves the offset at 0.
int32_t AlignedOffset(char letter, char middle, char last, uint32_t base, uint32_t scaled) {
    const int64_t difference = int64_t{base} - int64_t{scaled};
    // Example: base 100, scaled 75 gives 12. A larger fill picture gives a negative offset: 100 -
    // 125 gives -12.
    if (letter == middle) return static_cast<int32_t>(difference / 2);  // truncates toward 0
    if (letter == last) return static_cast<int32_t>(difference);
    return 0;
}

int32_t HorizontalOffset(char letter, Size base, Size scaled) {
    return AlignedOffset(letter, 'C', 'R', base.width, scaled.width);
}

int32_t VerticalOffset(char letter, Size base, Size scaled) {
    return AlignedOffset(letter, 'M', 'B', base.height, scaled.height);
}

}  // namespace

FitMode ChooseFitMode(uint8_t fillFlag, uint8_t fitFlag) {
    return fillFlag == 0 && fitFlag != 0 ? FitMode::Fit : FitMode::Fill;
}

Size ScaledSize(FitMode mode, Size base, Size picture) {
    // Example: fill, base 1000x500, picture 400x400. The base is wider, so the width is matched at
    // 1000 and the height becomes 1000, overflowing the base. Fit would instead give 500x500.
    const bool matchWidth = WiderThan(base, picture) == (mode == FitMode::Fill);
    if (matchWidth) return {base.width, ScaledSide(base.width, picture.height, picture.width)};
    return {ScaledSide(base.height, picture.width, picture.height), base.height};
}

Offset PlacementOffset(FitMode mode, Size base, Size scaled, Alignment alignment) {
    const bool stillWider = WiderThan(base, scaled);
    // Continuing the example: the 1000x1000 fill picture is taller than the base, so it is aligned
    // vertically. 'M' gives (500-1000)/2 = -250.
    const bool alignVertically = stillWider == (mode == FitMode::Fill);
    if (alignVertically) return {0, VerticalOffset(alignment.vertical, base, scaled)};
    return {HorizontalOffset(alignment.horizontal, base, scaled), 0};
}

}  // namespace tovin
