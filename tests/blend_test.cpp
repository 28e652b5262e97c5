// The two blends: pixel rules, placement and clipping, conversions and refusals.
#include <FreeImage.h>

#include "convert/blend.h"
#include "convert/blend_pixel.h"
#include "host/exports.h"
#include "test_support.h"

namespace tovintest {
namespace {

using tovin::BlendIntoBase;
using tovin::BlendWrapOver;

// Releases go through the counting host, so tests can check which bitmaps are still live and how
// many releases were logged.
class BlendTest : public StaticModuleTest {
protected:
    static void Release(FIBITMAP* bitmap) { hostkit::counting::Release(bitmap); }
};

// One worked case: the source pixel is blended over the destination pixel `before`, and `after` is
// the destination pixel that should result.
struct WorkedValue {
    bool base;  // the base blend, else the wrap blend
    Pixel source, before, after;
};

// The worked values of both pixel rules, run through the whole blend on 1 x 1 bitmaps.
TEST_F(BlendTest, WorkedValuesThroughBothBlends) {
    // Traced by the rule in OpaqueRoundingOverAllValuePairs, opaque 200 over 0 falls 200, which is
    // more than 128, so it ends two below at 198. 100 falls 100, so it ends one below at 99. A
    // base alpha of 0 leaves the base unchanged. Under the wrap rule, a source alpha of 255
    // replaces the destination pixel, alpha included, and a source alpha of 0 leaves it as it was.
    const WorkedValue cases[] = {
        {true, {200, 100, 50, 255}, {0, 0, 0, 255}, {198, 99, 49, 255}},
        {true, {255, 255, 255, 255}, {0, 0, 0, 255}, {253, 253, 253, 255}},
        {true, {0, 0, 0, 255}, {255, 255, 255, 255}, {1, 1, 1, 255}},
        {true, {255, 0, 128, 128}, {100, 100, 100, 255}, {177, 50, 113, 255}},
        {true, {90, 180, 40, 200}, {60, 60, 60, 128}, {71, 106, 52, 128}},
        {true, {255, 255, 255, 255}, {10, 20, 30, 0}, {10, 20, 30, 0}},
        {false, {255, 255, 255, 128}, {0, 0, 0, 255}, {128, 128, 128, 255}},
        {false, {10, 200, 90, 64}, {100, 50, 250, 0}, {76, 87, 209, 64}},
        {false, {200, 100, 0, 254}, {0, 0, 0, 255}, {199, 99, 0, 255}},
        {false, {1, 2, 3, 255}, {9, 9, 9, 7}, {1, 2, 3, 255}},
        {false, {1, 2, 3, 0}, {9, 9, 9, 7}, {9, 9, 9, 7}},
    };
    for (const WorkedValue& c : cases) {
        FIBITMAP* dst = MakeBitmap(1, 1, 32, c.before);
        FIBITMAP* src = MakeBitmap(1, 1, 32, c.source);
        // Both blends take the destination by the address of its handle, because a blend may swap
        // that handle for a converted copy; a status of 0 is success.
        const auto status = c.base ? BlendIntoBase(&dst, src, 0, 0) : BlendWrapOver(&dst, src, 0, 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(GetPixel(dst, 0, 0), c.after)
            << (c.base ? "base" : "wrap") << " blend of " << c.source << " over " << c.before;
        // Only the destination may be written; the source must come back byte for byte.
        EXPECT_EQ(GetPixel(src, 0, 0), c.source) << "the source changed";
        Release(dst);
        Release(src);
    }
}

// A pattern in which every pixel names its own place, so a misplaced pixel shows.
Pixel Numbered(int column, int row) {
    // The first channel grows by 16 per column and the second by 16 per row, so each place in a
    // small bitmap gets its own pixel: column 2, row 1 gives 33 and 18.
    return Pixel{static_cast<uint8_t>(column * 16 + 1), static_cast<uint8_t>(row * 16 + 2), 77, 255};
}

// The destination after laying src at (x, y), computed from the placement rule
// in words: source row r from the top on destination row r + y, column k on k + x.
std::vector<Pixel> PlacedWrap(FIBITMAP* dst, FIBITMAP* src, int x, int y) {
    // The reference walks every destination pixel in the order AllPixels uses, so the two vectors
    // can be compared element by element.
    const int W = FreeImage_GetWidth(dst), H = FreeImage_GetHeight(dst);
    const int w = FreeImage_GetWidth(src), h = FreeImage_GetHeight(src);
    std::vector<Pixel> expected;
    for (int row = 0; row < H; ++row)
        for (int column = 0; column < W; ++column) {
            Pixel d = GetPixel(dst, column, row);
            // Here k and r are the source column and row under this destination pixel. For x = -1,
            // destination column 0 reads source column 1. Outside 0..w-1 or 0..h-1 the pixel is
            // not covered and keeps its value.
            const int k = column - x, r = row - y;
            if (k >= 0 && k < w && r >= 0 && r < h) {
                const Pixel s = GetPixel(src, k, r);
                // The per-pixel rule works on four bytes in b, g, r, a order, which is the order
                // of Pixel's fields.
                uint8_t dp[4] = {d.b, d.g, d.r, d.a};
                const uint8_t sp[4] = {s.b, s.g, s.r, s.a};
                tovin::BlendWrapOverPixel(dp, sp);
                d = Pixel{dp[0], dp[1], dp[2], dp[3]};
            }
            expected.push_back(d);
        }
    return expected;
}

std::vector<Pixel> AllPixels(FIBITMAP* bitmap) {
    std::vector<Pixel> pixels;
    for (int row = 0; row < int(FreeImage_GetHeight(bitmap)); ++row)
        for (int column = 0; column < int(FreeImage_GetWidth(bitmap)); ++column)
            pixels.push_back(GetPixel(bitmap, column, row));
    return pixels;
}

// A column is covered only while column + 1 < 4, so for columns 0..2. A row is covered only from
// row 6, and source row 2 would land on row 8, past the bottom. The opaque source replaces the
// black pixels, so covered pixels equal Numbered exactly.
TEST_F(BlendTest, PlacementExampleDropsTheLeftColumnAndBottomRow) {
    // Destination 10 x 8, source 4 x 3 at (-1, 6): source columns 1..3 land on
    // destination columns 0..2, source rows 0..1 on destination rows 6..7.
    FIBITMAP* dst = MakeBitmap(10, 8, 32, Pixel{0, 0, 0, 255});
    FIBITMAP* src = MakeBitmap(4, 3, 32, &Numbered);
    ASSERT_EQ(BlendWrapOver(&dst, src, -1, 6), 0);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 10; ++column) {
            const bool covered = column <= 2 && row >= 6;
            const Pixel expected = covered ? Numbered(column + 1, row - 6) : Pixel{0, 0, 0, 255};
            EXPECT_EQ(GetPixel(dst, column, row), expected) << "at " << column << ", " << row;
        }
    Release(dst);
    Release(src);
}

// Clipping at every edge, inside, and entirely outside (the source untouched).
TEST_F(BlendTest, ClipsAtEveryEdgeAndSkipsWhatDoesNotOverlap) {
    struct Placement { int x, y; };
    const int W = 9, H = 7, w = 4, h = 3;
    // The list holds placements inside, over each edge and corner, just touching past each edge
    // with no overlap ((W, 0), (0, H), (-w, 0), (0, -h)), far outside on both sides, and a single
    // overlapping pixel at each corner ((W - 1, H - 1), (1 - w, 1 - h)).
    const Placement placements[] = {
        {0, 0}, {2, 3}, {-2, 0}, {0, -2}, {7, 0}, {0, 5}, {-3, -2}, {6, 5}, {-1, 6},
        {W, 0}, {0, H}, {-w, 0}, {0, -h}, {W + 5, H + 5}, {-w - 3, -h - 3}, {W - 1, H - 1},
        {1 - w, 1 - h},
    };
    for (const Placement& p : placements) {
        FIBITMAP* dst = MakeNoiseBitmap(W, H, 32, 7);
        FIBITMAP* src = MakeNoiseBitmap(w, h, 32, 11);
        // The expected pixels must be computed before the blend, since the blend writes the
        // destination in place.
        const std::vector<Pixel> expected = PlacedWrap(dst, src, p.x, p.y);
        const std::vector<uint8_t> sourceBefore = PixelBytes(src);
        EXPECT_EQ(BlendWrapOver(&dst, src, p.x, p.y), 0);
        EXPECT_EQ(AllPixels(dst), expected) << "placement " << p.x << ", " << p.y;
        EXPECT_EQ(PixelBytes(src), sourceBefore);
        Release(dst);
        Release(src);
    }
}

// At (-7, -11), destination (column, row) reads source (column + 7, row + 11); the largest is (26,
// 20), inside 40 x 30, so every destination pixel is covered.
TEST_F(BlendTest, LargerSourceAtNegativeOffsetBlendsOnlyTheOverlapAndKeepsBaseAlpha) {
    FIBITMAP* dst = MakeNoiseBitmap(20, 10, 32, 3);
    FIBITMAP* src = MakeNoiseBitmap(40, 30, 32, 4);
    std::vector<Pixel> expected;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 20; ++column) {
            const Pixel d = GetPixel(dst, column, row), s = GetPixel(src, column + 7, row + 11);
            uint8_t dp[4] = {d.b, d.g, d.r, d.a};
            const uint8_t sp[4] = {s.b, s.g, s.r, s.a};
            tovin::BlendIntoBasePixel(dp, sp);
            // The base rule never changes the destination's alpha, whatever the source's alpha is.
            ASSERT_EQ(dp[3], d.a) << "the base's alpha changed";
            expected.push_back(Pixel{dp[0], dp[1], dp[2], dp[3]});
        }
    ASSERT_EQ(BlendIntoBase(&dst, src, -7, -11), 0);
    EXPECT_EQ(FreeImage_GetWidth(dst), 20u);
    EXPECT_EQ(FreeImage_GetHeight(dst), 10u);
    EXPECT_EQ(AllPixels(dst), expected);
    Release(dst);
    Release(src);
}

TEST_F(BlendTest, DestinationOf24BitsIsReplacedByA32BitCopyEvenWithoutOverlap) {
    // x = 100 places the source far right of the 4-wide destination, so nothing overlaps, yet the
    // destination is still converted.
    for (const int x : {0, 100}) {
        FIBITMAP* original = MakeBitmap(4, 4, 24, Pixel{10, 20, 30, 255});
        FIBITMAP* dst = original;
        FIBITMAP* src = MakeBitmap(2, 2, 32, Pixel{200, 200, 200, 255});
        const size_t releasesBefore = hostkit::counting::ReleaseLog().size();
        ASSERT_EQ(BlendIntoBase(&dst, src, x, 0), 0);
        EXPECT_NE(dst, original);
        EXPECT_EQ(FreeImage_GetBPP(dst), 32u);
        EXPECT_FALSE(hostkit::counting::IsLive(original)) << "the old destination was kept";
        // Exactly one release is logged, that of the old 24-bit destination; the new 32-bit copy
        // stays live for the caller.
        EXPECT_EQ(hostkit::counting::ReleaseLog().size(), releasesBefore + 1);
        // FreeImage gives a 24-bit picture alpha 255 when it converts it.
        EXPECT_EQ(GetPixel(dst, 3, 3), (Pixel{10, 20, 30, 255}));
        Release(dst);
        Release(src);
    }
}

TEST_F(BlendTest, SourceOf24BitsIsBlendedThroughATemporaryCopy) {
    FIBITMAP* dst = MakeBitmap(3, 3, 32, Pixel{0, 0, 0, 255});
    FIBITMAP* src = MakeBitmap(3, 3, 24, Pixel{100, 150, 200, 255});
    const std::vector<uint8_t> sourceBefore = PixelBytes(src);
    ASSERT_EQ(BlendWrapOver(&dst, src, 0, 0), 0);
    EXPECT_EQ(GetPixel(dst, 1, 1), (Pixel{100, 150, 200, 255}));  // alpha 255 from the copy
    EXPECT_EQ(PixelBytes(src), sourceBefore);
    EXPECT_EQ(FreeImage_GetBPP(src), 24u);
    // Two bitmaps are live, dst and src, so the converted copy of the source was released after
    // the blend.
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 2u) << "the temporary copy was not released";
    Release(dst);
    Release(src);
}

