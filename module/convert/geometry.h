// How a picture is scaled and placed on the base image: pure functions.
#pragma once

#include <cstdint>

namespace tovin {

enum class FitMode { Fill, Fit };

struct Size {
    uint32_t width;
    uint32_t height;
};

struct Offset {
    int32_t x;
    int32_t y;
};

struct Alignment {
    char horizontal;  // 'L', 'C' or 'R'; anything else counts as 'L'
    char vertical;    // 'T', 'M' or 'B'; anything else counts as 'T'
};

// Fill unless only the fit flag is set.
FitMode ChooseFitMode(uint8_t fillFlag, uint8_t fitFlag);

// Fill covers the base, one side matching and the other at least as long; fit lies
// wholly inside it. Products are formed in 64 bits; each side is at least 1.
// The picture's sides must not be 0: they are divisors.
Size ScaledSize(FitMode mode, Size base, Size picture);

// The scaled picture's top-left corner on the base (y counted down from the top).
// Only the axis on which the two sizes differ is aligned; the other stays 0.
Offset PlacementOffset(FitMode mode, Size base, Size scaled, Alignment alignment);

}  // namespace tovin
