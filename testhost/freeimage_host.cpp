/*
 * Builds the two FreeImage function tables that the header declares: one holds the real library's
 * functions at the module's slots, and the other holds wrappers that pass each call on to the
 * library. Each wrapper first counts its call in one shared, mutex-guarded state. A wrapper of a
 * fallible slot returns null or FIF_UNKNOWN without calling the library when FailNthCall armed
 * that call number. Non-null bitmaps handed back are recorded as live, and only a live bitmap is
 * freed on release; any other release is counted as double or unknown. Reset clears the state
 * between tests, and the query functions read it under the same lock.
 */
#include "freeimage_host.h"

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace testhost {

// Each enumerator gets the library function's name; "?" is reached only for a value outside the
// enum.
const char* SlotName(Slot slot) {
    switch (slot) {
        case Slot::Clone: return "FreeImage_Clone";
        case Slot::Unload: return "FreeImage_Unload";
        case Slot::Load: return "FreeImage_Load";
        case Slot::GetFileType: return "FreeImage_GetFileType";
        case Slot::GetImageType: return "FreeImage_GetImageType";
        case Slot::GetScanLine: return "FreeImage_GetScanLine";
        case Slot::GetBPP: return "FreeImage_GetBPP";
        case Slot::GetWidth: return "FreeImage_GetWidth";
        case Slot::GetHeight: return "FreeImage_GetHeight";
        case Slot::ConvertTo32Bits: return "FreeImage_ConvertTo32Bits";
        case Slot::Rescale: return "FreeImage_Rescale";
    }
    return "?";
}

// Both tables and LoadPicture call this, so whichever runs first initialises the library and every
// later call does nothing, even when threads race.
void InitialiseFreeImage() {
    static std::once_flag once;
    std::call_once(once, [] { FreeImage_Initialise(FALSE); });
}

namespace {

// The slot's enum value is the index, so every slot must stay below kTableSize (the highest,
// Rescale, is 186).
template <typename Function>
void Put(std::array<void*, kTableSize>& table, Slot slot, Function function) {
    table[static_cast<int>(slot)] = reinterpret_cast<void*>(function);
}

}  // namespace

void* const* DirectTable() {
    // Built once, on the first call; the value-initialised t{} leaves every slot not named below
    // null.
    static const std::array<void*, kTableSize> table = [] {
        InitialiseFreeImage();
        std::array<void*, kTableSize> t{};
        Put(t, Slot::Clone, &FreeImage_Clone);
        Put(t, Slot::Unload, &FreeImage_Unload);
        Put(t, Slot::Load, &FreeImage_Load);
        Put(t, Slot::GetFileType, &FreeImage_GetFileType);
        Put(t, Slot::GetImageType, &FreeImage_GetImageType);
        Put(t, Slot::GetScanLine, &FreeImage_GetScanLine);
        Put(t, Slot::GetBPP, &FreeImage_GetBPP);
        Put(t, Slot::GetWidth, &FreeImage_GetWidth);
        Put(t, Slot::GetHeight, &FreeImage_GetHeight);
        Put(t, Slot::ConvertTo32Bits, &FreeImage_ConvertTo32Bits);
        Put(t, Slot::Rescale, &FreeImage_Rescale);
        return t;
    }();
    return table.data();
}

namespace counting {

namespace {

// live holds bitmaps handed out and not yet released; released keeps freed ones so a second
// release can be told apart from one of a bitmap never seen; failAt holds absolute call numbers,
// not offsets.
struct State {
    std::mutex mutex;
    std::set<FIBITMAP*> live;
    std::set<FIBITMAP*> released;
    std::vector<FIBITMAP*> releaseLog;
    std::map<Slot, size_t> calls;
    std::map<Slot, size_t> failAt;  // absolute call number that fails
    size_t doubleReleases = 0;
    size_t unknownReleases = 0;
    bool fired = false;
};

State& S() {
    static State* state = new State;  // outlives every module that is unloaded at exit
    return *state;
}

// Counts the call; true when this call is the one armed to fail.
bool Enter(Slot slot) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Example: with 3 calls made, FailNthCall(slot, 2) stores 5, so the fifth call returns true;
    // the entry stays armed, but the count only grows, so it fires once.
    const size_t number = ++s.calls[slot];
    const auto armed = s.failAt.find(slot);
    if (armed != s.failAt.end() && armed->second == number) {
        s.fired = true;
        return true;
    }
    return false;
}

FIBITMAP* Track(FIBITMAP* bitmap) {
    if (!bitmap) return nullptr;
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.live.insert(bitmap);
    // The allocator may reuse a freed address, so a new bitmap there must count as live again
    // rather than as already released.
    s.released.erase(bitmap);
    return bitmap;
}

// False when the bitmap must not be freed (double or unknown release).
bool Untrack(FIBITMAP* bitmap) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (s.live.erase(bitmap)) {
        s.released.insert(bitmap);
        s.releaseLog.push_back(bitmap);
        return true;
    }
    if (s.released.count(bitmap)) ++s.doubleReleases;
    else ++s.unknownReleases;
    return false;
}

// A failed call never reaches the library, so there is nothing to track; the wrappers of
// non-fallible slots ignore Enter's answer, so arming them only sets fired.
FIBITMAP* DLL_CALLCONV Clone(FIBITMAP* dib) {
    if (Enter(Slot::Clone)) return nullptr;
    return Track(FreeImage_Clone(dib));
}
void DLL_CALLCONV Unload(FIBITMAP* dib) {
    // Every call is counted, null included; a null bitmap is neither freed nor counted as an
    // unknown release.
    Enter(Slot::Unload);
    if (dib && Untrack(dib)) FreeImage_Unload(dib);
}
FIBITMAP* DLL_CALLCONV Load(FREE_IMAGE_FORMAT fif, const char* path, int flags) {
    if (Enter(Slot::Load)) return nullptr;
    return Track(FreeImage_Load(fif, path, flags));
}
FREE_IMAGE_FORMAT DLL_CALLCONV GetFileType(const char* path, int size) {
    if (Enter(Slot::GetFileType)) return FIF_UNKNOWN;
    return FreeImage_GetFileType(path, size);
}
FREE_IMAGE_TYPE DLL_CALLCONV GetImageType(FIBITMAP* dib) {
    Enter(Slot::GetImageType);
    return FreeImage_GetImageType(dib);
}
BYTE* DLL_CALLCONV GetScanLine(FIBITMAP* dib, int row) {
    Enter(Slot::GetScanLine);
    return FreeImage_GetScanLine(dib, row);
}
unsigned DLL_CALLCONV GetBPP(FIBITMAP* dib) {
    Enter(Slot::GetBPP);
    return FreeImage_GetBPP(dib);
}
unsigned DLL_CALLCONV GetWidth(FIBITMAP* dib) {
    Enter(Slot::GetWidth);
    return FreeImage_GetWidth(dib);
}
unsigned DLL_CALLCONV GetHeight(FIBITMAP* dib) {
    Enter(Slot::GetHeight);
    return FreeImage_GetHeight(dib);
}
FIBITMAP* DLL_CALLCONV ConvertTo32Bits(FIBITMAP* dib) {
    if (Enter(Slot::ConvertTo32Bits)) return nullptr;
    return Track(FreeImage_ConvertTo32Bits(dib));
}
FIBITMAP* DLL_CALLCONV Rescale(FIBITMAP* dib, int width, int height, FREE_IMAGE_FILTER filter) {
    if (Enter(Slot::Rescale)) return nullptr;
    return Track(FreeImage_Rescale(dib, width, height, filter));
}

}  // namespace