// A 16-bit greyscale bitmap of type FIT_UINT16 and a null handle must each make both blends return
// kEFail. The handle and pixels must stay as they were, and no bitmap may be created or released.
TEST_F(BlendTest, NonStandardOrNullBitmapsAreRefusedWithNothingChanged) {
    FIBITMAP* grey16 = hostkit::counting::Adopt(FreeImage_AllocateT(FIT_UINT16, 4, 4, 16));
    FIBITMAP* normal24 = MakeBitmap(4, 4, 24, Pixel{1, 2, 3, 255});
    FIBITMAP* normal32 = MakeBitmap(4, 4, 32, Pixel{1, 2, 3, 4});
    struct Case { FIBITMAP* dst; FIBITMAP* src; };
    const Case cases[] = {{grey16, normal32}, {normal24, grey16}, {nullptr, normal32},
                          {normal24, nullptr}, {nullptr, nullptr}};
    for (const Case& c : cases) {
        for (auto blend : {&BlendIntoBase, &BlendWrapOver}) {
            FIBITMAP* dst = c.dst;
            // A null destination has no bytes to keep, so an empty vector stands in for its bytes.
            const std::vector<uint8_t> before = dst ? PixelBytes(dst) : std::vector<uint8_t>{};
            const size_t live = hostkit::counting::LiveBitmaps();
            EXPECT_EQ(blend(&dst, c.src, 0, 0), tovin::kEFail);
            EXPECT_EQ(dst, c.dst) << "the caller's handle changed";
            if (dst) {
                EXPECT_EQ(PixelBytes(dst), before);
            }
            EXPECT_EQ(hostkit::counting::LiveBitmaps(), live);
        }
    }
    // normal24 appears as a destination only in refused cases, so it must still be 24 bits.
    EXPECT_EQ(FreeImage_GetBPP(normal24), 24u) << "a refused destination was converted";
    Release(grey16);
    Release(normal24);
    Release(normal32);
}

