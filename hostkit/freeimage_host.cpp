#include "freeimage_host.h"

#include <mutex>

namespace hostkit {

void InitialiseFreeImage() {
    static std::once_flag once;
    std::call_once(once, [] { FreeImage_Initialise(FALSE); });
}

void* const* DirectTable() {
    static const SlotTable table = [] {
        InitialiseFreeImage();
        SlotTable t{};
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

using ledger::Enter;
using ledger::Track;
using ledger::Untrack;

FIBITMAP* DLL_CALLCONV Clone(FIBITMAP* dib) {
    if (Enter(Slot::Clone)) return nullptr;
    return Track(FreeImage_Clone(dib));
}
void DLL_CALLCONV Unload(FIBITMAP* dib) {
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
    static const SlotTable table = [] {
        InitialiseFreeImage();
        SlotTable t{};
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

void Reset() { ledger::Clear(); }

FIBITMAP* Adopt(FIBITMAP* bitmap) { return Track(bitmap); }

void Release(FIBITMAP* bitmap) {
    if (bitmap && Untrack(bitmap)) FreeImage_Unload(bitmap);
}

}  // namespace counting

FIBITMAP* LoadPicture(const std::string& path) {
    InitialiseFreeImage();
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) return nullptr;
    return counting::Adopt(FreeImage_Load(format, path.c_str(), 0));
}

}  // namespace hostkit
