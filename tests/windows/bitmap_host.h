// The Windows test host's FreeImage stand-in: a small bitmap of its own, PNG and
// JPEG through the Windows Imaging Component, nearest-neighbour scaling, served
// at the module's slots through a counting layer that tracks every bitmap handed
// out and released, records the paths it is given, and can make a chosen call fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap_ledger.h"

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

// The slots and the ledger behind the counting layer are shared with the Linux
// host (hostkit/bitmap_ledger.h).
using hostkit::kTableSize;
using hostkit::Slot;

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

// Forgets every tracked bitmap (freeing the live ones), count, recorded path and
// armed failure.
void Reset();

using hostkit::counting::Adopt;
using hostkit::counting::Calls;
using hostkit::counting::DisarmFailures;
using hostkit::counting::DoubleReleases;
using hostkit::counting::FailNthCall;
using hostkit::counting::FailureFired;
using hostkit::counting::Faults;
using hostkit::counting::IsLive;
using hostkit::counting::LiveBitmaps;
using hostkit::counting::Own;
using hostkit::counting::Release;
using hostkit::counting::ReleaseLog;
using hostkit::counting::TotalCalls;
using hostkit::counting::UnknownReleases;

// The narrow paths handed to GetFileType, in order, byte for byte.
std::vector<std::string> FileTypePaths();

}  // namespace counting

// Loads a picture from a file, adopted by the counting layer; null if it cannot.
FIBITMAP* LoadPicture(const std::wstring& path);

}  // namespace winhost
