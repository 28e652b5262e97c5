// Shrinking a picture by a whole factor while it is decoded: rows go in one at
// a time, top to bottom, and each box of factor x factor pixels comes out as
// their mean, so only one row of sums is held, never the whole picture.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <vector>

#include "row_shrinker.h"

namespace tovincli {

// The reduced side: a box at the end that the side does not fill is kept, the
// mean of the pixels it has (sides round up, as the scaled decoders round).
unsigned BoxShrunkSide(unsigned side, unsigned factor);

// Writes the shrunk picture into a FreeImage bitmap of BoxShrunkSide(width) x
// BoxShrunkSide(height) pixels with `channels` (1 to 4) samples each of
// `bytesPerSample` (1, or 2: 16-bit samples in the machine's order), rows from
// the bottom as FreeImage keeps them. Rows given have width x channels samples
// in the bitmap's own channel order.
class BoxShrinker final : public RowShrinker {
public:
    BoxShrinker(FIBITMAP* target, unsigned width, unsigned height, unsigned channels,
                unsigned factor, unsigned bytesPerSample = 1);

    void AddRow(const uint8_t* row) override;

    // Rows added so far.
    unsigned RowsAdded() const { return rowsAdded_; }

private:
    void WriteBoxRow();

    FIBITMAP* target_;
    unsigned width_, height_, channels_, factor_, bytesPerSample_;
    unsigned outWidth_;
    unsigned rowsAdded_ = 0;
    unsigned rowsInBox_ = 0;
    unsigned boxRowsWritten_ = 0;
    // One per channel of each box of the current box row: 4096 x 4096 16-bit
    // samples need more than 32 bits.
    std::vector<uint64_t> sums_;
};

}  // namespace tovincli
