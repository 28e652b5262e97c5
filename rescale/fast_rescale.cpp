#include "fast_rescale.h"

#include <algorithm>
#include <new>
#include <vector>

namespace tovinrescale {

namespace {

// A bitmap's rows as FreeImage keeps them: row 0 is the bottom one. The passes
// run over memory rows as FreeImage's do, so the windows are the same.
struct Rows {
    uint8_t* bits;
    size_t pitch;
    uint8_t* Row(size_t y) const { return bits + y * pitch; }
};

Rows RowsOf(FIBITMAP* bitmap) { return {FreeImage_GetBits(bitmap), FreeImage_GetPitch(bitmap)}; }

// The horizontal kernel for rows of 3- or 4-byte pixels.
using HorizontalKernel = decltype(RowKernels::horizontal);
HorizontalKernel HorizontalKernelFor(const RowKernels& kernels, unsigned bytesPerPixel) {
    return bytesPerPixel == 3 ? kernels.horizontal3 : kernels.horizontal;
}

// One output row of the vertical pass from the window's rows of `rows`.
void VerticalRow(const RowKernels& kernels, const Windows& windows, size_t y,
                 const uint8_t* const* rows, size_t bytes, uint8_t* result) {
    kernels.vertical(rows, &windows.weights[y * windows.taps], windows.taps, bytes, result);
}

struct Plan {
    unsigned sourceWidth, sourceHeight, width, height, bytesPerPixel;
    Windows across;  // when the widths differ
    Windows down;    // when the heights differ
};

// Widths equal: the vertical pass alone, straight from the source.
void ScaleDown(const RowKernels& kernels, const Plan& plan, Rows source, Rows result) {
    std::vector<const uint8_t*> rows(plan.down.taps);
    const size_t bytes = size_t{plan.width} * plan.bytesPerPixel;
    for (size_t y = 0; y < plan.height; ++y) {
        for (int k = 0; k < plan.down.taps; ++k) rows[k] = source.Row(plan.down.first[y] + k);
        VerticalRow(kernels, plan.down, y, rows.data(), bytes, result.Row(y));
    }
}

// Heights equal: the horizontal pass alone.
void ScaleAcross(const RowKernels& kernels, const Plan& plan, Rows source, Rows result) {
    const HorizontalKernel across = HorizontalKernelFor(kernels, plan.bytesPerPixel);
    for (size_t y = 0; y < plan.height; ++y) across(source.Row(y), plan.across, result.Row(y));
}

// FreeImage's order when the width shrinks or stays: across, then down. The
// rows filtered across are kept in a ring as long as a window still needs them,
// in place of a whole intermediate bitmap.
void ScaleAcrossThenDown(const RowKernels& kernels, const Plan& plan, Rows source, Rows result) {
    const HorizontalKernel across = HorizontalKernelFor(kernels, plan.bytesPerPixel);
    const int taps = plan.down.taps;
    const size_t bytes = size_t{plan.width} * plan.bytesPerPixel;
    std::vector<uint8_t> ring(bytes * taps);
    std::vector<const uint8_t*> rows(taps);
    size_t nextRow = 0;  // the first source row not yet filtered across
    for (size_t y = 0; y < plan.height; ++y) {
        const size_t first = plan.down.first[y];
        for (size_t r = std::max(first, nextRow); r < first + taps; ++r)
            across(source.Row(r), plan.across, &ring[(r % taps) * bytes]);
        nextRow = first + taps;
        for (int k = 0; k < taps; ++k) rows[k] = &ring[((first + k) % taps) * bytes];
        VerticalRow(kernels, plan.down, y, rows.data(), bytes, result.Row(y));
    }
}

// FreeImage's order when the width grows: down, then across, one row at a time.
void ScaleDownThenAcross(const RowKernels& kernels, const Plan& plan, Rows source, Rows result) {
    const HorizontalKernel across = HorizontalKernelFor(kernels, plan.bytesPerPixel);
    const size_t bytes = size_t{plan.sourceWidth} * plan.bytesPerPixel;
    std::vector<uint8_t> middle(bytes);
    std::vector<const uint8_t*> rows(plan.down.taps);
    for (size_t y = 0; y < plan.height; ++y) {
        for (int k = 0; k < plan.down.taps; ++k) rows[k] = source.Row(plan.down.first[y] + k);
        VerticalRow(kernels, plan.down, y, rows.data(), bytes, middle.data());
        across(middle.data(), plan.across, result.Row(y));
    }
}

// Whether this rescale takes the call rather than FreeImage; fills the plan.
bool MakePlan(FIBITMAP* source, int width, int height, FREE_IMAGE_FILTER filter, Plan& plan) {
    if (!source || width <= 0 || height <= 0 || !IsFilter(filter)) return false;
    if (!FreeImage_HasPixels(source) || FreeImage_GetImageType(source) != FIT_BITMAP) return false;
    const unsigned bpp = FreeImage_GetBPP(source);
    if (bpp != 24 && bpp != 32) return false;
    plan.sourceWidth = FreeImage_GetWidth(source);
    plan.sourceHeight = FreeImage_GetHeight(source);
    plan.width = unsigned(width);
    plan.height = unsigned(height);
    plan.bytesPerPixel = bpp / 8;
    if (plan.sourceWidth == 0 || plan.sourceHeight == 0) return false;
    if (plan.width == plan.sourceWidth && plan.height == plan.sourceHeight) return false;  // a clone
    const Filter chosen = static_cast<Filter>(filter);
    if (plan.width != plan.sourceWidth &&
        !MakeWindows(chosen, plan.width, plan.sourceWidth, 4, plan.across))
        return false;
    if (plan.height != plan.sourceHeight &&
        !MakeWindows(chosen, plan.height, plan.sourceHeight, 2, plan.down))
        return false;
    return true;
}

}  // namespace

FIBITMAP* FastRescaleWith(const RowKernels& kernels, FIBITMAP* source, int width, int height,
                          FREE_IMAGE_FILTER filter) {
    Plan plan;
    try {
        if (!MakePlan(source, width, height, filter, plan))
            return FreeImage_Rescale(source, width, height, filter);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    FIBITMAP* result = FreeImage_AllocateT(FIT_BITMAP, width, height, plan.bytesPerPixel * 8, 0, 0, 0);
    if (!result) return nullptr;
    const Rows from = RowsOf(source), to = RowsOf(result);
    try {
        if (plan.width == plan.sourceWidth) ScaleDown(kernels, plan, from, to);
        else if (plan.height == plan.sourceHeight) ScaleAcross(kernels, plan, from, to);
        else if (plan.width <= plan.sourceWidth) ScaleAcrossThenDown(kernels, plan, from, to);
        else ScaleDownThenAcross(kernels, plan, from, to);
    } catch (const std::bad_alloc&) {
        FreeImage_Unload(result);
        return nullptr;
    }
    FreeImage_CloneMetadata(result, source);
    return result;
}

FIBITMAP* FastRescale(FIBITMAP* source, int width, int height, FREE_IMAGE_FILTER filter) {
    return FastRescaleWith(ActiveRowKernels(), source, width, height, filter);
}

}  // namespace tovinrescale
