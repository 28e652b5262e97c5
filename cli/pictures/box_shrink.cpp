#include "box_shrink.h"

#include <algorithm>

namespace tovincli {

unsigned BoxShrunkSide(unsigned side, unsigned factor) {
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

namespace {

// Adds each channel of each pixel of the row to its box's sum, box by box so
// that no division runs per pixel; the channel count fixed at compile time
// lets the compiler unroll the inner loop (a 100 MP picture has 300 million
// samples).
template <unsigned kChannels>
void AddToSums(const uint8_t* row, unsigned width, unsigned factor, uint32_t* sum) {
    for (unsigned start = 0; start < width; start += factor, sum += kChannels) {
        const unsigned end = std::min(width, start + factor);
        for (unsigned x = start; x < end; ++x, row += kChannels)
            for (unsigned c = 0; c < kChannels; ++c) sum[c] += row[c];
    }
}

}  // namespace

void BoxShrinker::AddRow(const uint8_t* row) {
    if (rowsAdded_ >= height_) return;
    switch (channels_) {
        case 1: AddToSums<1>(row, width_, factor_, sums_.data()); break;
        case 3: AddToSums<3>(row, width_, factor_, sums_.data()); break;
        case 4: AddToSums<4>(row, width_, factor_, sums_.data()); break;
        default:  // two channels: grey with alpha
            AddToSums<2>(row, width_, factor_, sums_.data());
            break;
    }
    ++rowsAdded_;
    ++rowsInBox_;
    if (rowsInBox_ == factor_ || rowsAdded_ == height_) WriteBoxRow();
}

void BoxShrinker::WriteBoxRow() {
    const unsigned outHeight = BoxShrunkSide(height_, factor_);
    BYTE* line = FreeImage_GetScanLine(target_, outHeight - 1 - boxRowsWritten_);
    const uint32_t* sum = sums_.data();
    for (unsigned box = 0; box < outWidth_; ++box, sum += channels_, line += channels_) {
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
