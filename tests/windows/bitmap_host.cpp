/*
 * Implements a small bitmap type for the Windows test host. Bitmaps have rows padded to 4 bytes
 * and stored bottom-up, and they can be cloned, widened from 24 to 32 bits, or rescaled by nearest
 * neighbour. Files are recognised by their first bytes, then decoded or written as PNG through the
 * Windows Imaging Component, which works top-down, so both directions flip the row order. The
 * functions in standin take narrow ANSI paths and widen them, and Table installs each one at its
 * slot wrapped by hostkit::Counted. GetFileType also records every path under a mutex, and Reset
 * frees what the ledger clears and empties that record.
 */
#include "bitmap_host.h"

#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/com_reference.h"

// Uses plain delete, so every bitmap released here must come from new, as NewBitmap and
// CloneBitmap produce.
void hostkit::ReleaseBitmap(FIBITMAP* bitmap) { delete bitmap; }

namespace winhost {

namespace {

// Rounds the row size up to a multiple of 4: width 5 at 24 bpp gives 15 bytes, and (15 + 3) & ~3
// is 16.
unsigned PitchFor(unsigned width, unsigned bpp) { return (width * (bpp / 8) + 3) & ~3u; }

}  // namespace

FIBITMAP* NewBitmap(unsigned width, unsigned height, unsigned bpp) {
    auto* bitmap = new FIBITMAP;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bpp = bpp;
    bitmap->pitch = PitchFor(width, bpp);
    // The buffer is zero-filled, so padding bytes start at 0, and widening pitch to size_t keeps
    // pitch * height from wrapping in unsigned arithmetic.
    bitmap->bits.assign(size_t{bitmap->pitch} * height, 0);
    return bitmap;
}

// Copies every field, including the pixel vector, so the clone shares nothing with its source;
// null in gives null out.
FIBITMAP* CloneBitmap(const FIBITMAP* bitmap) { return bitmap ? new FIBITMAP(*bitmap) : nullptr; }

// No bounds check is done here: row must lie in [0, height), and standin::GetScanLine is the
// checked entry point.
uint8_t* ScanLine(FIBITMAP* bitmap, int row) {
    return bitmap->bits.data() + size_t(row) * bitmap->pitch;
}
const uint8_t* ScanLine(const FIBITMAP* bitmap, int row) {
    return bitmap->bits.data() + size_t(row) * bitmap->pitch;
}

FIBITMAP* ConvertTo32(const FIBITMAP* bitmap) {
    // Bitmaps of any type other than 1 are refused, and an existing 32-bit bitmap comes back as an
    // independent copy.
    if (!bitmap || bitmap->type != 1) return nullptr;
    if (bitmap->bpp == 32) return CloneBitmap(bitmap);
    FIBITMAP* copy = NewBitmap(bitmap->width, bitmap->height, 32);
    for (unsigned row = 0; row < bitmap->height; ++row) {
        const uint8_t* from = ScanLine(bitmap, int(row));
        uint8_t* to = ScanLine(copy, int(row));
        for (unsigned x = 0; x < bitmap->width; ++x) {
            // Any depth other than 32 is read as 3-byte pixels, which are copied into the low
            // three bytes of each 4-byte pixel.
            std::memcpy(to + 4 * x, from + 3 * x, 3);
            to[4 * x + 3] = 255;
        }
    }
    return copy;
}

FIBITMAP* RescaleNearest(const FIBITMAP* bitmap, int width, int height) {
    if (!bitmap || width <= 0 || height <= 0) return nullptr;
    FIBITMAP* scaled = NewBitmap(unsigned(width), unsigned(height), bitmap->bpp);
    scaled->type = bitmap->type;
    const unsigned bytes = bitmap->bpp / 8;
    for (unsigned y = 0; y < unsigned(height); ++y) {
        // Rows counted from the top on both sides.
        const unsigned sourceTop = unsigned(uint64_t{y} * bitmap->height / unsigned(height));
        // Converts the top-counted index to the bottom-up scanline index: with height 4, top row 2
        // is scanline 1.
        const uint8_t* from = ScanLine(bitmap, int(bitmap->height - 1 - sourceTop));
        uint8_t* to = ScanLine(scaled, int(unsigned(height) - 1 - y));
        for (unsigned x = 0; x < unsigned(width); ++x) {
            // Integer division truncates: widening 4 pixels to 3, target x = 2 reads source pixel
            // 2 * 4 / 3 = 2.
            const unsigned sourceX = unsigned(uint64_t{x} * bitmap->width / unsigned(width));
            std::memcpy(to + bytes * x, from + bytes * sourceX, bytes);
        }
    }
    return scaled;
}

int DetectFileType(const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return kFormatUnknown;
    unsigned char head[8] = {};
    // A file shorter than a signature fails its length test, and an unopenable path returns
    // kFormatUnknown above.
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 8 && std::memcmp(head, kPng, 8) == 0) return kFormatPng;
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return kFormatJpeg;
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') return kFormatBmp;
    return kFormatUnknown;
}

