// The body of the AVX2 and AVX-512 row kernels, written once. The arithmetic is
// the SSE2 kernels' (see blend_rows_sse2.cpp for why it is exact), with byte
// shuffles in place of the shifts that split and join the halves and spread the
// alphas: shuffles run on a port of their own, shifts compete with the multiplies.
//
// Each kernel file defines TOVIN_KERNEL_TARGET (its function attribute) and
// TOVIN_VECTOR_BITS (256 or 512), includes this header inside its anonymous
// namespace, and defines the lane traits `L` the body is written against:
//   Load, Store                unaligned, kPixels pixels
//   RepeatLane(b0, ..., b15)   sixteen bytes repeated over the register
//   AddWhereTopBitSet(x, y, w) x + y in the 16-bit lanes where w's top bit is set
//   Mask, TailMask(count), LoadMasked, StoreMasked
//                              the first `count` pixels, neither reading nor
//                              writing past them
// The lane-wise operations that are spelled alike at both widths are made here
// from TOVIN_VECTOR_BITS. So the body is compiled once per instruction set and
// the module itself stays generic x86-64. Hence no include guard.
#if !defined(TOVIN_KERNEL_TARGET) || !defined(TOVIN_VECTOR_BITS)
#error "define TOVIN_KERNEL_TARGET and TOVIN_VECTOR_BITS before including blend_rows_wide.h"
#endif

#define TOVIN_PASTE3(a, b, c) a##b##c
#define TOVIN_JOIN3(a, b, c) TOVIN_PASTE3(a, b, c)
#define TOVIN_PASTE4(a, b, c, d) a##b##c##d
#define TOVIN_JOIN4(a, b, c, d) TOVIN_PASTE4(a, b, c, d)
// _mm256_add_epi16 or _mm512_add_epi16; _mm256_and_si256 or _mm512_and_si512.
#define TOVIN_MM(op) TOVIN_JOIN3(_mm, TOVIN_VECTOR_BITS, _##op)
#define TOVIN_MM_SI(op) TOVIN_JOIN4(_mm, TOVIN_VECTOR_BITS, _##op##_si, TOVIN_VECTOR_BITS)

using Vec = TOVIN_JOIN3(__m, TOVIN_VECTOR_BITS, i);
constexpr size_t kPixels = TOVIN_VECTOR_BITS / 32;

TOVIN_KERNEL_TARGET inline Vec Set16(short x) { return TOVIN_MM(set1_epi16)(x); }
TOVIN_KERNEL_TARGET inline Vec Set32(int x) { return TOVIN_MM(set1_epi32)(x); }
TOVIN_KERNEL_TARGET inline Vec And(Vec a, Vec b) { return TOVIN_MM_SI(and)(a, b); }
TOVIN_KERNEL_TARGET inline Vec Or(Vec a, Vec b) { return TOVIN_MM_SI(or)(a, b); }
TOVIN_KERNEL_TARGET inline Vec Xor(Vec a, Vec b) { return TOVIN_MM_SI(xor)(a, b); }
TOVIN_KERNEL_TARGET inline Vec Add16(Vec a, Vec b) { return TOVIN_MM(add_epi16)(a, b); }
TOVIN_KERNEL_TARGET inline Vec Sub16(Vec a, Vec b) { return TOVIN_MM(sub_epi16)(a, b); }
TOVIN_KERNEL_TARGET inline Vec MulLo16(Vec a, Vec b) { return TOVIN_MM(mullo_epi16)(a, b); }
TOVIN_KERNEL_TARGET inline Vec MulHi16(Vec a, Vec b) { return TOVIN_MM(mulhi_epi16)(a, b); }
TOVIN_KERNEL_TARGET inline Vec MulHiU16(Vec a, Vec b) { return TOVIN_MM(mulhi_epu16)(a, b); }
TOVIN_KERNEL_TARGET inline Vec Shuffle(Vec a, Vec pattern) {
    return TOVIN_MM(shuffle_epi8)(a, pattern);
}
template <int n>
TOVIN_KERNEL_TARGET inline Vec ShiftRight16(Vec a) {
    return TOVIN_MM(srli_epi16)(a, n);
}

#undef TOVIN_MM_SI
#undef TOVIN_MM
#undef TOVIN_JOIN4
#undef TOVIN_PASTE4
#undef TOVIN_JOIN3
#undef TOVIN_PASTE3

// A shuffle index with its top bit set gives a zero byte; -128 keeps that bit
// after the pixel offsets that Pattern adds.
constexpr char kZero = -128;

