// AVX2 row kernels. Compiled for AVX2 by function attributes, so the library
// stays generic x86-64; AvailableRowKernels offers them only where AVX2 runs.
// Both multiply 16-bit samples by 16-bit weights in pairs (vpmaddwd), two taps
// per 32-bit sum, exactly the scalar kernels' integer arithmetic.
#include "rescale_rows.h"

#ifdef TOVIN_RESCALE_X86

#include <immintrin.h>

#define TOVIN_AVX2 __attribute__((target("avx2")))

namespace tovinrescale {

namespace {

// Two weights side by side, as vpmaddwd pairs them with two samples.
inline int32_t WeightPair(int16_t first, int16_t second) {
    return static_cast<int32_t>(static_cast<uint16_t>(first) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16));
}

TOVIN_AVX2 __m256i ShiftedSums(__m256i sums) {
    return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(kWeightOne / 2)), kWeightBits);
}

// One output pixel from its window, four taps per step: the 16 bytes from the
// window's pixel k in both halves; the low half pairs pixels k and k + 1 channel
// by channel, the high half pixels k + 2 and k + 3 (`pairChannels` picks them
// for 3- or 4-byte pixels). Its channels in the low bytes.
TOVIN_AVX2 int32_t WindowSum(const uint8_t* pixel, const int16_t* weights, int taps,
                             int bytesPerPixel, __m256i pairChannels) {
    const __m256i weightSpread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    __m256i sums = _mm256_setzero_si256();
    for (int k = 0; k < taps; k += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + bytesPerPixel * k));
        const __m256i samples = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(four), pairChannels);
        const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + k));
        const __m256i pairs = _mm256_permutevar8x32_epi32(_mm256_zextsi128_si256(w), weightSpread);
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(samples, pairs));
    }
    const __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    const __m128i shifted = _mm_srai_epi32(_mm_add_epi32(total, _mm_set1_epi32(kWeightOne / 2)), kWeightBits);
    return _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(shifted, shifted), _mm_setzero_si128()));
}

TOVIN_AVX2 void HorizontalAvx2(const uint8_t* row, const Windows& windows, uint8_t* out) {
    const int taps = windows.taps;
    if (taps % 4 != 0) {
        HorizontalScalar(row, windows, out);
        return;
    }
    const __m256i pairChannels = _mm256_setr_epi8(
        0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
        8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    for (size_t u = 0; u < windows.first.size(); ++u) {
        const int32_t packed = WindowSum(row + size_t(windows.first[u]) * 4,
                                         &windows.weights[u * taps], taps, 4, pairChannels);
        __builtin_memcpy(out + 4 * u, &packed, 4);
    }
}

// 3-byte pixels: four of them are 12 of the 16 bytes loaded, so a window
// ending within the row's last two pixels is summed by the scalar rule, which
// reads no byte past the row.
TOVIN_AVX2 void HorizontalAvx2Of3(const uint8_t* row, const Windows& windows, uint8_t* out) {
    const int taps = windows.taps;
    if (taps % 4 != 0) {
        HorizontalScalar3(row, windows, out);
        return;
    }
    const __m256i pairChannels = _mm256_setr_epi8(
        0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,
        6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const size_t lastSafeEnd = windows.sourceSize >= 2 ? windows.sourceSize - 2 : 0;
    for (size_t u = 0; u < windows.first.size(); ++u) {
        const size_t first = size_t(windows.first[u]);
        const int16_t* weights = &windows.weights[u * taps];
        if (first + taps > lastSafeEnd) {
            const uint8_t* pixel = row + first * 3;
            for (int c = 0; c < 3; ++c) {
                int32_t sum = 0;
                for (int k = 0; k < taps; ++k) sum += int32_t(weights[k]) * pixel[3 * k + c];
                out[3 * u + c] = RoundToByte(sum);
            }
            continue;
        }
        const int32_t packed = WindowSum(row + first * 3, weights, taps, 3, pairChannels);
        __builtin_memcpy(out + 3 * u, &packed, 3);
    }
}

// 32 samples per step, two rows per multiply; the unpacks and packs stay within
// each 128-bit half, so the packs put the samples back in their order.
TOVIN_AVX2 void VerticalAvx2(const uint8_t* const* rows, const int16_t* weights, int taps,
                             size_t bytes, uint8_t* out) {
    const int pairs = (taps + 1) / 2;
    __m256i pairWeights[kMostTaps / 2 + 1];
    for (int p = 0; p < pairs; ++p) {
        const int16_t second = 2 * p + 1 < taps ? weights[2 * p + 1] : 0;
        pairWeights[p] = _mm256_set1_epi32(WeightPair(weights[2 * p], second));
    }
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        for (int p = 0; p < pairs; ++p) {
            const uint8_t* upper = rows[2 * p];
            const uint8_t* lower = 2 * p + 1 < taps ? rows[2 * p + 1] : upper;  // its weight is 0
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + i));
            const __m256i low = _mm256_unpacklo_epi8(a, b);
            const __m256i high = _mm256_unpackhi_epi8(a, b);
            s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(low, zero), pairWeights[p]));
            s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(low, zero), pairWeights[p]));
            s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(high, zero), pairWeights[p]));
            s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(high, zero), pairWeights[p]));
        }
        const __m256i first = _mm256_packs_epi32(ShiftedSums(s0), ShiftedSums(s1));
        const __m256i second = _mm256_packs_epi32(ShiftedSums(s2), ShiftedSums(s3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(first, second));
    }
    if (i < bytes) {
        const uint8_t* rest[kMostTaps];
        for (int k = 0; k < taps; ++k) rest[k] = rows[k] + i;
        VerticalScalar(rest, weights, taps, bytes - i, out + i);
    }
}

}  // namespace

const RowKernels kAvx2RowKernels{"avx2", &HorizontalAvx2, &HorizontalAvx2Of3, &VerticalAvx2};

}  // namespace tovinrescale

#else

namespace tovinrescale {
const RowKernels kAvx2RowKernels{"avx2", nullptr, nullptr, nullptr};
}  // namespace tovinrescale

#endif
