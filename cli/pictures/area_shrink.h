// Shrinking a picture by any factor while it is decoded: each pixel of the
// result is the mean of the part of the picture it covers, every source pixel
// weighted by how much of it falls inside (an area average, libwebp's and
// Pillow's way of reducing). Whole boxes (box_shrink.h) cannot land between
// two whole factors; this can, so the module is handed no more than it needs.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <vector>

#include "row_shrinker.h"

namespace tovincli {

// Where a source pixel of one side falls among the pixels of the result: in
// the result pixel `first`, with weight `weightFirst`, and the rest of it
// (`weightNext`) in the next one. The weights of each result pixel add up to
// kAreaWhole exactly, so a flat picture stays flat.
inline constexpr uint32_t kAreaWhole = 1u << 14;
struct AreaSplit {
    uint32_t first;
    uint16_t weightFirst, weightNext;
};

class AreaShrinker final : public RowShrinker {
public:
    // Shrinks a picture of width x height pixels of `channels` (1 to 4) bytes
    // into target, whose sides are the result's: each at least 1 and at most
    // the picture's.
    AreaShrinker(FIBITMAP* target, unsigned width, unsigned height, unsigned channels);
    void AddRow(const uint8_t* row) override;

private:
    void WriteRow();

    FIBITMAP* target_;
    unsigned channels_, outWidth_, outHeight_;
    std::vector<AreaSplit> columns_, rows_;  // one for each source column and row
    // Down the picture first: the source rows, weighted, summed for the result
    // row being made and for the next (a source row may fall in both), each
    // sample in 1/kAreaWhole of a level.
    std::vector<uint32_t> current_, next_;
    // Then across, once per result row: 1/(256 kAreaWhole) of a level, one spare pixel.
    std::vector<uint32_t> across_;
    unsigned rowsAdded_ = 0;
    unsigned rowsWritten_ = 0;
};

}  // namespace tovincli
