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

class BlendTest : public CountingTest {
protected:
    void SetUp() override {
        CountingTest::SetUp();
        FreeImageAPI = const_cast<void**>(testhost::counting::Table());
    }
    void TearDown() override {
        EXPECT_EQ(testhost::counting::LiveBitmaps(), 0u) << "bitmaps leaked";
        CountingTest::TearDown();
    }
    static void Release(FIBITMAP* bitmap) { testhost::counting::Release(bitmap); }
};

struct WorkedValue {
    bool base;  // the base blend, else the wrap blend
    Pixel source, before, after;
};

// The worked values of both pixel rules, run through the whole blend on 1 x 1 bitmaps.
TEST_F(BlendTest, WorkedValuesThroughBothBlends) {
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
        const auto status = c.base ? BlendIntoBase(&dst, src, 0, 0) : BlendWrapOver(&dst, src, 0, 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(GetPixel(dst, 0, 0), c.after)
            << (c.base ? "base" : "wrap") << " blend of " << c.source << " over " << c.before;
        EXPECT_EQ(GetPixel(src, 0, 0), c.source) << "the source changed";
        Release(dst);
        Release(src);
    }
}

}  // namespace
}  // namespace tovintest
