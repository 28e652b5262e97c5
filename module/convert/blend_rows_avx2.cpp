// AVX2 row kernels, eight pixels per step: the body in blend_rows_wide.h on
// 256-bit registers. Compiled for AVX2 by function attributes, so the module
// itself stays generic x86-64; AvailableBlendKernels offers these only where
// AVX2 runs.
#include "convert/blend_rows.h"

#ifdef TOVIN_X86_KERNELS

#include <immintrin.h>

#define TOVIN_KERNEL_TARGET __attribute__((target("avx2")))
#define TOVIN_VECTOR_BITS 256

namespace tovin {

namespace {

#include "convert/blend_rows_wide.h"

struct Avx2Lanes {
    using Mask = __m256i;  // a lane of all ones per pixel taken

    TOVIN_KERNEL_TARGET static Vec Load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    TOVIN_KERNEL_TARGET static void Store(uint8_t* p, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    // Spelled out byte by byte: GCC folds this to one constant, not a broadcast.
    TOVIN_KERNEL_TARGET static Vec RepeatLane(char b0, char b1, char b2, char b3, char b4, char b5,
                                              char b6, char b7, char b8, char b9, char b10,
                                              char b11, char b12, char b13, char b14, char b15) {
        return _mm256_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14,
                                b15, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13,
                                b14, b15);
    }
    // No mask registers: the top bit spread over the lane selects y.
    TOVIN_KERNEL_TARGET static Vec AddWhereTopBitSet(Vec x, Vec y, Vec w) {
        return _mm256_add_epi16(x, _mm256_and_si256(y, _mm256_srai_epi16(w, 15)));
    }
    TOVIN_KERNEL_TARGET static Mask TailMask(size_t count) {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
    }
    TOVIN_KERNEL_TARGET static Vec LoadMasked(const uint8_t* p, Mask mask) {
        return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
    }
    TOVIN_KERNEL_TARGET static void StoreMasked(uint8_t* p, Mask mask, Vec v) {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), mask, v);
    }
};

}  // namespace

TOVIN_KERNEL_TARGET void BlendIntoBaseRowAvx2(uint8_t* dst, const uint8_t* src, size_t pixels) {
    BlendRow<Avx2Lanes, BlendIntoBaseStep<Avx2Lanes>>(dst, src, pixels);
}

TOVIN_KERNEL_TARGET void BlendWrapOverRowAvx2(uint8_t* dst, const uint8_t* src, size_t pixels) {
    BlendRow<Avx2Lanes, BlendWrapOverStep<Avx2Lanes>>(dst, src, pixels);
}

}  // namespace tovin

#endif  // TOVIN_X86_KERNELS
