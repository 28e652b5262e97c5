#include "area_shrink.h"

#include <algorithm>

namespace tovincli {

std::vector<AreaSplit> SplitSide(unsigned from, unsigned to) {
    // Source pixel i spans [start(i), start(i + 1)) in result pixels times
    // kAreaWhole; start(from) is exactly to x kAreaWhole, so the spans tile
    // the result and each result pixel gets weights adding up to kAreaWhole.
    const auto start = [&](uint64_t i) {
        return static_cast<uint32_t>((i * to * kAreaWhole + from / 2) / from);
    };
    std::vector<AreaSplit> splits(from);
    for (unsigned i = 0; i < from; ++i) {
        const uint32_t begin = start(i), end = start(i + 1);
        const uint32_t first = begin / kAreaWhole;
        const uint32_t boundary = (first + 1) * kAreaWhole;
        splits[i].first = first;
        splits[i].weightFirst = static_cast<uint16_t>(std::min(end, boundary) - begin);
        splits[i].weightNext = static_cast<uint16_t>(end > boundary ? end - boundary : 0);
    }
    return splits;
}

AreaShrinker::AreaShrinker(FIBITMAP* target, unsigned width, unsigned height, unsigned channels)
    : target_(target),
      width_(width),
      height_(height),
      channels_(channels),
      outWidth_(FreeImage_GetWidth(target)),
      outHeight_(FreeImage_GetHeight(target)),
      columns_(SplitSide(width, outWidth_)),
      rows_(SplitSide(height, outHeight_)),
      rowSums_(size_t{outWidth_ + 1} * channels),
      sums_(size_t{outWidth_} * channels) {}

namespace {

// The channel count fixed at compile time lets the compiler unroll the inner
// loop: a 250 MP JPEG decoded at 2/8 still has 47 million samples.
template <unsigned kChannels>
void SplitRow(const uint8_t* row, const std::vector<AreaSplit>& columns, uint32_t* sums) {
    for (const AreaSplit& column : columns) {
        uint32_t* first = sums + size_t{column.first} * kChannels;
        for (unsigned c = 0; c < kChannels; ++c) {
            first[c] += uint32_t{column.weightFirst} * row[c];
            first[kChannels + c] += uint32_t{column.weightNext} * row[c];
        }
        row += kChannels;
    }
}

}  // namespace

void AreaShrinker::AddToRowSums(const uint8_t* row) {
    std::fill(rowSums_.begin(), rowSums_.end(), 0u);
    switch (channels_) {
        case 1: SplitRow<1>(row, columns_, rowSums_.data()); break;
        case 2: SplitRow<2>(row, columns_, rowSums_.data()); break;
        case 3: SplitRow<3>(row, columns_, rowSums_.data()); break;
        default: SplitRow<4>(row, columns_, rowSums_.data()); break;
    }
}

// The row in hand, brought to 1/256 of a level so that a whole result row of
// them (weights adding up to kAreaWhole) stays within 32 bits.
void AreaShrinker::AddRowSums(uint32_t weight) {
    if (weight == 0) return;
    for (size_t i = 0; i < sums_.size(); ++i) sums_[i] += weight * ((rowSums_[i] + 32) >> 6);
}

void AreaShrinker::WriteRow() {
    BYTE* line = FreeImage_GetScanLine(target_, outHeight_ - 1 - rowsWritten_);
    constexpr unsigned kShift = 22;  // 8 bits of the row sums and 14 of the row weights
    for (size_t i = 0; i < sums_.size(); ++i)
        line[i] = static_cast<BYTE>((sums_[i] + (1u << (kShift - 1))) >> kShift);
    std::fill(sums_.begin(), sums_.end(), 0u);
    ++rowsWritten_;
}

void AreaShrinker::AddRow(const uint8_t* row) {
    if (rowsAdded_ >= height_) return;
    const AreaSplit split = rows_[rowsAdded_++];
    AddToRowSums(row);
    AddRowSums(split.weightFirst);
    const bool endsRow = split.weightNext > 0 || rowsAdded_ == height_ ||
                         rows_[rowsAdded_].first != split.first;
    if (endsRow && rowsWritten_ < outHeight_) WriteRow();
    AddRowSums(split.weightNext);
}

}  // namespace tovincli
