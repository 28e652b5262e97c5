/*
 * Scalar row kernels, which the AVX2 set must match byte for byte, and the one-time choice of the
 * active set. Each horizontal output pixel sums taps source pixels, starting at its windows.first
 * entry, channel by channel in 32-bit fixed point. The vertical kernel does the same for one byte
 * position across taps rows. RoundToByte turns each sum back into a byte.
 */
#include "rescale_rows.h"

#include <cstdlib>
#include <cstring>

namespace tovinrescale {

namespace {

template <int channels>
void HorizontalScalarOf(const uint8_t* row, const Windows& windows, uint8_t* out) {
    const int taps = windows.taps;
    for (size_t u = 0; u < windows.first.size(); ++u) {
        const uint8_t* pixel = row + size_t(windows.first[u]) * channels;
        const int16_t* weights = &windows.weights[u * taps];
        int32_t sums[channels] = {};
        for (int k = 0; k < taps; ++k) {
            // Pixel k of the window lies channels * k bytes on, so each window reads exactly taps
            // whole pixels.
            for (int c = 0; c < channels; ++c) sums[c] += int32_t(weights[k]) * pixel[channels * k + c];
        }
        for (int c = 0; c < channels; ++c) out[channels * u + c] = RoundToByte(sums[c]);
    }
}

}  // namespace

void HorizontalScalar(const uint8_t* row, const Windows& windows, uint8_t* out) {
    HorizontalScalarOf<4>(row, windows, out);
}

void HorizontalScalar3(const uint8_t* row, const Windows& windows, uint8_t* out) {
    HorizontalScalarOf<3>(row, windows, out);
}

void VerticalScalar(const uint8_t* const* rows, const int16_t* weights, int taps, size_t bytes,
                    uint8_t* out) {
    for (size_t i = 0; i < bytes; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < taps; ++k) sum += int32_t(weights[k]) * rows[k][i];
        out[i] = RoundToByte(sum);
    }
}

std::vector<RowKernels> AvailableRowKernels() {
    std::vector<RowKernels> sets{kScalarRowKernels};
#ifdef TOVIN_RESCALE_X86
    // Initialising first lets __builtin_cpu_supports answer even when this runs before static
    // constructors.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) sets.push_back(kAvx2RowKernels);
#endif
    return sets;
}

const RowKernels& ActiveRowKernels() {
    static const RowKernels active = [] {
        const std::vector<RowKernels> sets = AvailableRowKernels();
        const char* setting = std::getenv("TOVIN_RESCALE");
        // With no setting, the last set is used: scalar alone, or AVX2 where this processor runs
        // it.
        if (setting == nullptr || *setting == '\0') return sets.back();
        for (const RowKernels& set : sets) {
            if (std::strcmp(set.name, setting) == 0) return set;
        }
        // A name not among the available sets falls back to scalar, for example avx2 on a
        // processor without AVX2.
        return kScalarRowKernels;
    }();
    return active;
}

}  // namespace tovinrescale
