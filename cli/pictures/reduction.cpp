#include "reduction.h"

#include <algorithm>
#include <functional>

#include "area_shrink.h"
#include "freeimage_decode.h"

namespace tovincli {

namespace {

// The reduced picture must be at least twice the size the module scales it to
// (libvips' thumbnail leaves the same factor). A reduced decode comes out
// differently sharp than the host's filter scaling the whole picture down; with
// the rescale left less than twice, detailed photos differ from the whole
// picture's composite by 1.2 to 1.9 on average per channel, with twice or more
// by under 0.8.
bool CoversTwice(tovin::Size reduced, tovin::Size wanted) {
    return reduced.width >= 2 * uint64_t{wanted.width} &&
           reduced.height >= 2 * uint64_t{wanted.height};
}

tovin::Size Upright(tovin::Size stored, bool turned) {
    return turned ? tovin::Size{stored.height, stored.width} : stored;
}


}  // namespace

std::optional<ShrinkTarget> ShrinkTargetFor(const Placement& placement, bool exact,
                                            const std::string& basePath) {
    if (exact) return std::nullopt;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(basePath.c_str(), 0);
    unsigned width = 0, height = 0;
    if (format == FIF_UNKNOWN || !ReadHeaderSize(basePath, format, width, height) || width == 0 ||
        height == 0)
        return std::nullopt;
    const tovin::FitMode mode = tovin::ChooseFitMode(placement.fit ? 0 : 1, placement.fit ? 1 : 0);
    return ShrinkTarget{mode, {width, height}};
}

tovin::Size ReducedSize(tovin::Size picture, unsigned eighths, unsigned box) {
    const auto side = [&](unsigned length) {
        const uint64_t scaled = (uint64_t{length} * eighths + 7) / 8;
        return static_cast<unsigned>((scaled + box - 1) / box);
    };
    return {side(picture.width), side(picture.height)};
}

namespace {

// The largest box factor after a decode at eighths/8 that can still leave a
// side of twice the wanted one: ceil(reduced / box) >= 2 wanted needs
// box < reduced / (2 wanted - 1).
unsigned LargestBoxToTry(tovin::Size upright, unsigned eighths, tovin::Size wanted) {
    const tovin::Size reduced = ReducedSize(upright, eighths);
    const uint64_t byWidth = reduced.width / (2 * uint64_t{wanted.width} - 1);
    const uint64_t byHeight = reduced.height / (2 * uint64_t{wanted.height} - 1);
    return static_cast<unsigned>(std::min<uint64_t>({byWidth, byHeight, kLargestBox}));
}

// The whole steps the decoder offers, smallest first (see ChooseReduction).
Reduction ChooseWholeSteps(tovin::Size upright, tovin::Size wanted,
                           const std::function<bool(tovin::Size)>& placedAlike, ReductionSteps steps) {
    Reduction chosen{8, 1, upright};
    const auto fits = [&](unsigned eighths, unsigned box) {
        const tovin::Size reduced = ReducedSize(upright, eighths, box);
        if (!CoversTwice(reduced, wanted)) return false;
        const uint64_t divisor = uint64_t{8} * box;
        const tovin::Size whole{static_cast<unsigned>(uint64_t{upright.width} * eighths / divisor),
                                static_cast<unsigned>(uint64_t{upright.height} * eighths / divisor)};
        for (const tovin::Size kept : {reduced, tovin::Size{whole.width, reduced.height},
                                       tovin::Size{reduced.width, whole.height}, whole}) {
            if (kept.width > 0 && kept.height > 0 && CoversTwice(kept, wanted) && placedAlike(kept)) {
                chosen = {eighths, box, kept};
                return true;
            }
        }
        return false;
    };
    // Smallest first: boxes of the smallest decode (1/8 for JPEG, the whole
    // picture for PNG), largest box first; then M/8 from 1/8 up.
    const bool fromWhole = steps == ReductionSteps::Boxes || steps == ReductionSteps::WholeScales;
    if (steps != ReductionSteps::Halvings) {
        const unsigned smallest = fromWhole ? 8 : 1;
        for (unsigned box = LargestBoxToTry(upright, smallest, wanted); box >= 2; --box)
            if (fits(smallest, box)) return chosen;
    }
    if (fromWhole) return chosen;
    for (unsigned eighths = 1; eighths < 8;
         eighths = steps == ReductionSteps::Halvings ? 2 * eighths : eighths + 1)
        if (fits(eighths, 1)) return chosen;
    return chosen;
}

// The smallest size of the picture's shape that covers twice the scaled size
// and is placed as the whole picture is: one side exactly twice the scaled
// one, the other by the picture's proportions, rounded up (or one pixel more
// where the placement asks for it).
std::optional<tovin::Size> TwiceScaled(tovin::Size upright, tovin::Size wanted,
                                       const std::function<bool(tovin::Size)>& placedAlike) {
    const uint64_t twiceWidth = 2 * uint64_t{wanted.width}, twiceHeight = 2 * uint64_t{wanted.height};
    tovin::Size size;
    if (twiceWidth * upright.height >= twiceHeight * upright.width)
        size = {static_cast<unsigned>(twiceWidth),
                static_cast<unsigned>((twiceWidth * upright.height + upright.width - 1) / upright.width)};
    else
        size = {static_cast<unsigned>((twiceHeight * upright.width + upright.height - 1) / upright.height),
                static_cast<unsigned>(twiceHeight)};
    for (const tovin::Size candidate : {size, tovin::Size{size.width + 1, size.height},
                                        tovin::Size{size.width, size.height + 1},
                                        tovin::Size{size.width + 1, size.height + 1}})
        if (CoversTwice(candidate, wanted) && placedAlike(candidate)) return candidate;
    return std::nullopt;
}

uint64_t Pixels(tovin::Size size) { return uint64_t{size.width} * size.height; }

// Whether a JPEG this much larger than its scaled size hides what its scaled
// inverse DCTs pass on (kLeastRatioForScaledDct), in both directions.
bool ScaledDctHidden(tovin::Size upright, tovin::Size wanted) {
    return upright.width >= uint64_t{kLeastRatioForScaledDct} * wanted.width &&
           upright.height >= uint64_t{kLeastRatioForScaledDct} * wanted.height;
}

}  // namespace

Reduction ChooseReduction(const ShrinkTarget& target, tovin::Size upright, ReductionSteps steps) {
    if (upright.width == 0 || upright.height == 0 || target.base.width == 0 ||
        target.base.height == 0)
        return {8, 1, upright};
    const tovin::Size wanted = tovin::ScaledSize(target.mode, target.base, upright);
    if (wanted.width == 0 || wanted.height == 0) return {8, 1, upright};
    const std::function<bool(tovin::Size)> placedAlike = [&](tovin::Size kept) {
        const tovin::Size scaled = tovin::ScaledSize(target.mode, target.base, kept);
        return scaled.width == wanted.width && scaled.height == wanted.height;
    };
    if (steps == ReductionSteps::Eighths && !ScaledDctHidden(upright, wanted))
        steps = ReductionSteps::Boxes;  // libjpeg-turbo decodes whole and gives rows too
    Reduction chosen = ChooseWholeSteps(upright, wanted, placedAlike, steps);
    // The area filter costs a pass over the decoded rows; it hands the module
    // no more than twice the scaled size, so memory follows the result,
    // whatever the style's size.
    if (steps == ReductionSteps::Halvings || steps == ReductionSteps::WholeScales) return chosen;
    const tovin::Size decoded = ReducedSize(upright, chosen.eighths);
    const std::optional<tovin::Size> area = TwiceScaled(upright, wanted, placedAlike);
    if (area && AreaShrinkFits(decoded.width, area->width) &&
        AreaShrinkFits(decoded.height, area->height) && Pixels(chosen.kept) > Pixels(*area))
        return {chosen.eighths, 1, *area, true};
    return chosen;
}

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

RowShrink RowShrinkFor(const Reduction& reduction, bool turned) {
    if (reduction.byArea) return {1, Upright(reduction.kept, turned)};
    return {reduction.box, {0, 0}};
}

Reduction AsStored(const Reduction& reduction, bool turned) {
    Reduction stored = reduction;
    stored.kept = Upright(reduction.kept, turned);
    return stored;
}

bool ReducesWhileDecoding(const Reduction& reduction) {
    return reduction.eighths < 8 || reduction.box > 1 || reduction.byArea;
}

}  // namespace tovincli