// A destination that cannot be converted keeps the caller's handle; a source that
// cannot be converted leaves the destination's pixels alone.
TEST_F(BlendTest, FailedConversionsKeepTheDestinationAndReportFailure) {
    FIBITMAP* dst = MakeBitmap(2, 2, 24, Pixel{5, 6, 7, 255});
    FIBITMAP* src = MakeBitmap(2, 2, 32, Pixel{200, 200, 200, 255});
    FIBITMAP* const original = dst;
    // The first ConvertTo32Bits call is made to fail. Here that is the destination's conversion,
    // since the source is already 32 bits.
    hostkit::counting::FailNthCall(hostkit::Slot::ConvertTo32Bits, 1);
    EXPECT_EQ(BlendIntoBase(&dst, src, 0, 0), tovin::kEFail);
    EXPECT_EQ(dst, original);
    EXPECT_TRUE(hostkit::counting::IsLive(original));
    EXPECT_EQ(GetPixel(dst, 0, 0), (Pixel{5, 6, 7, 255}));
    Release(dst);
    Release(src);

    FIBITMAP* dst32 = MakeBitmap(2, 2, 32, Pixel{5, 6, 7, 255});
    FIBITMAP* src24 = MakeBitmap(2, 2, 24, Pixel{200, 200, 200, 255});
    // This time the destination is already 32 bits, so the first conversion to fail is the
    // source's.
    hostkit::counting::FailNthCall(hostkit::Slot::ConvertTo32Bits, 1);
    EXPECT_EQ(BlendWrapOver(&dst32, src24, 0, 0), tovin::kEFail);
    EXPECT_EQ(GetPixel(dst32, 1, 1), (Pixel{5, 6, 7, 255}));
    Release(dst32);
    Release(src24);
}

