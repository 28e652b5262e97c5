/*
 * Keeps one process-wide record, guarded by a single mutex, of which bitmaps are live or released,
 * how often each slot was called and which call is armed to fail. The ledger functions are what
 * counted table entries call, and the counting functions are what tests read and set. The count
 * set by FailNthCall is compared in Enter, and every Untrack that finds no live bitmap is counted
 * as a fault for Faults. Clear returns everything to empty.
 */
#include "bitmap_ledger.h"

#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace hostkit {

// A linear search of kSlots; a slot not listed there gives "?".
const char* SlotName(Slot slot) {
    for (const SlotInfo& info : kSlots)
        if (info.slot == slot) return info.name;
    return "?";
}

namespace {

struct State {
    std::mutex mutex;
    std::set<FIBITMAP*> live;
    // Addresses released since the last Clear, which separates a double release from a release of
    // a bitmap never seen.
    std::set<FIBITMAP*> released;
    std::vector<FIBITMAP*> releaseLog;
    std::map<Slot, size_t> calls;
    // For example, if Clone has been called 3 times, FailNthCall(Clone, 2) stores 5, so the fifth
    // Clone call fails.
    std::map<Slot, size_t> failAt;  // absolute call number that fails
    size_t doubleReleases = 0;
    size_t unknownReleases = 0;
    bool fired = false;
};

State& S() {
    static State* state = new State;  // outlives every module that is unloaded at exit
    return *state;
}

}  // namespace

namespace ledger {

bool Enter(Slot slot) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // The call is counted before the armed check, so a failed call still counts toward Calls and
    // TotalCalls.
    const size_t number = ++s.calls[slot];
    const auto armed = s.failAt.find(slot);
    // Counts only grow, so an armed number matches at most once; the entry stays in failAt, and
    // fired stays true until Clear.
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
    // The allocator may hand out a freed address again, and without this erase a later release of
    // the new bitmap would be counted as a double release.
    s.released.erase(bitmap);
    return bitmap;
}

bool Untrack(FIBITMAP* bitmap) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (s.live.erase(bitmap)) {
        s.released.insert(bitmap);
        s.releaseLog.push_back(bitmap);
        return true;
    }
    // A bitmap is counted as a double release only if it was released since the last Clear; any
    // other address counts as unknown.
    if (s.released.count(bitmap)) ++s.doubleReleases;
    else ++s.unknownReleases;
    return false;
}

std::vector<FIBITMAP*> Clear() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // The addresses are returned before the sets are emptied so that a host can still free them.
    std::vector<FIBITMAP*> wasLive(s.live.begin(), s.live.end());
    s.live.clear();
    s.released.clear();
    s.releaseLog.clear();
    s.calls.clear();
    s.failAt.clear();
    s.doubleReleases = 0;
    s.unknownReleases = 0;
    s.fired = false;
    return wasLive;
}

}  // namespace ledger

namespace counting {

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
    // This adds to the current count, so n of 1 arms the next call.
    s.failAt[slot] = s.calls[slot] + n;
}

void DisarmFailures() {
    std::lock_guard lock(S().mutex);
    S().failAt.clear();
}

bool FailureFired() {
    std::lock_guard lock(S().mutex);
    return S().fired;
}

FIBITMAP* Adopt(FIBITMAP* bitmap) { return ledger::Track(bitmap); }

void Release(FIBITMAP* bitmap) {
    // A null bitmap is ignored and not counted, and a bitmap the ledger does not track is never
    // freed.
    if (bitmap && ledger::Untrack(bitmap)) ReleaseBitmap(bitmap);
}

Bitmap Own(FIBITMAP* bitmap) { return Bitmap(Adopt(bitmap), {&Release}); }

std::string Faults() {
    std::lock_guard lock(S().mutex);
    std::ostringstream out;
    if (S().doubleReleases) out << S().doubleReleases << " double release(s); ";
    if (S().unknownReleases) out << S().unknownReleases << " release(s) of unknown bitmaps; ";
    return out.str();
}

}  // namespace counting

}  // namespace hostkit
