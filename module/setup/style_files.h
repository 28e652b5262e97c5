// Where a style's two images live, how they are loaded, and their write times.
#pragma once

#include <string>

#include "host/boundary.h"
#include "host/freeimage_table.h"
#include "setup/style_names.h"

namespace tovin {

// The image's path in the module's style folder (JoinStyleImagePath from StyleFolder).
std::string StyleImagePath(const char* styleName, const char* fileName);

// The image as FreeImage loads it, its format taken from the content; null on any failure.
FIBITMAP* LoadStyleImage(const char* path);

// A style's two images held for a while. Released base first, then wrap, on
// every way out, so a host that records its table calls sees one order everywhere.
struct LoadedStylePair {
    LoadedStylePair() = default;
    LoadedStylePair(const LoadedStylePair&) = delete;
    LoadedStylePair& operator=(const LoadedStylePair&) = delete;
    ~LoadedStylePair() {
        base.Reset();
        wrap.Reset();
    }

    OwnedBitmap base;
    OwnedBitmap wrap;
};

}  // namespace tovin
