// Typed access to the host's FreeImage function table. The table's address is
// read from FreeImageAPI at every call; the module never copies it.
#pragma once

#include <cstdint>

#include "host/boundary.h"
#include "host/exports.h"

namespace tovin {

// Slot n of the table is the function pointer at byte offset 8 * n.
enum class FreeImageSlot : int {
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

inline constexpr int kFormatUnknown = -1;  // FIF_UNKNOWN
inline constexpr int kImageTypeBitmap = 1;  // FIT_BITMAP

namespace fi {

template <typename Function>
Function Slot(FreeImageSlot slot) {
    void* const* table = static_cast<void* const*>(FreeImageAPI);
    return reinterpret_cast<Function>(table[static_cast<int>(slot)]);
}

inline FIBITMAP* Clone(FIBITMAP* bitmap) {
    return Slot<FIBITMAP* (*)(FIBITMAP*)>(FreeImageSlot::Clone)(bitmap);
}
inline void Unload(FIBITMAP* bitmap) {
    Slot<void (*)(FIBITMAP*)>(FreeImageSlot::Unload)(bitmap);
}
inline FIBITMAP* Load(int format, const char* path, int flags) {
    return Slot<FIBITMAP* (*)(int, const char*, int)>(FreeImageSlot::Load)(format, path, flags);
}
inline int GetFileType(const char* path, int size) {
    return Slot<int (*)(const char*, int)>(FreeImageSlot::GetFileType)(path, size);
}
inline int GetImageType(FIBITMAP* bitmap) {
    return Slot<int (*)(FIBITMAP*)>(FreeImageSlot::GetImageType)(bitmap);
}
inline uint8_t* GetScanLine(FIBITMAP* bitmap, int row) {
    return Slot<uint8_t* (*)(FIBITMAP*, int)>(FreeImageSlot::GetScanLine)(bitmap, row);
}
inline unsigned GetBPP(FIBITMAP* bitmap) {
    return Slot<unsigned (*)(FIBITMAP*)>(FreeImageSlot::GetBPP)(bitmap);
}
inline unsigned GetWidth(FIBITMAP* bitmap) {
    return Slot<unsigned (*)(FIBITMAP*)>(FreeImageSlot::GetWidth)(bitmap);
}
inline unsigned GetHeight(FIBITMAP* bitmap) {
    return Slot<unsigned (*)(FIBITMAP*)>(FreeImageSlot::GetHeight)(bitmap);
}
inline FIBITMAP* ConvertTo32Bits(FIBITMAP* bitmap) {
    return Slot<FIBITMAP* (*)(FIBITMAP*)>(FreeImageSlot::ConvertTo32Bits)(bitmap);
}
inline FIBITMAP* Rescale(FIBITMAP* bitmap, int width, int height, int32_t filter) {
    return Slot<FIBITMAP* (*)(FIBITMAP*, int, int, int32_t)>(FreeImageSlot::Rescale)(
        bitmap, width, height, filter);
}

}  // namespace fi

// Releases a bitmap it owns when it goes out of scope.
class OwnedBitmap {
public:
    OwnedBitmap() = default;
    explicit OwnedBitmap(FIBITMAP* bitmap) : bitmap_(bitmap) {}
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
    ~OwnedBitmap() { Reset(); }

    FIBITMAP* Get() const { return bitmap_; }
    explicit operator bool() const { return bitmap_ != nullptr; }
    // Gives the bitmap up without releasing it.
    FIBITMAP* Detach() {
        FIBITMAP* bitmap = bitmap_;
        bitmap_ = nullptr;
        return bitmap;
    }
    void Reset(FIBITMAP* bitmap = nullptr) {
        if (bitmap_) fi::Unload(bitmap_);
        bitmap_ = bitmap;
    }

private:
    FIBITMAP* bitmap_ = nullptr;
};

}  // namespace tovin