namespace {

// A fresh factory is made on each call; if CoCreateInstance fails, for instance when COM is not
// initialised on this thread, the reference stays empty and callers test it.
tovin::ComReference<IWICImagingFactory> Factory() {
    tovin::ComReference<IWICImagingFactory> factory;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Receive()));
    return factory;
}

}  // namespace

FIBITMAP* DecodeFile(const std::wstring& path) {
    tovin::ComReference<IWICImagingFactory> factory = Factory();
    if (!factory) return nullptr;
    tovin::ComReference<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand,
                                                  decoder.Receive())))
        return nullptr;
    tovin::ComReference<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.Receive()))) return nullptr;
    UINT width = 0, height = 0;
    WICPixelFormatGUID format;
    if (FAILED(frame->GetSize(&width, &height)) || FAILED(frame->GetPixelFormat(&format)))
        return nullptr;

    tovin::ComReference<IWICBitmapSource> source;
    unsigned bpp = 24;
    // Only a frame already in 24bppBGR is used as is; any other format, such as grey or paletted,
    // goes through a converter to 32-bit BGRA.
    if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        frame->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source.Receive()));
    } else {
        bpp = 32;
        tovin::ComReference<IWICFormatConverter> converter;
        if (FAILED(factory->CreateFormatConverter(converter.Receive())) ||
            FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                         WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom)))
            return nullptr;
        converter->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source.Receive()));
    }
    if (!source) return nullptr;

    // The same padded pitch as NewBitmap, so each copied row fills a whole scanline including its
    // padding.
    const UINT stride = PitchFor(width, bpp);
    std::vector<uint8_t> topDown(size_t{stride} * height);
    if (FAILED(source->CopyPixels(nullptr, stride, UINT(topDown.size()), topDown.data())))
        return nullptr;
    FIBITMAP* bitmap = NewBitmap(width, height, bpp);
    for (UINT row = 0; row < height; ++row)
        std::memcpy(ScanLine(bitmap, int(height - 1 - row)), &topDown[size_t{row} * stride], stride);
    return bitmap;
}

bool SavePng(const FIBITMAP* bitmap, const std::wstring& path) {
    if (!bitmap || bitmap->type != 1 || (bitmap->bpp != 24 && bitmap->bpp != 32)) return false;
    tovin::ComReference<IWICImagingFactory> factory = Factory();
    if (!factory) return false;
    tovin::ComReference<IWICStream> stream;
    tovin::ComReference<IWICBitmapEncoder> encoder;
    tovin::ComReference<IWICBitmapFrameEncode> frame;
    if (FAILED(factory->CreateStream(stream.Receive())) ||
        FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Receive())) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.Receive(), nullptr)) ||
        FAILED(frame->Initialize(nullptr)) ||
        FAILED(frame->SetSize(bitmap->width, bitmap->height)))
        return false;
    const WICPixelFormatGUID wanted =
        bitmap->bpp == 32 ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
    WICPixelFormatGUID format = wanted;
    // SetPixelFormat may replace the request with the nearest format the encoder supports; then
    // the bytes would not match, so that case fails too.
    if (FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, wanted)) return false;

    std::vector<uint8_t> topDown(bitmap->bits.size());
    // Flips the bottom-up rows back into top-down order for WIC, copying whole padded rows.
    for (unsigned row = 0; row < bitmap->height; ++row)
        std::memcpy(&topDown[size_t{row} * bitmap->pitch],
                    ScanLine(bitmap, int(bitmap->height - 1 - row)), bitmap->pitch);
    // The frame is committed before the encoder, and the result is true only if writing and both
    // commits succeed.
    return SUCCEEDED(frame->WritePixels(bitmap->height, bitmap->pitch, UINT(topDown.size()),
                                        topDown.data())) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

