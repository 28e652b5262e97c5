// Row kernels of the rescale: one direction's windows applied to 8-bit samples
// in fixed point, rounded half up and clamped to 0..255 as FreeImage rounds.
// The scalar kernels are the reference; a vector set must give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rescale_windows.h"

namespace tovinrescale {

struct RowKernels {
    const char* name;
    // One row of 4-byte pixels (BGRA) filtered across: out holds
    // windows.first.size() pixels.
    void (*horizontal)(const uint8_t* row, const Windows& windows, uint8_t* out);
    // The same for a row of 3-byte pixels (BGR).
    void (*horizontal3)(const uint8_t* row, const Windows& windows, uint8_t* out);
    // `bytes` samples, each the weighted sum of the same sample in `taps` rows.
    void (*vertical)(const uint8_t* const* rows, const int16_t* weights, int taps, size_t bytes,
                     uint8_t* out);
};

void HorizontalScalar(const uint8_t* row, const Windows& windows, uint8_t* out);
void HorizontalScalar3(const uint8_t* row, const Windows& windows, uint8_t* out);
void VerticalScalar(const uint8_t* const* rows, const int16_t* weights, int taps, size_t bytes,
                    uint8_t* out);

inline constexpr RowKernels kScalarRowKernels{"scalar", &HorizontalScalar, &HorizontalScalar3,
                                              &VerticalScalar};
// Null kernels where the build has no x86 kernels.
extern const RowKernels kAvx2RowKernels;

// The scalar set, then every vector set this processor runs.
std::vector<RowKernels> AvailableRowKernels();

// The widest available set, or the one the environment variable TOVIN_RESCALE
// names (scalar, avx2; any other value gives scalar), chosen once.
const RowKernels& ActiveRowKernels();

// A sum in units of 1 / 2^kWeightBits to a byte: rounded half up, clamped.
inline uint8_t RoundToByte(int32_t sum) {
    const int32_t value = (sum + kWeightOne / 2) >> kWeightBits;
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

}  // namespace tovinrescale
