/*
 * Picks area shrinking or box shrinking from a RowShrink and builds the matching shrinker.
 * ShrunkSize and MakeRowShrinker apply the same ByArea test, so a target bitmap allocated at
 * ShrunkSize always fits the shrinker that fills it. A non-empty area takes precedence over the
 * box.
 */
#include "row_shrinker.h"

#include "area_shrink.h"
#include "box_shrink.h"

namespace tovincli {

namespace {
// Both sides must be positive; an area with one zero side falls back to the box.
bool ByArea(const RowShrink& shrink) { return shrink.area.width > 0 && shrink.area.height > 0; }
}  // namespace

tovin::Size ShrunkSize(tovin::Size picture, const RowShrink& shrink) {
    if (ByArea(shrink)) return shrink.area;
    return {BoxShrunkSide(picture.width, shrink.box), BoxShrunkSide(picture.height, shrink.box)};
}

std::unique_ptr<RowShrinker> MakeRowShrinker(const RowShrink& shrink, FIBITMAP* target,
                                             tovin::Size picture, unsigned channels,
                                             unsigned bytesPerSample) {
    if (ByArea(shrink)) {
        // An area equal to the picture needs no shrinking, so the rows are copied as they are.
        if (shrink.area.width == picture.width && shrink.area.height == picture.height) return nullptr;
        return std::make_unique<AreaShrinker>(target, picture.width, picture.height, channels,
                                              bytesPerSample);
    }
    // A box of 0 is treated like 1: no shrinker.
    if (shrink.box <= 1) return nullptr;
    return std::make_unique<BoxShrinker>(target, picture.width, picture.height, channels, shrink.box,
                                         bytesPerSample);
}

}  // namespace tovincli
