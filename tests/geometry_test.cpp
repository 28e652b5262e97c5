// How a picture is scaled and placed on the base image: the mode from the two
// flags, the scaled size, and the offset chosen by the alignment letters.
#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "convert/geometry.h"
#include "test_support.h"

namespace tovintest {
namespace {

using tovin::Alignment;
using tovin::ChooseFitMode;
using tovin::FitMode;
using tovin::Offset;
using tovin::PlacementOffset;
using tovin::ScaledSize;
using tovin::Size;

constexpr char kHorizontal[] = {'L', 'C', 'R'};
constexpr char kVertical[] = {'T', 'M', 'B'};

// Sizes and offsets compared and printed as pairs.
std::pair<uint32_t, uint32_t> Dims(Size s) { return {s.width, s.height}; }
std::pair<int32_t, int32_t> At(Offset o) { return {o.x, o.y}; }
std::string Text(Size s) { return std::to_string(s.width) + " x " + std::to_string(s.height); }

const char* Name(FitMode mode) { return mode == FitMode::Fill ? "fill" : "fit"; }

// One placement: the letters of the axis that counts give first, middle, last.
struct PlacementCase {
    Size base, picture;
    FitMode mode;
    Size scaled;
    bool vertical;  // the vertical letter decides, else the horizontal one
    Offset offsets[3];
};

void ExpectPlacement(const PlacementCase& c) {
    SCOPED_TRACE(::testing::Message() << "base " << Text(c.base) << ", picture " << Text(c.picture)
                                      << ", " << Name(c.mode));
    EXPECT_EQ(Dims(ScaledSize(c.mode, c.base, c.picture)), Dims(c.scaled));
    for (int letter = 0; letter < 3; ++letter) {
        // The letter of the other axis must not matter, whichever it is.
        for (int other = 0; other < 3; ++other) {
            const Alignment alignment = c.vertical
                                            ? Alignment{kHorizontal[other], kVertical[letter]}
                                            : Alignment{kHorizontal[letter], kVertical[other]};
            EXPECT_EQ(At(PlacementOffset(c.mode, c.base, c.scaled, alignment)),
                      At(c.offsets[letter]))
                << "letters " << alignment.horizontal << alignment.vertical;
        }
    }
}

constexpr bool V = true, H = false;
constexpr FitMode Fill = FitMode::Fill, Fit = FitMode::Fit;

TEST(Geometry, WorkedValuesEveryRowAndLetter) {
    const PlacementCase cases[] = {
        {{200, 100}, {100, 100}, Fill, {200, 200}, V, {{0, 0}, {0, -50}, {0, -100}}},
        {{200, 100}, {100, 100}, Fit, {100, 100}, H, {{0, 0}, {50, 0}, {100, 0}}},
        {{100, 200}, {100, 100}, Fill, {200, 200}, H, {{0, 0}, {-50, 0}, {-100, 0}}},
        {{300, 200}, {1000, 600}, Fill, {333, 200}, H, {{0, 0}, {-16, 0}, {-33, 0}}},
        {{300, 200}, {1000, 600}, Fit, {300, 180}, V, {{0, 0}, {0, 10}, {0, 20}}},
        {{300, 200}, {1000, 667}, Fit, {299, 200}, H, {{0, 0}, {0, 0}, {1, 0}}},
        {{300, 200}, {1000, 667}, Fill, {300, 200}, H, {{0, 0}, {0, 0}, {0, 0}}},
        {{200, 100}, {101, 100}, Fill, {200, 198}, V, {{0, 0}, {0, -49}, {0, -98}}},
        {{400, 300}, {640, 480}, Fill, {400, 300}, H, {{0, 0}, {0, 0}, {0, 0}}},
        {{400, 300}, {640, 480}, Fit, {400, 300}, V, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const PlacementCase& c : cases) ExpectPlacement(c);
}

// Centring with an odd difference truncates towards zero, on both axes and both signs.
TEST(Geometry, OddCentringTruncatesTowardsZero) {
    const PlacementCase cases[] = {
        {{300, 200}, {1000, 600}, Fill, {333, 200}, H, {{0, 0}, {-16, 0}, {-33, 0}}},
        {{133, 100}, {100, 100}, Fit, {100, 100}, H, {{0, 0}, {16, 0}, {33, 0}}},
        {{100, 100}, {100, 133}, Fill, {100, 133}, V, {{0, 0}, {0, -16}, {0, -33}}},
        {{100, 133}, {100, 100}, Fit, {100, 100}, V, {{0, 0}, {0, 16}, {0, 33}}},
    };
    for (const PlacementCase& c : cases) ExpectPlacement(c);
}

// A side that would truncate to 0 is kept at 1, and the thin picture is still
// placed by the letter of the axis on which it differs from the base.
TEST(Geometry, ThinPicturesKeepEverySideAtLeastOne) {
    const PlacementCase cases[] = {
        {{100, 100}, {1000, 1}, Fit, {100, 1}, V, {{0, 0}, {0, 49}, {0, 99}}},
        {{100, 100}, {1, 1000}, Fit, {1, 100}, H, {{0, 0}, {49, 0}, {99, 0}}},
        {{100, 100}, {1000, 1}, Fill, {100000, 100}, H, {{0, 0}, {-49950, 0}, {-99900, 0}}},
        {{100, 100}, {1, 1000}, Fill, {100, 100000}, V, {{0, 0}, {0, -49950}, {0, -99900}}},
        {{1, 1}, {7, 5}, Fit, {1, 1}, H, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const PlacementCase& c : cases) ExpectPlacement(c);
}

// Sizes whose products pass 32 bits give the exact result (values worked out
// with unbounded integers; 32-bit products would give other sizes in every row).
TEST(Geometry, ProductsAbove32BitsAreExact) {
    const PlacementCase cases[] = {
        {{70000, 70000}, {140000, 70001}, Fill, {139998, 70000}, H,
         {{0, 0}, {-34999, 0}, {-69998, 0}}},
        {{70000, 70000}, {140000, 70001}, Fit, {70000, 35000}, V,
         {{0, 0}, {0, 17500}, {0, 35000}}},
        {{131072, 65536}, {262144, 131072}, Fill, {131072, 65536}, H, {{0, 0}, {0, 0}, {0, 0}}},
        {{131072, 65536}, {262144, 131072}, Fit, {131072, 65536}, V, {{0, 0}, {0, 0}, {0, 0}}},
        {{80000, 60000}, {4000000, 3000001}, Fit, {79999, 60000}, H, {{0, 0}, {0, 0}, {1, 0}}},
        {{80000, 60000}, {4000000, 3000001}, Fill, {80000, 60000}, H, {{0, 0}, {0, 0}, {0, 0}}},
        {{65536, 65536}, {65537, 65535}, Fill, {65538, 65536}, H, {{0, 0}, {-1, 0}, {-2, 0}}},
        {{65536, 65536}, {65537, 65535}, Fit, {65536, 65534}, V, {{0, 0}, {0, 1}, {0, 2}}},
    };
    for (const PlacementCase& c : cases) ExpectPlacement(c);
}

TEST(Geometry, EqualProportionsGiveTheBaseSizeAtTheOriginForAnyLetters) {
    const Size shapes[][2] = {{{400, 300}, {640, 480}}, {{1, 1}, {512, 512}},
                              {{300, 200}, {300, 200}}, {{7, 3}, {70, 30}}};
    const char letters[] = {'L', 'C', 'R', 'T', 'M', 'B', 'x', '\0'};
    for (const auto& shape : shapes)
        for (FitMode mode : {Fill, Fit}) {
            const Size scaled = ScaledSize(mode, shape[0], shape[1]);
            EXPECT_EQ(Dims(scaled), Dims(shape[0]))
                << Name(mode) << " " << Text(shape[1]) << " into " << Text(shape[0]);
            for (char h : letters)
                for (char v : letters)
                    EXPECT_EQ(At(PlacementOffset(mode, shape[0], scaled, {h, v})), At({0, 0}))
                        << Name(mode) << " letters " << int(h) << ", " << int(v);
        }
}

// Only the six upper-case letters place; anything else, including a letter of the
// other axis, leaves the offset at 0 as "L" or "T" would.
TEST(Geometry, UnknownLettersLeaveTheOffsetAtZero) {
    const char unknown[] = {'c', 'r', 'm', 'b', 'l', 't', ' ', '\0', 'X', '\xFF'};
    const char otherAxisForHorizontal[] = {'M', 'B', 'T'};
    const char otherAxisForVertical[] = {'C', 'R', 'L'};
    // Rows whose middle and last letters would move the picture.
    const PlacementCase rows[] = {
        {{200, 100}, {100, 100}, Fill, {200, 200}, V, {}},
        {{200, 100}, {100, 100}, Fit, {100, 100}, H, {}},
        {{100, 200}, {100, 100}, Fill, {200, 200}, H, {}},
        {{300, 200}, {1000, 600}, Fit, {300, 180}, V, {}},
    };
    for (const PlacementCase& c : rows) {
        std::vector<char> letters(std::begin(unknown), std::end(unknown));
        const auto& wrongAxis = c.vertical ? otherAxisForVertical : otherAxisForHorizontal;
        letters.insert(letters.end(), std::begin(wrongAxis), std::end(wrongAxis));
        for (char letter : letters) {
            const Alignment alignment =
                c.vertical ? Alignment{'R', letter} : Alignment{letter, 'B'};
            EXPECT_EQ(At(PlacementOffset(c.mode, c.base, c.scaled, alignment)), At({0, 0}))
                << Name(c.mode) << " base " << Text(c.base) << ", letter code " << int(letter);
        }
    }
}

TEST(Geometry, FitModeOnlyWhenTheFitFlagAloneIsSet) {
    struct Flags {
        uint8_t fill, fit;
        FitMode mode;
    };
    const Flags cases[] = {{0, 0, Fill}, {1, 0, Fill}, {0, 1, Fit},   {1, 1, Fill},
                           {255, 0, Fill}, {0, 255, Fit}, {255, 255, Fill}, {2, 128, Fill}};
    for (const Flags& c : cases)
        EXPECT_EQ(ChooseFitMode(c.fill, c.fit), c.mode)
            << "fill flag " << int(c.fill) << ", fit flag " << int(c.fit);
}

// The size and placement as 32-bit arithmetic gives them, straight from the
// rules, with each side kept at least 1 as the module does.
struct Placement32 {
    uint32_t W, H;
    int32_t x, y;
};

Placement32 Reference32(FitMode mode, uint32_t Wb, uint32_t Hb, uint32_t Wp, uint32_t Hp,
                        char h, char v) {
    const bool fill = mode == FitMode::Fill;
    const bool wider = Wb * Hp > Hb * Wp;
    uint32_t W, H;
    if (fill == wider) {
        W = Wb;
        H = Wb * Hp / Wp;
    } else {
        W = Hb * Wp / Hp;
        H = Hb;
    }
    W = std::max(W, 1u);
    H = std::max(H, 1u);
    const bool stillWider = Wb * H > Hb * W;
    int32_t x = 0, y = 0;
    if (fill == stillWider) {
        const int32_t difference = static_cast<int32_t>(Hb - H);
        if (v == 'M') y = difference / 2;
        if (v == 'B') y = difference;
    } else {
        const int32_t difference = static_cast<int32_t>(Wb - W);
        if (h == 'C') x = difference / 2;
        if (h == 'R') x = difference;
    }
    return {W, H, x, y};
}

// While every size, the scaled one included, stays below 65,536, the wider
// arithmetic must agree with 32-bit arithmetic. Half the draws are near-equal
// proportions, where truncation decides the axis.
TEST(Geometry, AgreesWith32BitArithmeticBelow65536) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<uint32_t> side(1, 65535);
    std::uniform_int_distribution<uint32_t> small(1, 2000);
    std::uniform_int_distribution<int> nudge(-1, 1);
    int compared = 0;
    for (int draw = 0; draw < 200000; ++draw) {
        uint32_t Wb, Hb, Wp, Hp;
        if (draw % 2 == 0) {
            Wb = side(random), Hb = side(random), Wp = side(random), Hp = side(random);
        } else {
            Wp = small(random), Hp = small(random);
            const uint32_t factor = small(random) % 30 + 1;
            Wb = std::max(1, int(Wp * factor / 3) + nudge(random));
            Hb = std::max(1, int(Hp * factor / 3) + nudge(random));
        }
        for (FitMode mode : {Fill, Fit}) {
            const Placement32 expected = Reference32(mode, Wb, Hb, Wp, Hp, 'C', 'M');
            if (expected.W >= 65536 || expected.H >= 65536) continue;
            const Size scaled = ScaledSize(mode, {Wb, Hb}, {Wp, Hp});
            ASSERT_EQ(Dims(scaled), Dims({expected.W, expected.H}))
                << Name(mode) << " picture " << Wp << " x " << Hp << " into " << Wb << " x " << Hb;
            for (int letter = 0; letter < 3; ++letter) {
                const char h = kHorizontal[letter], v = kVertical[letter];
                const Placement32 e = Reference32(mode, Wb, Hb, Wp, Hp, h, v);
                ASSERT_EQ(At(PlacementOffset(mode, {Wb, Hb}, scaled, {h, v})), At({e.x, e.y}))
                    << Name(mode) << " picture " << Wp << " x " << Hp << " into " << Wb << " x "
                    << Hb << ", letters " << h << v;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 200000) << "too few draws stayed below 65,536 to compare";
}

}  // namespace
}  // namespace tovintest
