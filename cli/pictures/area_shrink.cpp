/*
 * Builds the filter windows for each side and runs a two-pass shrink as rows arrive. AddRow copies
 * each source row into a ring of down_.taps rows; as soon as a result row's vertical window is
 * complete, WriteRow filters the ring's rows down into middle_ and then filters middle_ across
 * into the target's scan line. 8-bit samples use the active vector row kernels for the down pass
 * and, with 3 or 4 channels, across; 16-bit samples and other channel counts use the scalar loops
 * here.
 */
#include "area_shrink.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "rescale_rows.h"

namespace tovincli {

using tovinrescale::kWeightBits;
using tovinrescale::kWeightOne;
using tovinrescale::Windows;

// The product is taken in 64 bits. 5000 pixels to 300 fails, since 300 x 16 is 4800, while 4800 to
// 300 passes.
bool AreaShrinkFits(unsigned from, unsigned to) {
    return to >= 1 && to <= from && from <= uint64_t{to} * kLargestAreaRatio;
}

bool AreaWindows(unsigned from, unsigned to, int tapMultiple, Windows& windows) {
    if (!AreaShrinkFits(from, to)) return false;
    if (from == to) {
        // One weight of one in each window, padded with zeros to the taps the
        // kernels read in a group.
        const int taps = static_cast<int>(std::min<unsigned>(tapMultiple, from));
        windows.sourceSize = from;
        windows.taps = taps;
        windows.first.resize(to);
        windows.weights.assign(size_t{to} * taps, 0);
        for (unsigned u = 0; u < to; ++u) {
            const unsigned first = std::min(u, from - taps);
            windows.first[u] = static_cast<int32_t>(first);
            windows.weights[size_t{u} * taps + (u - first)] = static_cast<int16_t>(kWeightOne);
        }
        return true;
    }
    return tovinrescale::MakeWindows(tovinrescale::Filter::Lanczos3, to, from, tapMultiple, windows);
}

AreaShrinker::AreaShrinker(FIBITMAP* target, unsigned width, unsigned height, unsigned channels,
                           unsigned bytesPerSample)
    : target_(target),
      width_(width),
      channels_(channels),
      bytesPerSample_(bytesPerSample),
      outWidth_(FreeImage_GetWidth(target)),
      outHeight_(FreeImage_GetHeight(target)),
      rowBytes_(size_t{width} * channels * bytesPerSample) {
    // The vector kernels read the windows in groups: 4 taps across, 2 down.
    if (!AreaWindows(width, outWidth_, 4, across_) || !AreaWindows(height, outHeight_, 2, down_))
        throw std::bad_alloc();  // the reduction chosen never asks this (AreaShrinkFits)
    // ring_ holds one vertical window of source rows, middle_ one row filtered down at the source
    // width, and windowRows_ a pointer per tap.
    ring_.resize(rowBytes_ * down_.taps);
    middle_.resize(rowBytes_);
    windowRows_.resize(down_.taps);
}

namespace {

// 16-bit samples, each filtered as the 8-bit kernels filter bytes: the
// weighted sum rounded half up and clamped to the sample's range.
uint16_t RoundToWord(int64_t sum) {
    // Adding half of kWeightOne before the shift rounds half up; negative Lanczos lobes can push a
    // sum below 0 or past the range, hence the clamp.
    const int64_t value = (sum + kWeightOne / 2) >> kWeightBits;
    return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 65535));
}

void DownWords(const uint8_t* const* rows, const int16_t* weights, int taps, size_t samples,
               uint16_t* out) {
    for (size_t i = 0; i < samples; ++i) {
        int64_t sum = 0;
        for (int k = 0; k < taps; ++k)
            sum += int64_t{weights[k]} * reinterpret_cast<const uint16_t*>(rows[k])[i];
        out[i] = RoundToWord(sum);
    }
}

// Across a row of `channels` samples a pixel, for the pixel sizes the vector
// kernels do not take.
template <typename Sample>
void AcrossAnyPixel(const Sample* row, const Windows& windows, unsigned channels, Sample* out) {
    const size_t count = windows.first.size();
    for (size_t u = 0; u < count; ++u) {
        const int16_t* weights = &windows.weights[u * windows.taps];
        // windows.first gives the first source pixel of each result pixel's window; samples of one
        // channel lie `channels` apart.
        const Sample* first = row + size_t(windows.first[u]) * channels;
        for (unsigned c = 0; c < channels; ++c) {
            int64_t sum = 0;
            for (int k = 0; k < windows.taps; ++k)
                sum += int64_t{weights[k]} * first[size_t(k) * channels + c];
            if constexpr (sizeof(Sample) == 1)
                out[u * channels + c] = tovinrescale::RoundToByte(static_cast<int32_t>(sum));
            else
                out[u * channels + c] = RoundToWord(sum);
        }
    }
}

}  // namespace

void AreaShrinker::WriteRow(unsigned resultRow) {
    const tovinrescale::RowKernels& kernels = tovinrescale::ActiveRowKernels();
    const int taps = down_.taps;
    const size_t first = size_t(down_.first[resultRow]);
    // Source row r sits in ring slot r % taps, so the window's k-th row is at (first + k) % taps:
    // with 4 taps and first 2, rows 2 to 5 are in slots 2, 3, 0 and 1.
    for (int k = 0; k < taps; ++k) windowRows_[k] = &ring_[((first + k) % taps) * rowBytes_];
    const int16_t* weights = &down_.weights[size_t{resultRow} * taps];
    // FreeImage stores rows bottom up, so result row 0 goes to the last scan line.
    BYTE* line = FreeImage_GetScanLine(target_, outHeight_ - 1 - resultRow);
    if (bytesPerSample_ == 2) {
        auto* middle = reinterpret_cast<uint16_t*>(middle_.data());
        DownWords(windowRows_.data(), weights, taps, size_t{width_} * channels_, middle);
        AcrossAnyPixel(middle, across_, channels_, reinterpret_cast<uint16_t*>(line));
        return;
    }
    kernels.vertical(windowRows_.data(), weights, taps, rowBytes_, middle_.data());
    if (channels_ == 3) kernels.horizontal3(middle_.data(), across_, line);
    else if (channels_ == 4) kernels.horizontal(middle_.data(), across_, line);
    else AcrossAnyPixel(middle_.data(), across_, channels_, line);
}

void AreaShrinker::AddRow(const uint8_t* row) {
    // Rows beyond the source height are ignored.
    if (rowsAdded_ >= down_.sourceSize) return;
    std::memcpy(&ring_[(rowsAdded_ % down_.taps) * rowBytes_], row, rowBytes_);
    // A result row is written as soon as its window's last row, first + taps - 1, has arrived,
    // before the next row can overwrite a slot it needs; this relies on each window starting no
    // earlier than the one before.
    ++rowsAdded_;
    // Every result row whose window the rows so far complete.
    while (rowsWritten_ < outHeight_ &&
           size_t(down_.first[rowsWritten_]) + down_.taps <= rowsAdded_)
        WriteRow(rowsWritten_++);
}

}  // namespace tovincli
