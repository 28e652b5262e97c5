// Which source pixels each output pixel of one direction reads, and with what
// weights: FreeImage's rules for its filters (the weights in double, normalised,
// trailing zeros dropped), then held in fixed point for the row kernels.
#pragma once

#include <cstdint>
#include <vector>

namespace tovinrescale {

// FreeImage's filters, by their FREE_IMAGE_FILTER codes.
enum class Filter : int {
    Box = 0,
    Bicubic = 1,
    Bilinear = 2,
    BSpline = 3,
    CatmullRom = 4,
    Lanczos3 = 5,
};

// Whether the code names one of the filters above.
bool IsFilter(int code);

// Weights are integers in units of 1 / 2^kWeightBits.
inline constexpr int kWeightBits = 14;
inline constexpr int32_t kWeightOne = 1 << kWeightBits;

// One direction's windows: every output pixel reads `taps` consecutive source
// pixels from first[u] (first[u] + taps <= the source size), weighted by
// weights[u * taps + k]. Each window is FreeImage's, shifted inside the source
// where needed and padded with zero weights, so the kernels never read past a
// row or column.
struct Windows {
    unsigned sourceSize = 0;
    int taps = 0;
    std::vector<int32_t> first;
    std::vector<int16_t> weights;
};

// FreeImage's window of one output pixel, in double, as its weights table
// computes it: source pixels [left, right), weights[i] for left + i.
struct ExactWindow {
    int left = 0;
    int right = 0;
    std::vector<double> weights;
};

std::vector<ExactWindow> ExactWindows(Filter filter, unsigned outputSize, unsigned sourceSize);

// Beyond this many taps (a side cut by more than about 30 times) the rounding
// of the fixed-point weights adds up past what 8-bit output hides.
inline constexpr int kMostTaps = 128;

// The windows in fixed point, taps rounded up to a multiple of `tapMultiple`
// (but no more than the source has). False when a weight does not fit 16 bits
// or a window needs more than kMostTaps.
bool MakeWindows(Filter filter, unsigned outputSize, unsigned sourceSize, int tapMultiple,
                 Windows& windows);

}  // namespace tovinrescale
