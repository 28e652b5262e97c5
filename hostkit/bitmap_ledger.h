// The bookkeeping behind a counting FreeImage table, shared by the Linux host
// (over the real library) and the Windows host (over bitmaps of its own): which
// bitmaps are live or released, how often each slot was called, and which call
// is armed to fail. Standard C++ only; it never looks inside a bitmap.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "bitmap.h"

namespace hostkit {

// The slots of the table that the module calls, written once: X(name, index,
// fallible). `name` is the FreeImage function without its FreeImage_ prefix;
// `index` its slot (the table holds the function's address at byte 8 * index);
// `fallible` whether a call can fail without harm to the caller, because it
// returns a new bitmap (null on failure) or a file type (unknown on failure).
// The module keeps its own list (module/host/freeimage_table.h); the tests hold
// the two against each other, so a slot wrong in either shows.
#define HOSTKIT_FREEIMAGE_SLOTS(X) \
    X(Clone, 4, true)              \
    X(Unload, 5, false)            \
    X(Load, 6, true)               \
    X(GetFileType, 51, true)       \
    X(GetImageType, 55, false)     \
    X(GetScanLine, 60, false)      \
    X(GetBPP, 66, false)           \
    X(GetWidth, 67, false)         \
    X(GetHeight, 68, false)        \
    X(ConvertTo32Bits, 138, true)  \
    X(Rescale, 186, true)

enum class Slot : int {
#define HOSTKIT_SLOT_ENUMERATOR(name, index, fallible) name = index,
    HOSTKIT_FREEIMAGE_SLOTS(HOSTKIT_SLOT_ENUMERATOR)
#undef HOSTKIT_SLOT_ENUMERATOR
};

inline constexpr int kTableSize = 256;

// The file type a failed GetFileType gives (FIF_UNKNOWN).
inline constexpr int kFileTypeUnknown = -1;

struct SlotInfo {
    Slot slot;
    const char* name;  // the FreeImage function's
    bool fallible;
};

inline constexpr SlotInfo kSlots[] = {
#define HOSTKIT_SLOT_INFO(name, index, fallible) {Slot::name, "FreeImage_" #name, fallible},
    HOSTKIT_FREEIMAGE_SLOTS(HOSTKIT_SLOT_INFO)
#undef HOSTKIT_SLOT_INFO
};

constexpr size_t FallibleSlotCount() {
    size_t count = 0;
    for (const SlotInfo& info : kSlots) count += info.fallible;
    return count;
}

inline constexpr std::array<Slot, FallibleSlotCount()> kFallibleSlots = [] {
    std::array<Slot, FallibleSlotCount()> fallible{};
    size_t next = 0;
    for (const SlotInfo& info : kSlots)
        if (info.fallible) fallible[next++] = info.slot;
    return fallible;
}();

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

// The counting layer's function for a slot, over `real`, the host's own function
// for it: counts the call, fails it when armed (a fallible slot only), tracks
// every bitmap handed out, and releases through `real` only bitmaps it tracks.
template <Slot slot, bool fallible, auto real>
struct Counted;

template <Slot slot, bool fallible, typename Result, typename... Arguments,
          Result (*real)(Arguments...)>
struct Counted<slot, fallible, real> {
    static Result Call(Arguments... arguments) {
        [[maybe_unused]] const bool fail = ledger::Enter(slot);
        if constexpr (slot == Slot::Unload) {
            static_assert(sizeof...(Arguments) == 1);
            FIBITMAP* const bitmap = (arguments, ...);
            if (bitmap && ledger::Untrack(bitmap)) real(bitmap);
        } else if constexpr (std::is_same_v<Result, FIBITMAP*>) {
            if (fallible && fail) return nullptr;  // the one way a new bitmap fails
            return ledger::Track(real(arguments...));
        } else {
            if constexpr (fallible) {
                static_assert(sizeof(Result) == sizeof(int), "only the file type fails so");
                if (fail) return static_cast<Result>(kFileTypeUnknown);
            }
            return real(arguments...);
        }
    }
};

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

// Takes a bitmap obtained outside the table (a picture the host loaded) into the
// tracking, as if the table had handed it out.
FIBITMAP* Adopt(FIBITMAP* bitmap);
// Releases a tracked bitmap on the host's side (ReleaseBitmap, once, and only
// a bitmap the ledger tracks).
void Release(FIBITMAP* bitmap);
// Adopts the bitmap and owns it: released through Release.
Bitmap Own(FIBITMAP* bitmap);

}  // namespace counting

}  // namespace hostkit