namespace {

// Paths from the module are narrow, in the ANSI code page, as FreeImage takes them.
std::wstring WidenAnsi(const char* path) {
    // The first call only measures, and with -1 as the input length the count includes the
    // terminating null.
    const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), length);
    // Drops the terminating null that the second call wrote inside the string.
    wide.resize(size_t(length - 1));
    return wide;
}

}  // namespace

namespace {

// Paths are the Windows host's own record, beside the shared ledger.
struct PathRecord {
    std::mutex mutex;
    std::vector<std::string> fileTypePaths;
};

PathRecord& Paths() {
    static PathRecord* record = new PathRecord;  // outlives every module unloaded at exit
    return *record;
}

// The stand-in's function for each slot, by the slot's name; the counting layer
// (hostkit::Counted) wraps each.
namespace standin {

FIBITMAP* Clone(FIBITMAP* bitmap) { return CloneBitmap(bitmap); }
void Unload(FIBITMAP* bitmap) { hostkit::ReleaseBitmap(bitmap); }
FIBITMAP* Load(int format, const char* path, int) {
    // The trailing flags are ignored, and apart from kFormatUnknown the format argument is unused,
    // because WIC picks the decoder from the file itself.
    return format == kFormatUnknown ? nullptr : DecodeFile(WidenAnsi(path));
}
int GetFileType(const char* path, int) { return DetectFileType(WidenAnsi(path)); }
int GetImageType(FIBITMAP* bitmap) { return bitmap ? bitmap->type : 0; }
uint8_t* GetScanLine(FIBITMAP* bitmap, int row) {
    // Unlike ScanLine, rejects a null bitmap and rows outside [0, height) by returning null.
    if (!bitmap || row < 0 || unsigned(row) >= bitmap->height) return nullptr;
    return ScanLine(bitmap, row);
}
unsigned GetBPP(FIBITMAP* bitmap) { return bitmap ? bitmap->bpp : 0; }
unsigned GetWidth(FIBITMAP* bitmap) { return bitmap ? bitmap->width : 0; }
unsigned GetHeight(FIBITMAP* bitmap) { return bitmap ? bitmap->height : 0; }
FIBITMAP* ConvertTo32Bits(FIBITMAP* bitmap) { return ConvertTo32(bitmap); }
// The filter argument is ignored, so every rescale is nearest neighbour.
FIBITMAP* Rescale(FIBITMAP* bitmap, int width, int height, int) {
    return RescaleNearest(bitmap, width, height);
}

}  // namespace standin

// GetFileType notes each path it is given, before the counting layer sees the call.
int NotedGetFileType(const char* path, int size) {
    {
        // The path is recorded before the counted call runs, so it appears in FileTypePaths
        // whatever that call returns.
        std::lock_guard lock(Paths().mutex);
        Paths().fileTypePaths.emplace_back(path);
    }
    using CountedGetFileType = hostkit::Counted<Slot::GetFileType, true, &standin::GetFileType>;
    return CountedGetFileType::Call(path, size);
}

}  // namespace

namespace counting {

void* const* Table() {
    // Built once on first use. The explicit GetFileType entry must come after the macro, so that
    // it replaces whatever the macro put at that slot and NotedGetFileType is served there.
    static const hostkit::SlotTable table = [] {
        hostkit::SlotTable t{};
#define WINHOST_PUT_COUNTED(name, index, fallible) \
    hostkit::Put(t, Slot::name, &hostkit::Counted<Slot::name, fallible, &standin::name>::Call);
        HOSTKIT_FREEIMAGE_SLOTS(WINHOST_PUT_COUNTED)
#undef WINHOST_PUT_COUNTED
        hostkit::Put(t, Slot::GetFileType, &NotedGetFileType);
        return t;
    }();
    return table.data();
}

void Reset() {
    // Bitmaps handed back by ledger::Clear are freed here; after that the path record is emptied
    // under its lock.
    for (FIBITMAP* bitmap : hostkit::ledger::Clear()) hostkit::ReleaseBitmap(bitmap);
    std::lock_guard lock(Paths().mutex);
    Paths().fileTypePaths.clear();
}

std::vector<std::string> FileTypePaths() {
    std::lock_guard lock(Paths().mutex);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // recording.
    return Paths().fileTypePaths;
}

}  // namespace counting

FIBITMAP* LoadPicture(const std::wstring& path) {
    // Files with no recognised signature are never opened by WIC; BMP files pass this check and
    // are decoded by WIC like PNG and JPEG.
    if (DetectFileType(path) == kFormatUnknown) return nullptr;
    return counting::Adopt(DecodeFile(path));
}

}  // namespace winhost
