// AVX-512 row kernels, sixteen pixels per step: the SSE2 kernels' arithmetic on
// 512-bit registers (see blend_rows_sse2.cpp for how it works). The 16-bit
// multiplies need AVX-512BW. Compiled by function attributes; AvailableBlendKernels
// offers them only on processors that have AVX-512F and AVX-512BW.
#include "convert/blend_rows.h"

#ifdef TOVIN_X86_KERNELS

// GCC 12's AVX-512 shift intrinsics start from a deliberately undefined vector,
// which its own -Wmaybe-uninitialized then reports once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define TOVIN_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace tovin {

namespace {

struct Halves {
    __m512i even;  // blue, red of each pixel, one per 16-bit lane
    __m512i odd;   // green, alpha
};

TOVIN_AVX512 inline Halves Split(__m512i pixels) {
    return {_mm512_and_si512(pixels, _mm512_set1_epi16(0x00FF)), _mm512_srli_epi16(pixels, 8)};
}

TOVIN_AVX512 inline __m512i Join(Halves h) {
    return _mm512_or_si512(h.even, _mm512_slli_epi16(h.odd, 8));
}

// d + ⌊(s − d) · w / 65536⌋ with w unsigned: the signed multiply-high, corrected
// by (s − d) where w's top bit is set.
TOVIN_AVX512 inline __m512i MoveTowards(__m512i d, __m512i s, __m512i w) {
    const __m512i difference = _mm512_sub_epi16(s, d);
    const __m512i high = _mm512_mulhi_epi16(difference, w);
    const __m512i correction = _mm512_and_si512(difference, _mm512_srai_epi16(w, 15));
    return _mm512_add_epi16(d, _mm512_add_epi16(high, correction));
}

TOVIN_AVX512 inline __m512i BlendIntoBase16(__m512i d, __m512i s) {
    const __m512i weight =
        _mm512_mullo_epi16(_mm512_srli_epi32(s, 24), _mm512_srli_epi32(d, 24));
    const Halves dh = Split(d);
    const Halves sh = Split(s);
    const __m512i evenWeight = _mm512_or_si512(weight, _mm512_slli_epi32(weight, 16));
    return Join({MoveTowards(dh.even, sh.even, evenWeight), MoveTowards(dh.odd, sh.odd, weight)});
}

TOVIN_AVX512 inline __m512i DivideBy255(__m512i x) {
    const __m512i multiplier = _mm512_set1_epi16(static_cast<short>(kDivideBy255Multiplier));
    return _mm512_srli_epi16(_mm512_mulhi_epu16(x, multiplier), kDivideBy255Shift - 16);
}

TOVIN_AVX512 inline __m512i Over(__m512i d, __m512i s, __m512i a, __m512i inverseA) {
    return _mm512_add_epi16(DivideBy255(_mm512_mullo_epi16(d, inverseA)),
                            DivideBy255(_mm512_mullo_epi16(s, a)));
}

TOVIN_AVX512 inline __m512i BlendWrapOver16(__m512i d, __m512i s) {
    const __m512i alphaBits = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    const __m512i a = _mm512_srli_epi32(s, 24);
    const __m512i aBoth = _mm512_or_si512(a, _mm512_slli_epi32(a, 16));
    const __m512i inverseA = _mm512_sub_epi16(_mm512_set1_epi16(255), aBoth);
    const Halves dh = Split(_mm512_xor_si512(d, alphaBits));
    const Halves sh = Split(s);
    const __m512i joined = Join({Over(dh.even, sh.even, aBoth, inverseA),
                                 Over(dh.odd, sh.odd, a, inverseA)});
    return _mm512_xor_si512(joined, alphaBits);
}

using Step16 = __m512i (*)(__m512i, __m512i);

// Whole steps, then the tail with masked loads and stores, which neither read
// nor write past the row's end.
template <Step16 step>
TOVIN_AVX512 inline void BlendRow(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t k = 0;
    for (; k + 16 <= pixels; k += 16) {
        uint8_t* d = dst + 4 * k;
        const uint8_t* s = src + 4 * k;
        _mm512_storeu_si512(d, step(_mm512_loadu_si512(d), _mm512_loadu_si512(s)));
    }
    if (k == pixels) return;
    const auto mask = static_cast<__mmask16>((1u << (pixels - k)) - 1);
    uint8_t* d = dst + 4 * k;
    const uint8_t* s = src + 4 * k;
    _mm512_mask_storeu_epi32(
        d, mask, step(_mm512_maskz_loadu_epi32(mask, d), _mm512_maskz_loadu_epi32(mask, s)));
}

}  // namespace

TOVIN_AVX512 void BlendIntoBaseRowAvx512(uint8_t* dst, const uint8_t* src, size_t pixels) {
    BlendRow<BlendIntoBase16>(dst, src, pixels);
}

TOVIN_AVX512 void BlendWrapOverRowAvx512(uint8_t* dst, const uint8_t* src, size_t pixels) {
    BlendRow<BlendWrapOver16>(dst, src, pixels);
}

}  // namespace tovin

#endif  // TOVIN_X86_KERNELS
