#include "area_shrink.h"

#include <algorithm>

namespace tovincli {

namespace {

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

}  // namespace

AreaShrinker::AreaShrinker(FIBITMAP* target, unsigned width, unsigned height, unsigned channels)
    : target_(target),
      channels_(channels),
      outWidth_(FreeImage_GetWidth(target)),
      outHeight_(FreeImage_GetHeight(target)),
      columns_(SplitSide(width, outWidth_)),
      rows_(SplitSide(height, outHeight_)),
      current_(size_t{width} * channels),
      next_(size_t{width} * channels),
      across_(size_t{outWidth_ + 1} * channels) {}

namespace {

// Each sample of the row, times its weight, onto the sums: the rows come in
// down the picture one at a time, so this runs on every decoded sample and is
// kept to one contiguous multiply-add the compiler can vectorise.
void AddWeighted(const uint8_t* row, uint32_t weight, std::vector<uint32_t>& sums) {
    uint32_t* sum = sums.data();
    const size_t count = sums.size();
    for (size_t i = 0; i < count; ++i) sum[i] += weight * row[i];
}

// The sums of one result row, across: each column's sum, brought to 1/256 of
// a level so that a whole result pixel of them stays within 32 bits, split
// between the one or two result pixels it falls in. The channel count fixed at
// compile time lets the compiler unroll the inner loop.
template <unsigned kChannels>
void SplitAcross(const uint32_t* sums, const std::vector<AreaSplit>& columns, uint32_t* across) {
    for (const AreaSplit& column : columns) {
        uint32_t* first = across + size_t{column.first} * kChannels;
        for (unsigned c = 0; c < kChannels; ++c) {
            const uint32_t value = (sums[c] + 32) >> 6;
            first[c] += uint32_t{column.weightFirst} * value;
            first[kChannels + c] += uint32_t{column.weightNext} * value;
        }
        sums += kChannels;
    }
}

}  // namespace

void AreaShrinker::WriteRow() {
    std::fill(across_.begin(), across_.end(), 0u);
    switch (channels_) {
        case 1: SplitAcross<1>(current_.data(), columns_, across_.data()); break;
        case 2: SplitAcross<2>(current_.data(), columns_, across_.data()); break;
        case 3: SplitAcross<3>(current_.data(), columns_, across_.data()); break;
        default: SplitAcross<4>(current_.data(), columns_, across_.data()); break;
    }
    BYTE* line = FreeImage_GetScanLine(target_, outHeight_ - 1 - rowsWritten_);
    constexpr unsigned kShift = 22;  // 14 bits of each direction's weights, less the 6 shifted above
    for (size_t i = 0; i < size_t{outWidth_} * channels_; ++i)
        line[i] = static_cast<BYTE>((across_[i] + (1u << (kShift - 1))) >> kShift);
    ++rowsWritten_;
}

void AreaShrinker::AddRow(const uint8_t* row) {
    if (rowsAdded_ >= rows_.size()) return;
    const AreaSplit split = rows_[rowsAdded_++];
    AddWeighted(row, split.weightFirst, current_);
    if (split.weightNext > 0) AddWeighted(row, split.weightNext, next_);
    const bool endsRow = split.weightNext > 0 || rowsAdded_ == rows_.size() ||
                         rows_[rowsAdded_].first != split.first;
    if (!endsRow) return;
    if (rowsWritten_ < outHeight_) WriteRow();
    // The next result row starts with what this source row gave it.
    current_.swap(next_);
    std::fill(next_.begin(), next_.end(), 0u);
}

}  // namespace tovincli
