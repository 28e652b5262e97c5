// Shrinking a picture while it is decoded: rows go in one at a time, top to
// bottom, and come out shrunk in a FreeImage bitmap (rows from the bottom, as
// FreeImage keeps them), so that only a row or two is held, never the whole
// picture. Rows given have width x channels bytes in the bitmap's own channel
// order.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>

#include "convert/geometry.h"

namespace tovincli {

class RowShrinker {
public:
    virtual ~RowShrinker() = default;
    // The next row of the picture, from the top.
    virtual void AddRow(const uint8_t* row) = 0;
};

// How a decoder's rows are shrunk: in whole boxes of box x box pixels
// (box_shrink.h; 1: not at all), or, where area is not empty, reduced by the area filter
// to exactly that size (area_shrink.h).
struct RowShrink {
    unsigned box = 1;
    tovin::Size area{0, 0};
};

// The size of a picture of this size once shrunk.
tovin::Size ShrunkSize(tovin::Size picture, const RowShrink& shrink);

// The shrinker writing into target (of ShrunkSize), or none where the rows go
// in as they are; samples of bytesPerSample (1, or 2: 16 bits).
std::unique_ptr<RowShrinker> MakeRowShrinker(const RowShrink& shrink, FIBITMAP* target,
                                             tovin::Size picture, unsigned channels,
                                             unsigned bytesPerSample = 1);

}  // namespace tovincli
