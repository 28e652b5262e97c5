// FreeImage function tables that a host hands to the module: the real library at
// the module's slots, directly or through a counting layer that tracks every
// bitmap handed out and released, and can make a chosen call fail.
#pragma once

#include <FreeImage.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testhost {

// The slots of the table that the module calls.
enum class Slot : int {
    Clone = 4,
    Unload = 5,
    Load = 6,
    GetFileType = 51,
    GetImageType = 55,
    GetScanLine = 60,
    GetBPP = 66,
    GetWidth = 67,
    GetHeight = 68,
    ConvertTo32Bits = 138,
    Rescale = 186,
};

inline constexpr int kTableSize = 256;

// Slots whose calls can fail without harm to the caller: they return a new
// bitmap (null on failure) or a file type (FIF_UNKNOWN on failure).
inline constexpr Slot kFallibleSlots[] = {Slot::Clone, Slot::Load, Slot::GetFileType,
                                          Slot::ConvertTo32Bits, Slot::Rescale};

const char* SlotName(Slot slot);

// Initialises FreeImage once per process.
void InitialiseFreeImage();

// The real library's functions at the module's slots; every other slot is null.
void* const* DirectTable();

// The counting layer. One per process; all operations are thread-safe.
namespace counting {

void* const* Table();

// Forgets every tracked bitmap, count and armed failure.
void Reset();

// Takes a bitmap obtained outside the table (a picture the host loaded) into the
// tracking, as if the table had handed it out.
FIBITMAP* Adopt(FIBITMAP* bitmap);
// Releases a tracked bitmap on the host's side.
void Release(FIBITMAP* bitmap);

size_t LiveBitmaps();
bool IsLive(FIBITMAP* bitmap);
size_t DoubleReleases();
size_t UnknownReleases();
// Every call made through the table so far, by slot.
size_t Calls(Slot slot);
size_t TotalCalls();
// The bitmaps released through the table, in order.
std::vector<FIBITMAP*> ReleaseLog();

// The nth call of the slot from now on (1 for the next one) fails: a null
// bitmap, or FIF_UNKNOWN for the file type. Only for kFallibleSlots.
void FailNthCall(Slot slot, size_t n);
// Whether an armed failure has happened.
bool FailureFired();

// A summary of faults (double or unknown releases), empty when there are none.
std::string Faults();

}  // namespace counting

// Loads a picture through the real library, adopted by the counting layer.
FIBITMAP* LoadPicture(const std::string& path);

}  // namespace testhost