void* const* Table() {
    static const std::array<void*, kTableSize> table = [] {
        InitialiseFreeImage();
        std::array<void*, kTableSize> t{};
        Put(t, Slot::Clone, &Clone);
        Put(t, Slot::Unload, &Unload);
        Put(t, Slot::Load, &Load);
        Put(t, Slot::GetFileType, &GetFileType);
        Put(t, Slot::GetImageType, &GetImageType);
        Put(t, Slot::GetScanLine, &GetScanLine);
        Put(t, Slot::GetBPP, &GetBPP);
        Put(t, Slot::GetWidth, &GetWidth);
        Put(t, Slot::GetHeight, &GetHeight);
        Put(t, Slot::ConvertTo32Bits, &ConvertTo32Bits);
        Put(t, Slot::Rescale, &Rescale);
        return t;
    }();
    return table.data();
}

// Live bitmaps are forgotten, not freed.
void Reset() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.live.clear();
    s.released.clear();
    s.releaseLog.clear();
    s.calls.clear();
    s.failAt.clear();
    s.doubleReleases = 0;
    s.unknownReleases = 0;
    s.fired = false;
}

// A null bitmap stays untracked and comes back null.
FIBITMAP* Adopt(FIBITMAP* bitmap) { return Track(bitmap); }

// Frees only a live bitmap, like the Unload wrapper, but it is not counted as a call of any slot.
void Release(FIBITMAP* bitmap) {
    if (bitmap && Untrack(bitmap)) FreeImage_Unload(bitmap);
}

size_t LiveBitmaps() {
    std::lock_guard lock(S().mutex);
    return S().live.size();
}
bool IsLive(FIBITMAP* bitmap) {
    std::lock_guard lock(S().mutex);
    return S().live.count(bitmap) != 0;
}
size_t DoubleReleases() {
    std::lock_guard lock(S().mutex);
    return S().doubleReleases;
}
size_t UnknownReleases() {
    std::lock_guard lock(S().mutex);
    return S().unknownReleases;
}
size_t Calls(Slot slot) {
    std::lock_guard lock(S().mutex);
    const auto found = S().calls.find(slot);
    return found == S().calls.end() ? 0 : found->second;
}
// Failed calls are included, since Enter counts before deciding.
size_t TotalCalls() {
    std::lock_guard lock(S().mutex);
    size_t total = 0;
    for (const auto& [slot, count] : S().calls) total += count;
    return total;
}
std::vector<FIBITMAP*> ReleaseLog() {
    std::lock_guard lock(S().mutex);
    return S().releaseLog;
}

void FailNthCall(Slot slot, size_t n) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // n is relative to the calls made so far; n = 0 stores the current count, which no later call
    // can match.
    s.failAt[slot] = s.calls[slot] + n;
}

bool FailureFired() {
    std::lock_guard lock(S().mutex);
    return S().fired;
}

std::string Faults() {
    std::lock_guard lock(S().mutex);
    std::ostringstream out;
    if (S().doubleReleases) out << S().doubleReleases << " double release(s); ";
    if (S().unknownReleases) out << S().unknownReleases << " release(s) of unknown bitmaps; ";
    return out.str();
}

}  // namespace counting

// The file is read through the library itself, not the table, so no calls are counted; only the
// bitmap is adopted, so tests can check that it is released.
FIBITMAP* LoadPicture(const std::string& path) {
    InitialiseFreeImage();
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    // Unknown formats return null without attempting a load; a failed load also gives null, which
    // Adopt leaves untracked.
    if (format == FIF_UNKNOWN) return nullptr;
    return counting::Adopt(FreeImage_Load(format, path.c_str(), 0));
}

}  // namespace testhost
