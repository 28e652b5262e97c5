// AVX-512 row kernels, sixteen pixels per step: the body in blend_rows_wide.h
// on 512-bit registers. With 512-bit instructions in flight only two ports take
// vector work, and only one of them shifts and multiplies, so the weight's
// correction uses a mask register here rather than a shift. The 16-bit
// multiplies need AVX-512BW. Compiled by function attributes;
// AvailableBlendKernels offers these only where AVX-512F and AVX-512BW run.
#include "convert/blend_rows.h"

#ifdef TOVIN_X86_KERNELS

// GCC 12's AVX-512 shift intrinsics start from a deliberately undefined vector,
// which its own -Wmaybe-uninitialized then reports once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define TOVIN_KERNEL_TARGET __attribute__((target("avx512f,avx512bw")))
#define TOVIN_VECTOR_BITS 512

namespace tovin {

namespace {

#include "convert/blend_rows_wide.h"

struct Avx512Lanes {
    using Mask = __mmask16;  // a bit per pixel taken

    TOVIN_KERNEL_TARGET static Vec Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    TOVIN_KERNEL_TARGET static void Store(uint8_t* p, Vec v) { _mm512_storeu_si512(p, v); }
    TOVIN_KERNEL_TARGET static Vec RepeatLane(char b0, char b1, char b2, char b3, char b4, char b5,
                                              char b6, char b7, char b8, char b9, char b10,
                                              char b11, char b12, char b13, char b14, char b15) {
        return _mm512_broadcast_i32x4(_mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10,
                                                    b11, b12, b13, b14, b15));
    }
    // The top bits become a mask register, and a masked add takes y only there.
    TOVIN_KERNEL_TARGET static Vec AddWhereTopBitSet(Vec x, Vec y, Vec w) {
        return _mm512_mask_add_epi16(x, _mm512_movepi16_mask(w), x, y);
    }
    TOVIN_KERNEL_TARGET static Mask TailMask(size_t count) {
        return static_cast<__mmask16>((1u << static_cast<unsigned>(count)) - 1);
    }
    TOVIN_KERNEL_TARGET static Vec LoadMasked(const uint8_t* p, Mask mask) {
        return _mm512_maskz_loadu_epi32(mask, p);
    }
    TOVIN_KERNEL_TARGET static void StoreMasked(uint8_t* p, Mask mask, Vec v) {
        _mm512_mask_storeu_epi32(p, mask, v);
    }
};

}  // namespace

TOVIN_KERNEL_TARGET void BlendIntoBaseRowAvx512(uint8_t* dst, const uint8_t* src,
                                                size_t pixels) {
    BlendRow<Avx512Lanes, BlendIntoBaseStep<Avx512Lanes>>(dst, src, pixels);
}

TOVIN_KERNEL_TARGET void BlendWrapOverRowAvx512(uint8_t* dst, const uint8_t* src,
                                                size_t pixels) {
    BlendRow<Avx512Lanes, BlendWrapOverStep<Avx512Lanes>>(dst, src, pixels);
}

}  // namespace tovin

#endif  // TOVIN_X86_KERNELS