// Properties of the base rule over every pair of values with both alphas opaque:
// a fall of at most 128 reaches the picture's value, a larger one ends one above;
// a rise of at most 128 ends one below, a larger one two below.
TEST(BaseBlendRule, OpaqueRoundingOverAllValuePairs) {
    // The loop covers all 65536 pairs. For example, s = 0 over d = 255 rises 255, more than 128,
    // so the result is 1, as in the worked case.
    for (int s = 0; s < 256; ++s)
        for (int d = 0; d < 256; ++d) {
            const int result = tovin::BaseBlendChannel(uint8_t(s), uint8_t(d), 255, 255);
            int expected = s;
            if (s < d) expected = d - s <= 128 ? s : s + 1;
            if (s > d) expected = s - d <= 128 ? s - 1 : s - 2;
            ASSERT_EQ(result, expected) << "s " << s << " d " << d;
        }
}

TEST(BaseBlendRule, EitherAlphaZeroLeavesTheBase) {
    // The loops sample values in steps of 5, 3 and 7. With either alpha 0 the channel is always
    // the base value d.
    for (int s = 0; s < 256; s += 5)
        for (int d = 0; d < 256; d += 3)
            for (int a = 0; a < 256; a += 7) {
                ASSERT_EQ(tovin::BaseBlendChannel(uint8_t(s), uint8_t(d), 0, uint8_t(a)), d);
                ASSERT_EQ(tovin::BaseBlendChannel(uint8_t(s), uint8_t(d), uint8_t(a), 0), d);
            }
}

}  // namespace
}  // namespace tovintest
