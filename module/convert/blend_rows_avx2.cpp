// AVX2 row kernels, eight pixels per step: the SSE2 kernels' arithmetic on
// registers twice as wide (see blend_rows_sse2.cpp for how it works). Compiled
// for AVX2 by function attributes, so the module itself stays generic x86-64;
// AvailableBlendKernels offers them only on processors that have AVX2.
#include "convert/blend_rows.h"

#ifdef TOVIN_X86_KERNELS

#include <immintrin.h>

#define TOVIN_AVX2 __attribute__((target("avx2")))

namespace tovin {

namespace {

struct Halves {
    __m256i even;  // blue, red of each pixel, one per 16-bit lane
    __m256i odd;   // green, alpha
};

TOVIN_AVX2 inline Halves Split(__m256i pixels) {
    return {_mm256_and_si256(pixels, _mm256_set1_epi16(0x00FF)), _mm256_srli_epi16(pixels, 8)};
}

TOVIN_AVX2 inline __m256i Join(Halves h) {
    return _mm256_or_si256(h.even, _mm256_slli_epi16(h.odd, 8));
}

// d + ⌊(s − d) · w / 65536⌋ with w unsigned: the signed multiply-high, corrected
// by (s − d) where w's top bit is set.
TOVIN_AVX2 inline __m256i MoveTowards(__m256i d, __m256i s, __m256i w) {
    const __m256i difference = _mm256_sub_epi16(s, d);
    const __m256i high = _mm256_mulhi_epi16(difference, w);
    const __m256i correction = _mm256_and_si256(difference, _mm256_srai_epi16(w, 15));
    return _mm256_add_epi16(d, _mm256_add_epi16(high, correction));
}

TOVIN_AVX2 inline __m256i BlendIntoBase8(__m256i d, __m256i s) {
    const __m256i weight =
        _mm256_mullo_epi16(_mm256_srli_epi32(s, 24), _mm256_srli_epi32(d, 24));
    const Halves dh = Split(d);
    const Halves sh = Split(s);
    const __m256i evenWeight = _mm256_or_si256(weight, _mm256_slli_epi32(weight, 16));
    return Join({MoveTowards(dh.even, sh.even, evenWeight), MoveTowards(dh.odd, sh.odd, weight)});
}

TOVIN_AVX2 inline __m256i DivideBy255(__m256i x) {
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(kDivideBy255Multiplier));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, multiplier), kDivideBy255Shift - 16);
}

TOVIN_AVX2 inline __m256i Over(__m256i d, __m256i s, __m256i a, __m256i inverseA) {
    return _mm256_add_epi16(DivideBy255(_mm256_mullo_epi16(d, inverseA)),
                            DivideBy255(_mm256_mullo_epi16(s, a)));
}

TOVIN_AVX2 inline __m256i BlendWrapOver8(__m256i d, __m256i s) {
    const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i a = _mm256_srli_epi32(s, 24);
    const __m256i aBoth = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
    const __m256i inverseA = _mm256_sub_epi16(_mm256_set1_epi16(255), aBoth);
    const Halves dh = Split(_mm256_xor_si256(d, alphaBits));
    const Halves sh = Split(s);
    const __m256i joined = Join({Over(dh.even, sh.even, aBoth, inverseA),
                                 Over(dh.odd, sh.odd, a, inverseA)});
    return _mm256_xor_si256(joined, alphaBits);
}

// Lanes below `count` (0..7) selected, for the masked loads and stores of a row's tail.
TOVIN_AVX2 inline __m256i TailMask(size_t count) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
}

using Step8 = __m256i (*)(__m256i, __m256i);

// Whole steps, then the tail with masked loads and stores, which neither read
// nor write past the row's end.
template <Step8 step>
TOVIN_AVX2 inline void BlendRow(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t k = 0;
    for (; k + 8 <= pixels; k += 8) {
        auto* d = reinterpret_cast<__m256i*>(dst + 4 * k);
        const auto* s = reinterpret_cast<const __m256i*>(src + 4 * k);
        _mm256_storeu_si256(d, step(_mm256_loadu_si256(d), _mm256_loadu_si256(s)));
    }
    if (k == pixels) return;
    const __m256i mask = TailMask(pixels - k);
    auto* d = reinterpret_cast<int*>(dst + 4 * k);
    const auto* s = reinterpret_cast<const int*>(src + 4 * k);
    _mm256_maskstore_epi32(d, mask,
                           step(_mm256_maskload_epi32(d, mask), _mm256_maskload_epi32(s, mask)));
}

}  // namespace

TOVIN_AVX2 void BlendIntoBaseRowAvx2(uint8_t* dst, const uint8_t* src, size_t pixels) {
    BlendRow<BlendIntoBase8>(dst, src, pixels);
}

TOVIN_AVX2 void BlendWrapOverRowAvx2(uint8_t* dst, const uint8_t* src, size_t pixels) {
    BlendRow<BlendWrapOver8>(dst, src, pixels);
}

}  // namespace tovin

#endif  // TOVIN_X86_KERNELS
