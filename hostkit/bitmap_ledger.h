// The bookkeeping behind a counting FreeImage table, shared by the Linux host
// (over the real library) and the Windows host (over bitmaps of its own): which
// bitmaps are live or released, how often each slot was called, and which call
// is armed to fail. Standard C++ only; it never looks inside a bitmap.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// What a bitmap is belongs to the host: FreeImage's on Linux, the stand-in on Windows.
struct FIBITMAP;

namespace hostkit {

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
// bitmap (null on failure) or a file type (unknown on failure).
inline constexpr Slot kFallibleSlots[] = {Slot::Clone, Slot::Load, Slot::GetFileType,
                                          Slot::ConvertTo32Bits, Slot::Rescale};

const char* SlotName(Slot slot);

// A function table as the module reads it: a function's address at its slot.
using SlotTable = std::array<void*, kTableSize>;

template <typename Function>
void Put(SlotTable& table, Slot slot, Function function) {
    table[static_cast<int>(slot)] = reinterpret_cast<void*>(function);
}

// What a host's table functions record. One ledger per process, thread-safe.
namespace ledger {

// Counts a call of the slot; true when this call is the one armed to fail.
bool Enter(Slot slot);
// Records a bitmap handed out (null passes through untracked).
FIBITMAP* Track(FIBITMAP* bitmap);
// Records a release; false when the bitmap must not be freed (a double or
// unknown release, which is counted instead).
bool Untrack(FIBITMAP* bitmap);
// Forgets every bitmap, count and armed failure; the bitmaps that were live,
// for a host that frees them.
std::vector<FIBITMAP*> Clear();

}  // namespace ledger

// What tests ask of the counting layer.
namespace counting {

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
// bitmap, or an unknown file type. Only for kFallibleSlots.
void FailNthCall(Slot slot, size_t n);
// Takes back every armed failure that has not happened.
void DisarmFailures();
// Whether an armed failure has happened.
bool FailureFired();

// A summary of faults (double or unknown releases), empty when there are none.
std::string Faults();

}  // namespace counting

}  // namespace hostkit
