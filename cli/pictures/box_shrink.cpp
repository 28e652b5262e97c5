/*
 * Averages boxes of factor x factor pixels as rows are added: each row's samples are added to one
 * running sum per box column and channel, and when factor rows have gone in, or the picture's last
 * row has, the means become one scan line of the target and the sums are cleared.
 */
#include "box_shrink.h"

#include <algorithm>

namespace tovincli {

unsigned BoxShrunkSide(unsigned side, unsigned factor) {
    // Rounded up, in 64 bits so that side + factor - 1 cannot overflow: 1001 pixels by 4 give 251.
    return static_cast<unsigned>((uint64_t{side} + factor - 1) / factor);
}

// A factor of 0 is taken as 1.
BoxShrinker::BoxShrinker(FIBITMAP* target, unsigned width, unsigned height, unsigned channels,
                         unsigned factor, unsigned bytesPerSample)
    : target_(target),
      width_(width),
      height_(height),
      channels_(channels),
      factor_(std::max(1u, factor)),
      bytesPerSample_(bytesPerSample),
      outWidth_(BoxShrunkSide(width, factor_)),
      sums_(size_t{outWidth_} * channels) {}

namespace {

// Adds each channel of each pixel of the row to its box's sum, box by box so
// that no division runs per pixel; the channel count fixed at compile time
// lets the compiler unroll the inner loop (a 100 MP picture has 300 million
// samples).
template <unsigned kChannels, typename Sample>
void AddToSums(const Sample* row, unsigned width, unsigned factor, uint64_t* sum) {
    // The last box of a row may be narrower: a width of 10 by 4 gives boxes of 4, 4 and 2 pixels.
    for (unsigned start = 0; start < width; start += factor, sum += kChannels) {
        const unsigned end = std::min(width, start + factor);
        for (unsigned x = start; x < end; ++x, row += kChannels)
            for (unsigned c = 0; c < kChannels; ++c) sum[c] += row[c];
    }
}

template <typename Sample>
void AddRowToSums(const Sample* row, unsigned channels, unsigned width, unsigned factor,
                  uint64_t* sums) {
    switch (channels) {
        case 1: AddToSums<1>(row, width, factor, sums); break;
        case 3: AddToSums<3>(row, width, factor, sums); break;
        case 4: AddToSums<4>(row, width, factor, sums); break;
        default:  // two channels: grey with alpha
            AddToSums<2>(row, width, factor, sums);
            break;
    }
}

template <typename Sample>
void WriteMeans(const uint64_t* sum, unsigned boxes, unsigned channels, unsigned factor,
                unsigned width, unsigned rows, Sample* line) {
    for (unsigned box = 0; box < boxes; ++box, sum += channels, line += channels) {
        // Each mean divides by the pixels its box really has: with width 10, factor 4 and a last
        // box row of 3 rows, the last box averages 2 x 3 = 6 pixels. Adding count / 2 first rounds
        // to the nearest value.
        const unsigned columns = std::min(factor, width - box * factor);
        const uint64_t count = uint64_t{columns} * rows;
        for (unsigned c = 0; c < channels; ++c)
            line[c] = static_cast<Sample>((sum[c] + count / 2) / count);  // rounded to nearest
    }
}

}  // namespace

void BoxShrinker::AddRow(const uint8_t* row) {
    if (rowsAdded_ >= height_) return;
    if (bytesPerSample_ == 2)
        AddRowToSums(reinterpret_cast<const uint16_t*>(row), channels_, width_, factor_, sums_.data());
    else
        AddRowToSums(row, channels_, width_, factor_, sums_.data());
    ++rowsAdded_;
    ++rowsInBox_;
    // The last box row is written even when fewer than factor rows went into it.
    if (rowsInBox_ == factor_ || rowsAdded_ == height_) WriteBoxRow();
}

void BoxShrinker::WriteBoxRow() {
    const unsigned outHeight = BoxShrunkSide(height_, factor_);
    // Box rows come top first, so box row 0 goes to FreeImage's last scan line.
    BYTE* line = FreeImage_GetScanLine(target_, outHeight - 1 - boxRowsWritten_);
    if (bytesPerSample_ == 2)
        WriteMeans(sums_.data(), outWidth_, channels_, factor_, width_, rowsInBox_,
                   reinterpret_cast<uint16_t*>(line));
    else
        WriteMeans(sums_.data(), outWidth_, channels_, factor_, width_, rowsInBox_, line);
    // Cleared so the next box row starts from zero.
    std::fill(sums_.begin(), sums_.end(), uint64_t{0});
    rowsInBox_ = 0;
    ++boxRowsWritten_;
}

}  // namespace tovincli
