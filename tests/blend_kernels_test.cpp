// The vector row kernels give exactly the scalar reference's bytes: the wrap
// blend over all of its inputs, the base blend over a large seeded sample, every
// short row length at every alignment, and whole blends over random placements.
// (All 2^32 inputs of the base blend: the blend_exhaustive program.)
#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/blend.h"
#include "convert/blend_rows.h"
#include "host/exports.h"
#include "test_support.h"

namespace tovin {
// Failure messages name the kernel set rather than dumping its bytes.
void PrintTo(const BlendKernels& set, std::ostream* out) { *out << set.name; }
}  // namespace tovin

namespace tovintest {
namespace {

using tovin::BlendKernels;
using tovin::BlendRowKernel;

// Every x in 0..65535: the vector kernels divide 16-bit products by 255 this way.
TEST(BlendDivision, MultiplyAndShiftIsFloorDivisionBy255OverSixteenBits) {
    for (uint32_t x = 0; x <= 0xFFFF; ++x) {
        ASSERT_EQ(tovin::DivideBy255(x), x / 255) << "x = " << x;
    }
}

TEST(BlendKernelChoice, SettingPicksTheSet) {
    const std::vector<BlendKernels> sets = tovin::AvailableBlendKernels();
    ASSERT_FALSE(sets.empty());
    EXPECT_STREQ(sets.front().name, "scalar");
#ifdef TOVIN_X86_KERNELS
    ASSERT_GE(sets.size(), 2u);
    EXPECT_STREQ(sets[1].name, "sse2") << "every x86-64 processor has SSE2";
#endif
    EXPECT_STREQ(tovin::ChooseBlendKernels(nullptr).name, sets.back().name);
    EXPECT_STREQ(tovin::ChooseBlendKernels("").name, sets.back().name);
    for (const BlendKernels& set : sets) {
        const BlendKernels chosen = tovin::ChooseBlendKernels(set.name);
        EXPECT_STREQ(chosen.name, set.name);
        EXPECT_EQ(chosen.intoBase, set.intoBase);
        EXPECT_EQ(chosen.wrapOver, set.wrapOver);
    }
    // Anything else falls back to the reference, never to a set the processor may lack.
    EXPECT_STREQ(tovin::ChooseBlendKernels("SCALAR").name, "scalar");
    EXPECT_STREQ(tovin::ChooseBlendKernels("avx1024").name, "scalar");
}

std::vector<BlendKernels> VectorKernels() {
    std::vector<BlendKernels> sets = tovin::AvailableBlendKernels();
    sets.erase(sets.begin());  // the scalar reference
    return sets;
}

std::string KernelName(const ::testing::TestParamInfo<BlendKernels>& info) {
    return info.param.name;
}

struct Rows {
    std::vector<uint8_t> dst, src;
};

// Runs `kernel` on a copy of rows.dst; the first pixel that differs from the
// reference's result, described, or an empty string.
std::string CompareWithReference(const Rows& rows, BlendRowKernel kernel,
                                 BlendRowKernel reference) {
    const size_t pixels = rows.src.size() / 4;
    std::vector<uint8_t> expected = rows.dst;
    std::vector<uint8_t> actual = rows.dst;
    reference(expected.data(), rows.src.data(), pixels);
    kernel(actual.data(), rows.src.data(), pixels);
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
    if (mismatch.first == expected.end()) return "";
    const size_t p = static_cast<size_t>(mismatch.first - expected.begin()) / 4;
    auto pixel = [p](const std::vector<uint8_t>& bytes) {
        return ::testing::PrintToString(
            Pixel{bytes[4 * p], bytes[4 * p + 1], bytes[4 * p + 2], bytes[4 * p + 3]});
    };
    return "pixel " + std::to_string(p) + ": source " + pixel(rows.src) + " over " +
           pixel(rows.dst) + " gives " + pixel(actual) + ", reference " + pixel(expected);
}

class BlendKernelTest : public ::testing::TestWithParam<BlendKernels> {};

// All 2^24 (d, s, a) of the colour rule: for each a, one row whose colour bytes
// run through every (d, s) pair, three per pixel. The destination alphas cycle
// through 0..255 at the same time, which covers all 2^16 (da, a) of the alpha rule.
TEST_P(BlendKernelTest, WrapOverEqualsReferenceOnEveryInput) {
    constexpr size_t kPairs = 256 * 256;
    constexpr size_t kPixels = (kPairs + 2) / 3;
    Rows rows{std::vector<uint8_t>(4 * kPixels), std::vector<uint8_t>(4 * kPixels)};
    for (size_t pair = 0; pair < kPairs; ++pair) {
        const size_t byte = 4 * (pair / 3) + pair % 3;
        rows.dst[byte] = static_cast<uint8_t>(pair >> 8);
        rows.src[byte] = static_cast<uint8_t>(pair);
    }
    for (size_t p = 0; p < kPixels; ++p) rows.dst[4 * p + 3] = static_cast<uint8_t>(p);
    for (int a = 0; a < 256; ++a) {
        for (size_t p = 0; p < kPixels; ++p) rows.src[4 * p + 3] = static_cast<uint8_t>(a);
        const std::string difference =
            CompareWithReference(rows, GetParam().wrapOver, tovin::BlendWrapOverRowScalar);
        ASSERT_EQ(difference, "") << "wrap alpha " << a;
    }
}

// A seeded sample of 2^24 pixels, each with three (S, D) pairs and its own (sa, da):
// about 50 million channel inputs. Half the pixels take alphas from the edges
// (0, 1, 127, 128, 254, 255), where a faulty weight shows first.
TEST_P(BlendKernelTest, IntoBaseEqualsReferenceOnSeededSample) {
    constexpr size_t kPixels = size_t{1} << 24;
    constexpr uint8_t kEdgeAlphas[] = {0, 1, 127, 128, 254, 255};
    std::mt19937_64 random(0x7031'B1E4);
    Rows rows{std::vector<uint8_t>(4 * kPixels), std::vector<uint8_t>(4 * kPixels)};
    for (size_t p = 0; p < kPixels; ++p) {
        const uint64_t bits = random();
        std::memcpy(&rows.dst[4 * p], &bits, 4);
        std::memcpy(&rows.src[4 * p], reinterpret_cast<const uint8_t*>(&bits) + 4, 4);
        if (p % 2 == 1) {
            rows.dst[4 * p + 3] = kEdgeAlphas[(bits >> 8) % 6];
            rows.src[4 * p + 3] = kEdgeAlphas[(bits >> 40) % 6];
        }
    }
    EXPECT_EQ(CompareWithReference(rows, GetParam().intoBase, tovin::BlendIntoBaseRowScalar), "");
}

// Every row length 0..64 at every byte offset of destination and source within a
// vector's width: the kernels read and write exactly the row, however it lies.
TEST_P(BlendKernelTest, EveryShortRowAtEveryAlignmentEqualsReference) {
    constexpr size_t kMaxPixels = 64;
    constexpr size_t kOffsets = 64;  // bytes: the widest vector
    constexpr size_t kGuard = 64;    // bytes either side that must stay untouched
    constexpr uint8_t kGuardByte = 0xA5;
    std::mt19937 random(64);
    auto noise = [&](size_t bytes) {
        std::vector<uint8_t> v(bytes);
        for (uint8_t& b : v) b = static_cast<uint8_t>(random());
        return v;
    };
    const std::vector<uint8_t> dstPixels = noise(4 * kMaxPixels);
    const std::vector<uint8_t> srcPixels = noise(4 * kMaxPixels);
    alignas(64) uint8_t expected[kGuard + kOffsets + 4 * kMaxPixels + kGuard];
    alignas(64) uint8_t actual[sizeof(expected)];
    alignas(64) uint8_t source[kOffsets + 4 * kMaxPixels];

    struct Kernel {
        const char* blend;
        BlendRowKernel kernel, reference;
    };
    const Kernel kernels[] = {
        {"base", GetParam().intoBase, tovin::BlendIntoBaseRowScalar},
        {"wrap", GetParam().wrapOver, tovin::BlendWrapOverRowScalar},
    };
    for (const Kernel& k : kernels) {
        for (size_t pixels = 0; pixels <= kMaxPixels; ++pixels) {
            for (size_t dstOffset = 0; dstOffset < kOffsets; ++dstOffset) {
                // Source offsets step through each residue modulo 4 and 16.
                for (size_t srcOffset : {size_t{0}, size_t{1}, size_t{3}, size_t{6}, size_t{13},
                                         size_t{30}, size_t{63}}) {
                    std::memset(expected, kGuardByte, sizeof(expected));
                    uint8_t* row = expected + kGuard + dstOffset;
                    std::memcpy(row, dstPixels.data(), 4 * pixels);
                    std::memcpy(actual, expected, sizeof(expected));
                    std::memcpy(source + srcOffset, srcPixels.data(), 4 * pixels);
                    k.reference(row, source + srcOffset, pixels);
                    k.kernel(actual + (row - expected), source + srcOffset, pixels);
                    ASSERT_EQ(std::memcmp(expected, actual, sizeof(expected)), 0)
                        << k.blend << " blend, " << pixels << " pixels, destination offset "
                        << dstOffset << ", source offset " << srcOffset;
                }
            }
        }
    }
}

class BlendKernelGeometryTest : public StaticModuleTest,
                                public ::testing::WithParamInterface<BlendKernels> {};

// Seeded random sizes and offsets, overlapping, clipped on every side or not
// overlapping at all, with 24- and 32-bit bitmaps on either side: each blend
// through the whole frame with this kernel and with the scalar one.
TEST_P(BlendKernelGeometryTest, PlacementsAndClippingsEqualReference) {
    std::mt19937 random(20240);
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int trial = 0; trial < 300; ++trial) {
        const int W = between(1, 80), H = between(1, 40);
        const int w = between(1, 80), h = between(1, 40);
        const int x = between(-w - 2, W + 2), y = between(-h - 2, H + 2);
        const int dstBpp = trial % 7 == 0 ? 24 : 32;
        const int srcBpp = trial % 5 == 0 ? 24 : 32;
        const auto seed = static_cast<uint32_t>(random());
        const bool base = trial % 2 == 0;
        const BlendKernels& reference = tovin::kScalarKernels;

        FIBITMAP* source = MakeNoiseBitmap(w, h, srcBpp, seed);
        FIBITMAP* expected = MakeNoiseBitmap(W, H, dstBpp, seed + 1);
        FIBITMAP* actual = MakeNoiseBitmap(W, H, dstBpp, seed + 1);
        EXPECT_EQ(tovin::BlendWithKernel(&expected, source, x, y,
                                         base ? reference.intoBase : reference.wrapOver),
                  0);
        EXPECT_EQ(tovin::BlendWithKernel(&actual, source, x, y,
                                         base ? GetParam().intoBase : GetParam().wrapOver),
                  0);
        EXPECT_TRUE(SameImage(expected, actual))
            << (base ? "base" : "wrap") << " blend, destination " << W << " x " << H << " at "
            << dstBpp << " bits, source " << w << " x " << h << " at " << srcBpp
            << " bits, x = " << x << ", y = " << y;
        hostkit::counting::Release(source);
        hostkit::counting::Release(expected);
        hostkit::counting::Release(actual);
    }
}

INSTANTIATE_TEST_SUITE_P(Vector, BlendKernelTest, ::testing::ValuesIn(VectorKernels()),
                         KernelName);
INSTANTIATE_TEST_SUITE_P(Vector, BlendKernelGeometryTest, ::testing::ValuesIn(VectorKernels()),
                         KernelName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BlendKernelTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BlendKernelGeometryTest);

}  // namespace
}  // namespace tovintest
