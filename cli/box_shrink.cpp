/*
 * Shrinks a picture by a whole factor while its rows arrive one at a time, averaging each factor x
 * factor box of source pixels into one target pixel. AddRow adds rows into sums for one row of
 * boxes. After factor rows, or after the last row, WriteBoxRow writes the rounded averages and
 * clears the sums. Boxes at the right and bottom edges may be smaller, and their averages divide
 * by the pixels they actually hold.
 */
#include "box_shrink.h"

#include <algorithm>

namespace tovincli {

unsigned BoxShrunkSide(unsigned side, unsigned factor) {
    // Rounds up so that a partial box still gives a pixel: side 10 with factor 4 gives 3. uint64_t
    // keeps the addition from overflowing.
    return static_cast<unsigned>((uint64_t{side} + factor - 1) / factor);
}

BoxShrinker::BoxShrinker(FIBITMAP* target, unsigned width, unsigned height, unsigned channels,
                         unsigned factor)
    : target_(target),
      width_(width),
      height_(height),
      channels_(channels),
      factor_(std::max(1u, factor)),
      outWidth_(BoxShrunkSide(width, factor_)),
      sums_(size_t{outWidth_} * channels) {}

void BoxShrinker::AddRow(const uint8_t* row) {
    // Rows beyond the height are ignored.
    if (rowsAdded_ >= height_) return;
    // Each channel of each pixel is added to its box's sum; the loops go box by
    // box so that no division runs per pixel.
    uint32_t* sum = sums_.data();
    for (unsigned start = 0; start < width_; start += factor_, sum += channels_) {
        const unsigned end = std::min(width_, start + factor_);
        for (unsigned x = start; x < end; ++x, row += channels_)
            for (unsigned c = 0; c < channels_; ++c) sum[c] += row[c];
    }
    ++rowsAdded_;
    ++rowsInBox_;
    if (rowsInBox_ == factor_ || rowsAdded_ == height_) WriteBoxRow();
}

void BoxShrinker::WriteBoxRow() {
    const unsigned outHeight = BoxShrunkSide(height_, factor_);
    // FreeImage stores rows bottom-up, so box row 0 goes to the last scan line.
    BYTE* line = FreeImage_GetScanLine(target_, outHeight - 1 - boxRowsWritten_);
    const uint32_t* sum = sums_.data();
    for (unsigned box = 0; box < outWidth_; ++box, sum += channels_, line += channels_) {
        // The last box holds only the columns left: width 10 with factor 4 gives the third box 2
        // columns.
        const unsigned columns = std::min(factor_, width_ - box * factor_);
        const uint32_t count = columns * rowsInBox_;
        for (unsigned c = 0; c < channels_; ++c)
            line[c] = static_cast<BYTE>((sum[c] + count / 2) / count);  // rounded to nearest
    }
    std::fill(sums_.begin(), sums_.end(), 0u);
    rowsInBox_ = 0;
    ++boxRowsWritten_;
}

}  // namespace tovincli
