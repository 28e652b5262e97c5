// How pictures are read: the size limit and how damaged a picture may be.
#pragma once

#include <cstdint>

#include "rendering_intent.h"

namespace tovincli {

// Pictures larger than this are refused from their header, before their pixels
// are decoded: 2^28 pixels, 1 GiB at 4 bytes a pixel, a little over 16384 x
// 16384 (about the limit sharp sets by default, 16383 x 16383). Cameras stay
// well below it (the largest single shots are about 200 MP); a header claiming
// more is far more likely a broken or hostile file, whose decoding would have
// FreeImage allocate and clear tens of gigabytes on each thread.
inline constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 28;

// How strictly a damaged picture is refused, by what its decoder reports:
// none frames whatever could be decoded; truncated refuses files that end early
// or whose data is corrupt (the default); error refuses on any decoder error;
// warning refuses on any warning as well.
enum class FailOn { None, Truncated, Error, Warning };

struct ShrinkTarget;  // reduction.h
class PixelBudget;    // pixel_budget.h

struct ReadSettings {
    uint64_t maxPixels = kDefaultMaxPixels;  // 0: no limit
    FailOn failOn = FailOn::Truncated;
    const ShrinkTarget* shrink = nullptr;  // decode reduced for it (DecodeReduced); null: every pixel
    RenderingIntent intent = RenderingIntent::FromProfile;  // for the colour profile
    // Where set, a picture decoded every pixel (no shrink) waits for its share
    // of it and holds it with the picture (Picture::wholeDecodeShare).
    PixelBudget* wholeDecodes = nullptr;
};

}  // namespace tovincli
