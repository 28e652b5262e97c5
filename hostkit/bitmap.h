// One owner for a FreeImage bitmap on the host's side, for the tovin command,
// the counting layer and the tests on Linux and on Windows alike.
#pragma once

#include <memory>

// What a bitmap is belongs to the host: FreeImage's on Linux, the stand-in on Windows.
struct FIBITMAP;

namespace hostkit {

// The host's own release: FreeImage_Unload on Linux (freeimage_host.cpp), the
// stand-in's on Windows. A bitmap the counting layer tracks is released through
// counting::Release instead (counting::Own).
void ReleaseBitmap(FIBITMAP* bitmap);

using BitmapReleaseFunction = void (*)(FIBITMAP*);

struct BitmapRelease {
    BitmapReleaseFunction release = &ReleaseBitmap;
    void operator()(FIBITMAP* bitmap) const { release(bitmap); }
};

// Owns one bitmap; released by the host's own release unless made with another.
using Bitmap = std::unique_ptr<FIBITMAP, BitmapRelease>;

}  // namespace hostkit
