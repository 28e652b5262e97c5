// AVX2 row kernels, eight pixels per step. The arithmetic is the SSE2 kernels'
// (see blend_rows_sse2.cpp for why it is exact), on registers twice as wide, with
// byte shuffles in place of the shifts that split and join the halves and spread
// the alphas: shuffles run on a port of their own, shifts compete with the
// multiplies. Compiled for AVX2 by function attributes, so the module itself
// stays generic x86-64; AvailableBlendKernels offers these only where AVX2 runs.
#include "convert/blend_rows.h"

#ifdef TOVIN_X86_KERNELS

#include <immintrin.h>

#define TOVIN_AVX2 __attribute__((target("avx2")))

namespace tovin {

namespace {

// A shuffle index with its top bit set gives a zero byte; -128 keeps that bit
// after the pixel offsets that Pattern adds.
constexpr char kZero = -128;

// A byte-shuffle pattern: the four indices given for a pixel's bytes, repeated
// for each pixel of a 16-byte lane (shuffles stay within their lane).
TOVIN_AVX2 inline __m256i Pattern(char b0, char b1, char b2, char b3) {
    return _mm256_setr_epi8(b0, b1, b2, b3, b0 + 4, b1 + 4, b2 + 4, b3 + 4, b0 + 8, b1 + 8, b2 + 8,
                            b3 + 8, b0 + 12, b1 + 12, b2 + 12, b3 + 12, b0, b1, b2, b3, b0 + 4,
                            b1 + 4, b2 + 4, b3 + 4, b0 + 8, b1 + 8, b2 + 8, b3 + 8, b0 + 12,
                            b1 + 12, b2 + 12, b3 + 12);
}

struct Halves {
    __m256i even;  // blue, red of each pixel, one per 16-bit lane
    __m256i odd;   // green, alpha
};

TOVIN_AVX2 inline Halves Split(__m256i pixels) {
    return {_mm256_and_si256(pixels, _mm256_set1_epi16(0x00FF)),
            _mm256_shuffle_epi8(pixels, Pattern(1, kZero, 3, kZero))};
}

TOVIN_AVX2 inline __m256i Join(Halves h) {
    return _mm256_or_si256(h.even, _mm256_shuffle_epi8(h.odd, Pattern(kZero, 0, kZero, 2)));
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
    const Halves dh = Split(d);
    const Halves sh = Split(s);
    // sa · da lands in the alpha lanes of the odd halves' product.
    const __m256i product = _mm256_mullo_epi16(sh.odd, dh.odd);
    const __m256i evenWeight = _mm256_shuffle_epi8(product, Pattern(2, 3, 2, 3));
    const __m256i oddWeight = _mm256_shuffle_epi8(product, Pattern(2, 3, kZero, kZero));
    return Join({MoveTowards(dh.even, sh.even, evenWeight), MoveTowards(dh.odd, sh.odd, oddWeight)});
}

TOVIN_AVX2 inline __m256i DivideBy255(__m256i x) {
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(kDivideBy255Multiplier));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, multiplier), kDivideBy255Shift - 16);
}

// ⌊d · (255 − a) / 255⌋ + ⌊s · a / 255⌋ in each 16-bit lane.
TOVIN_AVX2 inline __m256i Over(__m256i d, __m256i s, __m256i a, __m256i inverseA) {
    return _mm256_add_epi16(DivideBy255(_mm256_mullo_epi16(d, inverseA)),
                            DivideBy255(_mm256_mullo_epi16(s, a)));
}

TOVIN_AVX2 inline __m256i BlendWrapOver8(__m256i d, __m256i s) {
    // As in the SSE2 kernel, the alpha lane runs through the colour rule as 255 − da
    // with a source byte of 0, and is flipped back afterwards.
    const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i a = _mm256_shuffle_epi8(s, Pattern(3, kZero, 3, kZero));
    const __m256i inverseA = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
    const Halves dh = Split(_mm256_xor_si256(d, alphaBits));
    const __m256i sourceEven = _mm256_and_si256(s, _mm256_set1_epi16(0x00FF));
    const __m256i sourceGreen = _mm256_shuffle_epi8(s, Pattern(1, kZero, kZero, kZero));
    const __m256i joined = Join({Over(dh.even, sourceEven, a, inverseA),
                                 Over(dh.odd, sourceGreen, a, inverseA)});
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
