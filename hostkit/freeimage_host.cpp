/*
 * Builds FreeImage function tables once per process: a direct table of the real library, a
 * counting table of Counted wrappers, and copies of each with Rescale replaced by the fast
 * rescale. It also loads pictures into the counting layer's tracking.
 */
#include "freeimage_host.h"

#include <algorithm>
#include <mutex>

#include "fast_rescale.h"

namespace hostkit {

void InitialiseFreeImage() {
    static std::once_flag once;
    std::call_once(once, [] { FreeImage_Initialise(FALSE); });
}

void* const* DirectTable() {
    // The static local is built on first use, and C++ makes that first build thread-safe.
    static const SlotTable table = [] {
        InitialiseFreeImage();
        SlotTable t{};
#define HOSTKIT_PUT_REAL(name, index, fallible) Put(t, Slot::name, &FreeImage_##name);
        HOSTKIT_FREEIMAGE_SLOTS(HOSTKIT_PUT_REAL)
#undef HOSTKIT_PUT_REAL
        return t;
    }();
    return table.data();
}

void* const* FastRescaleTable() {
    static const SlotTable table = [] {
        SlotTable t{};
        // The whole direct table is copied and then only Rescale is replaced, so every other slot
        // matches DirectTable.
        std::copy(DirectTable(), DirectTable() + kTableSize, t.begin());
        Put(t, Slot::Rescale, &tovinrescale::FastRescale);
        return t;
    }();
    return table.data();
}

void ReleaseBitmap(FIBITMAP* bitmap) { FreeImage_Unload(bitmap); }

namespace counting {

void* const* Table() {
    static const SlotTable table = [] {
        InitialiseFreeImage();
        SlotTable t{};
#define HOSTKIT_PUT_COUNTED(name, index, fallible) \
    Put(t, Slot::name, &Counted<Slot::name, fallible, &FreeImage_##name>::Call);
        HOSTKIT_FREEIMAGE_SLOTS(HOSTKIT_PUT_COUNTED)
#undef HOSTKIT_PUT_COUNTED
        return t;
    }();
    return table.data();
}

void* const* FastRescaleTable() {
    static const SlotTable table = [] {
        SlotTable t{};
        // The counted base is copied so that Rescale alone is swapped, still counted and still
        // fallible.
        std::copy(Table(), Table() + kTableSize, t.begin());
        Put(t, Slot::Rescale, &Counted<Slot::Rescale, true, &tovinrescale::FastRescale>::Call);
        return t;
    }();
    return table.data();
}

// The list of bitmaps that were live is dropped, so they are neither freed nor tracked any longer.
void Reset() { ledger::Clear(); }

}  // namespace counting

FIBITMAP* LoadPicture(const std::string& path) {
    InitialiseFreeImage();
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    // These calls go to the library directly, not through a table, so they add no slot counts; a
    // bitmap that fails to load comes back as null, and Adopt passes null through untracked.
    if (format == FIF_UNKNOWN) return nullptr;
    return counting::Adopt(FreeImage_Load(format, path.c_str(), 0));
}

}  // namespace hostkit
