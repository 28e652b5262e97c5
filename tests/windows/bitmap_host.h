// The Windows test host's FreeImage stand-in: a small bitmap of its own, PNG and
// JPEG through the Windows Imaging Component, nearest-neighbour scaling, served
// at the module's slots through a counting layer that tracks every bitmap handed
// out and released, records the paths it is given, and can make a chosen call fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The module only passes FIBITMAP pointers around; the host defines what they are.
struct FIBITMAP {
    int type = 1;  // 1: a standard bitmap (FIT_BITMAP)
    unsigned width = 0;
    unsigned height = 0;
    unsigned bpp = 32;  // 24 or 32
    unsigned pitch = 0;  // bytes per row, a multiple of 4
    std::vector<uint8_t> bits;  // rows bottom-up, as FreeImage keeps them
};

namespace winhost {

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
inline constexpr int kFormatUnknown = -1;
inline constexpr int kFormatBmp = 0;
inline constexpr int kFormatJpeg = 2;
inline constexpr int kFormatPng = 13;

// Plain bitmap work, outside the counting layer. New bitmaps belong to the caller
// (delete them, or hand them to counting::Adopt).
FIBITMAP* NewBitmap(unsigned width, unsigned height, unsigned bpp);
FIBITMAP* CloneBitmap(const FIBITMAP* bitmap);
FIBITMAP* ConvertTo32(const FIBITMAP* bitmap);  // 24-bit pixels get alpha 255
// Nearest neighbour: target pixel (x, y) takes source pixel (x * w / W, y * h / H).
FIBITMAP* RescaleNearest(const FIBITMAP* bitmap, int width, int height);
uint8_t* ScanLine(FIBITMAP* bitmap, int row);  // row 0 is the bottom row
const uint8_t* ScanLine(const FIBITMAP* bitmap, int row);

// Format from the file's first bytes: PNG, JPEG or BMP, else kFormatUnknown.
int DetectFileType(const std::wstring& path);
// Decodes the first frame: 24 bits for a BGR source, 32 bits (BGRA) for anything else.
FIBITMAP* DecodeFile(const std::wstring& path);
// Writes the bitmap as PNG at its own depth. False on any failure.
bool SavePng(const FIBITMAP* bitmap, const std::wstring& path);

// The counting layer. One per process; all operations are thread-safe.
namespace counting {

void* const* Table();

// Forgets every tracked bitmap, count, recorded path and armed failure.
void Reset();

// Takes a bitmap obtained outside the table into the tracking.
FIBITMAP* Adopt(FIBITMAP* bitmap);
// Releases a tracked bitmap on the host's side.
void Release(FIBITMAP* bitmap);

size_t LiveBitmaps();
bool IsLive(FIBITMAP* bitmap);
size_t DoubleReleases();
size_t UnknownReleases();
size_t Calls(Slot slot);
size_t TotalCalls();
std::vector<FIBITMAP*> ReleaseLog();
// The narrow paths handed to GetFileType, in order, byte for byte.
std::vector<std::string> FileTypePaths();

// The nth call of the slot from now on (1 for the next one) fails: a null bitmap,
// or kFormatUnknown for the file type.
void FailNthCall(Slot slot, size_t n);
// Takes back every armed failure that has not happened.
void DisarmFailures();
bool FailureFired();

// Double or unknown releases, empty when there are none.
std::string Faults();

}  // namespace counting

// Loads a picture from a file, adopted by the counting layer; null if it cannot.
FIBITMAP* LoadPicture(const std::wstring& path);

}  // namespace winhost
