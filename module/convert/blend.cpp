/*
 * Both blends run through BlendWithKernel: it rejects anything but standard bitmaps, brings
 * destination and source to 32 bits, clips the placement with ClipPlacement and hands each
 * overlapping pair of scan lines to a row kernel. BlendIntoBase and BlendWrapOver differ only in
 * the kernel they take from ActiveBlendKernels.
 */
#include "convert/blend.h"

#include <algorithm>

#include "host/freeimage_table.h"

namespace tovin {

BlendSpan ClipPlacement(int32_t W, int32_t H, int32_t w, int32_t h, int32_t x, int32_t y) {
    BlendSpan span{};
    // The source's bottom scan line would land on destination scan line b.
    const int32_t b = H - h - y;
    // Example: W = H = 100, w = h = 50, x = -10, y = 70 gives b = -20, so source rows 20..49 land
    // on destination rows 0..29 (rows 30), and source columns 10..49 on destination columns 0..39
    // (columns 40).
    span.srcRow = b < 0 ? -b : 0;
    span.dstRow = b + span.srcRow;
    span.rows = std::max(0, std::min(h - span.srcRow, H - span.dstRow));
    span.srcColumn = x < 0 ? -x : 0;
    span.dstColumn = x + span.srcColumn;
    span.columns = std::max(0, std::min(w - span.srcColumn, W - span.dstColumn));
    return span;
}

HResult BlendWithKernel(FIBITMAP** dst, FIBITMAP* src, int32_t x, int32_t y,
                        BlendRowKernel kernel) {
    if (fi::GetImageType(*dst) != kImageTypeBitmap) return kEFail;
    if (fi::GetImageType(src) != kImageTypeBitmap) return kEFail;

    if (fi::GetBPP(*dst) != 32) {
        FIBITMAP* copy = fi::ConvertTo32Bits(*dst);
        if (!copy) return kEFail;  // keep the caller's destination as it was
        // The old destination is freed only once its 32-bit copy exists.
        fi::Unload(*dst);
        *dst = copy;
    }
    OwnedBitmap temporary;
    FIBITMAP* source = src;
    if (fi::GetBPP(src) != 32) {
        temporary.Reset(fi::ConvertTo32Bits(src));
        if (!temporary) return kEFail;
        source = temporary.Get();
    }

    FIBITMAP* target = *dst;
    const auto W = static_cast<int32_t>(fi::GetWidth(target));
    const auto H = static_cast<int32_t>(fi::GetHeight(target));
    const auto w = static_cast<int32_t>(fi::GetWidth(source));
    const auto h = static_cast<int32_t>(fi::GetHeight(source));

    const BlendSpan span = ClipPlacement(W, H, w, h, x, y);
    // A span with no rows runs the loop below zero times, so only columns needs this check.
    if (span.columns <= 0) return kSOk;
    for (int32_t r = 0; r < span.rows; ++r) {
        uint8_t* d = fi::GetScanLine(target, span.dstRow + r);
        const uint8_t* s = fi::GetScanLine(source, span.srcRow + r);
        kernel(d + 4 * size_t(span.dstColumn), s + 4 * size_t(span.srcColumn),
               size_t(span.columns));
    }
    return kSOk;
}

HResult BlendIntoBase(FIBITMAP** dst, FIBITMAP* src, int32_t x, int32_t y) {
    return BlendWithKernel(dst, src, x, y, ActiveBlendKernels().intoBase);
}

HResult BlendWrapOver(FIBITMAP** dst, FIBITMAP* src, int32_t x, int32_t y) {
    return BlendWithKernel(dst, src, x, y, ActiveBlendKernels().wrapOver);
}

}  // namespace tovin
