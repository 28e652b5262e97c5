// Shrinking a picture by any factor while it is decoded, to exactly the size
// asked: a Lanczos-3 reduce (libvips' reduce, FreeImage's FILTER_LANCZOS3)
// whose support widens with the ratio, so it is a true low-pass at every
// ratio. A plain area average by a ratio that is not a whole number lets fine
// patterns through as a beat (1-pixel stripes reduced 5:3 come out as 3-pixel
// stripes that the module's rescale keeps); this leaves them flat. Rows are
// filtered down first, from a ring of the rows the current window needs, then
// across once per result row, so only a few rows are held. Whole boxes
// (box_shrink.h) cannot land between two whole factors; this can, so the module
// is handed no more than it needs.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <vector>

#include "rescale_windows.h"
#include "row_shrinker.h"

namespace tovincli {

// The most a side may be cut by this shrink: beyond it the windows need more
// taps than the fixed-point weights hold (rescale_windows.h).
inline constexpr unsigned kLargestAreaRatio = 16;

// Whether a side of `from` pixels can be shrunk to `to` by this shrink.
bool AreaShrinkFits(unsigned from, unsigned to);

// The windows of one side (rescale_windows.h): Lanczos 3 where the side
// shrinks, one tap of weight one where it keeps its size. False where the
// side cannot be shrunk so (AreaShrinkFits).
bool AreaWindows(unsigned from, unsigned to, int tapMultiple, tovinrescale::Windows& windows);

class AreaShrinker final : public RowShrinker {
public:
    // Shrinks a picture of width x height pixels of `channels` (1 to 4)
    // samples of `bytesPerSample` (1 or 2: 16-bit samples in the machine's
    // order) into target, whose sides are the result's: each at least 1 and at
    // most the picture's, and AreaShrinkFits for both. Throws std::bad_alloc
    // when memory runs out.
    AreaShrinker(FIBITMAP* target, unsigned width, unsigned height, unsigned channels,
                 unsigned bytesPerSample = 1);
    void AddRow(const uint8_t* row) override;

private:
    void WriteRow(unsigned resultRow);

    FIBITMAP* target_;
    unsigned width_, channels_, bytesPerSample_, outWidth_, outHeight_;
    tovinrescale::Windows across_, down_;
    size_t rowBytes_;
    std::vector<uint8_t> ring_;     // down_.taps source rows, row r in slot r % taps
    std::vector<uint8_t> middle_;   // one result row filtered down, source width
    std::vector<const uint8_t*> windowRows_;
    unsigned rowsAdded_ = 0;
    unsigned rowsWritten_ = 0;
};

}  // namespace tovincli
