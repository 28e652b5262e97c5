// What both fuzz targets share: stopping on a broken promise, and bitmaps made
// to order through the real library and adopted by the counting layer.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "freeimage_host.h"

namespace tovinfuzz {

// A failed check is a crash to libFuzzer, which then keeps the input.
#define FUZZ_CHECK(condition, message)                                              \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", message, __FILE__, __LINE__); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

// The depths a host may hand over: 32, 24, 8-bit greyscale, and 16-bit greyscale
// (FIT_UINT16, which the blends refuse).
enum class Depth : uint8_t { Bits32, Bits24, Grey8, Grey16 };

inline FIBITMAP* AllocateBitmap(int width, int height, Depth depth) {
    switch (depth) {
        case Depth::Bits32:
            return FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                      FI_RGBA_BLUE_MASK);
        case Depth::Bits24:
            return FreeImage_Allocate(width, height, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                      FI_RGBA_BLUE_MASK);
        case Depth::Grey8:
            return FreeImage_Allocate(width, height, 8);  // with a greyscale palette
        case Depth::Grey16:
            return FreeImage_AllocateT(FIT_UINT16, width, height, 16);
    }
    return nullptr;
}

// Every pixel byte from a seeded generator; adopted by the counting layer.
inline FIBITMAP* NoiseBitmap(int width, int height, Depth depth, uint32_t seed) {
    FIBITMAP* bitmap = AllocateBitmap(width, height, depth);
    FUZZ_CHECK(bitmap != nullptr, "cannot allocate a bitmap");
    std::mt19937 random(seed);
    const unsigned rowBytes = FreeImage_GetLine(bitmap);
    for (int row = 0; row < height; ++row) {
        BYTE* line = FreeImage_GetScanLine(bitmap, row);
        for (unsigned i = 0; i < rowBytes; ++i) line[i] = static_cast<uint8_t>(random());
    }
    return hostkit::counting::Adopt(bitmap);
}

// The pixel bytes without row padding, bottom row first, with size and depth.
struct Snapshot {
    unsigned width = 0, height = 0, bpp = 0;
    int type = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Snapshot&) const = default;
};

inline Snapshot Take(FIBITMAP* bitmap) {
    Snapshot s;
    if (!bitmap) return s;
    s.width = FreeImage_GetWidth(bitmap);
    s.height = FreeImage_GetHeight(bitmap);
    s.bpp = FreeImage_GetBPP(bitmap);
    s.type = FreeImage_GetImageType(bitmap);
    const unsigned rowBytes = (s.width * s.bpp + 7) / 8;
    for (unsigned row = 0; row < s.height; ++row) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(row));
        s.bytes.insert(s.bytes.end(), line, line + rowBytes);
    }
    return s;
}

// A bitmap outside the counting layer, released with the object (by FreeImage_Unload).
using Untracked = hostkit::Bitmap;

}  // namespace tovinfuzz