// A byte-shuffle pattern: the four indices given for a pixel's bytes, repeated
// for each pixel of a 16-byte lane (shuffles stay within their lane).
template <class L>
TOVIN_KERNEL_TARGET inline Vec Pattern(char b0, char b1, char b2, char b3) {
    return L::RepeatLane(b0, b1, b2, b3, b0 + 4, b1 + 4, b2 + 4, b3 + 4, b0 + 8, b1 + 8, b2 + 8,
                         b3 + 8, b0 + 12, b1 + 12, b2 + 12, b3 + 12);
}

struct Halves {
    Vec even;  // blue, red of each pixel, one per 16-bit lane
    Vec odd;   // green, alpha
};

template <class L>
TOVIN_KERNEL_TARGET inline Halves Split(Vec pixels) {
    return {And(pixels, Set16(0x00FF)), Shuffle(pixels, Pattern<L>(1, kZero, 3, kZero))};
}

template <class L>
TOVIN_KERNEL_TARGET inline Vec Join(Halves h) {
    return Or(h.even, Shuffle(h.odd, Pattern<L>(kZero, 0, kZero, 2)));
}

// d + ⌊(s − d) · w / 65536⌋ with w unsigned: the signed multiply-high, plus
// (s − d) where w's top bit is set.
template <class L>
TOVIN_KERNEL_TARGET inline Vec MoveTowards(Vec d, Vec s, Vec w) {
    const Vec difference = Sub16(s, d);
    const Vec high = MulHi16(difference, w);
    return Add16(d, L::AddWhereTopBitSet(high, difference, w));
}

template <class L>
TOVIN_KERNEL_TARGET inline Vec BlendIntoBaseStep(Vec d, Vec s) {
    const Halves dh = Split<L>(d);
    const Halves sh = Split<L>(s);
    // sa · da lands in the alpha lanes of the odd halves' product.
    const Vec product = MulLo16(sh.odd, dh.odd);
    const Vec evenWeight = Shuffle(product, Pattern<L>(2, 3, 2, 3));
    const Vec oddWeight = Shuffle(product, Pattern<L>(2, 3, kZero, kZero));
    return Join<L>(
        {MoveTowards<L>(dh.even, sh.even, evenWeight), MoveTowards<L>(dh.odd, sh.odd, oddWeight)});
}

TOVIN_KERNEL_TARGET inline Vec DivideBy255(Vec x) {
    const Vec multiplier = Set16(static_cast<short>(kDivideBy255Multiplier));
    return ShiftRight16<kDivideBy255Shift - 16>(MulHiU16(x, multiplier));
}

// ⌊d · (255 − a) / 255⌋ + ⌊s · a / 255⌋ in each 16-bit lane.
TOVIN_KERNEL_TARGET inline Vec Over(Vec d, Vec s, Vec a, Vec inverseA) {
    return Add16(DivideBy255(MulLo16(d, inverseA)), DivideBy255(MulLo16(s, a)));
}

template <class L>
TOVIN_KERNEL_TARGET inline Vec BlendWrapOverStep(Vec d, Vec s) {
    // As in the SSE2 kernel, the alpha lane runs through the colour rule as 255 − da
    // with a source byte of 0, and is flipped back afterwards.
    const Vec alphaBits = Set32(static_cast<int>(0xFF000000u));
    const Vec a = Shuffle(s, Pattern<L>(3, kZero, 3, kZero));
    const Vec inverseA = Sub16(Set16(255), a);
    const Halves dh = Split<L>(Xor(d, alphaBits));
    const Vec sourceEven = And(s, Set16(0x00FF));
    const Vec sourceGreen = Shuffle(s, Pattern<L>(1, kZero, kZero, kZero));
    const Vec joined =
        Join<L>({Over(dh.even, sourceEven, a, inverseA), Over(dh.odd, sourceGreen, a, inverseA)});
    return Xor(joined, alphaBits);
}

// Whole steps, then the tail with masked loads and stores.
template <class L, Vec (*step)(Vec, Vec)>
TOVIN_KERNEL_TARGET inline void BlendRow(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t k = 0;
    for (; k + kPixels <= pixels; k += kPixels) {
        uint8_t* d = dst + 4 * k;
        L::Store(d, step(L::Load(d), L::Load(src + 4 * k)));
    }
    if (k == pixels) return;
    const typename L::Mask mask = L::TailMask(pixels - k);
    uint8_t* d = dst + 4 * k;
    L::StoreMasked(d, mask, step(L::LoadMasked(d, mask), L::LoadMasked(src + 4 * k, mask)));
}
