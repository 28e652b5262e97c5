// FreeImage function tables that a host hands to the module: the real library at
// the module's slots, directly or through a counting layer that tracks every
// bitmap handed out and released, and can make a chosen call fail.
#pragma once

#include <FreeImage.h>

#include <string>

#include "bitmap_ledger.h"

namespace hostkit {

// Initialises FreeImage once per process.
void InitialiseFreeImage();

// The real library's functions at the module's slots; every other slot is null.
void* const* DirectTable();

// The same, with Rescale served by tovin's faster rescale (rescale/fast_rescale.h),
// which gives FreeImage's result to within rounding.
void* const* FastRescaleTable();

// The counting layer. One per process; all operations are thread-safe.
namespace counting {

void* const* Table();
// The same over FastRescaleTable: Rescale counted over the faster rescale.
void* const* FastRescaleTable();

// Forgets every tracked bitmap, count and armed failure (the bitmaps stay allocated).
void Reset();

// LiveBitmaps, Calls, FailNthCall, Faults, Adopt, Release, Own and the rest:
// bitmap_ledger.h.

}  // namespace counting

// Loads a picture through the real library, adopted by the counting layer.
FIBITMAP* LoadPicture(const std::string& path);

}  // namespace hostkit
