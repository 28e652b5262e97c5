// Arbitrary bytes as a picture file (PNG or TIFF) for tovin's own row decoders, which read a
// picture a row at a time and shrink it on the way (in whole boxes, or by the
// area filter to a size between them). The file is read whole first (a box of 1); where
// that succeeds it is read again as shrink-on-load would read it for a base
// size taken from the input's first bytes. The shrunk picture must have the
// size asked for; in boxes each of its samples must lie within the range of
// that channel in the whole picture, and by the area filter a flat channel
// must stay flat: a mean cannot leave it, a sum that overflowed or a weight
// counted twice would.
#include <fcntl.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "descriptor.h"
#include "png_shrink.h"
#include "tiff_shrink.h"
#include "reduction.h"
#include "row_shrinker.h"

namespace {

using tovincli::DecodedPixels;
using tovincli::RowDecodeOutcome;
using tovincli::RowShrink;

// The input lives in a memory file, named by its /proc path, as the decoders
// open files by name.
struct MemoryFile {
    int descriptor = memfd_create("picture", 0);
    std::string path = "/proc/self/fd/" + std::to_string(descriptor);
};

void WriteInput(const MemoryFile& file, const uint8_t* data, size_t size) {
    FUZZ_CHECK(ftruncate(file.descriptor, 0) == 0, "cannot empty the memory file");
    for (size_t written = 0; written < size;) {
        const ssize_t n = pwrite(file.descriptor, data + written, size - written, written);
        FUZZ_CHECK(n > 0, "cannot write the memory file");
        written += static_cast<size_t>(n);
    }
}

// Samples of 16 bits (RGB16, RGBA16) or of 8.
unsigned SampleBytes(FIBITMAP* bitmap) { return FreeImage_GetImageType(bitmap) == FIT_BITMAP ? 1 : 2; }
unsigned Channels(FIBITMAP* bitmap) { return FreeImage_GetBPP(bitmap) / 8 / SampleBytes(bitmap); }

// The lowest and highest sample of each channel.
std::array<std::array<unsigned, 2>, 4> Ranges(FIBITMAP* bitmap) {
    std::array<std::array<unsigned, 2>, 4> ranges;
    ranges.fill({65535, 0});
    const unsigned channels = Channels(bitmap), bytes = SampleBytes(bitmap);
    for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, y);
        for (unsigned x = 0; x < FreeImage_GetWidth(bitmap); ++x)
            for (unsigned c = 0; c < channels; ++c) {
                const size_t at = size_t{x} * channels + c;
                unsigned sample = line[at];
                if (bytes == 2) sample = reinterpret_cast<const uint16_t*>(line)[at];
                auto& range = ranges[c];
                range[0] = std::min(range[0], sample);
                range[1] = std::max(range[1], sample);
            }
    }
    return ranges;
}

void Check(tovincli::RowDecoder decode, const std::string& path, const tovincli::ShrinkTarget& target) {
    const tovincli::Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const tovincli::PictureSource source{file.get(), path};
    std::string reason;
    DecodedPixels whole;
    if (decode(source, tovincli::Reduction{}, whole, reason) != RowDecodeOutcome::Decoded) return;
    FIBITMAP* picture = whole.pixels.get();
    FUZZ_CHECK(picture && FreeImage_GetWidth(picture) > 0 && FreeImage_GetHeight(picture) > 0,
               "a decoded picture without pixels");
    const tovin::Size size{FreeImage_GetWidth(picture), FreeImage_GetHeight(picture)};
    const tovincli::Reduction reduction =
        tovincli::ChooseReduction(target, size, tovincli::ReductionSteps::Boxes);
    const RowShrink shrink = tovincli::RowShrinkFor(reduction, false);
    if (shrink.box == 1 && !reduction.byArea) return;
    DecodedPixels shrunk;
    FUZZ_CHECK(decode(source, reduction, shrunk, reason) == RowDecodeOutcome::Decoded,
               "read whole but not shrunk");
    FIBITMAP* result = shrunk.pixels.get();
    const tovin::Size expected = tovincli::ShrunkSize(size, shrink);
    FUZZ_CHECK(FreeImage_GetWidth(result) == expected.width && FreeImage_GetHeight(result) == expected.height,
               "shrunk to another size than asked");
    FUZZ_CHECK(Channels(result) == Channels(picture) && SampleBytes(result) == SampleBytes(picture),
               "shrunk to another depth");
    // A box mean stays within its channel's range. The area filter's negative
    // lobes may overshoot at an edge, but its weights add up to one exactly:
    // a flat channel stays exactly flat.
    const auto wholeRanges = Ranges(picture), shrunkRanges = Ranges(result);
    for (unsigned c = 0; c < Channels(picture); ++c) {
        if (!reduction.byArea || wholeRanges[c][0] == wholeRanges[c][1])
            FUZZ_CHECK(shrunkRanges[c][0] >= wholeRanges[c][0] && shrunkRanges[c][1] <= wholeRanges[c][1],
                       "a shrunk sample outside its channel's range in the whole picture");
    }
}

// The first picture's size as a TIFF states it; 0 x 0 where libtiff reads none.
tovin::Size TiffStatedSize(const std::string& path) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "rm");
    if (!tiff) return {0, 0};
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tiff);
    return {width, height};
}

// The picture's size as a PNG header states it; 0 x 0 for anything else.
tovin::Size PngHeaderSize(const uint8_t* file, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 24 || !std::equal(kSignature, kSignature + 8, file)) return {0, 0};
    const auto read32 = [&](size_t at) {
        return uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
    };
    return {read32(16), read32(20)};
}

// Pictures stated larger than this are skipped: the whole decode would hold
// them (tovin refuses a PNG too small for its rows before decoding, and its
// pixel limit bounds the rest).
constexpr uint64_t kLargestPixels = uint64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemoryFile file;
    if (size < 2) return 0;
    const tovin::Size stated = PngHeaderSize(data + 2, size - 2);
    if (uint64_t{stated.width} * stated.height > kLargestPixels) return 0;
    // A base of 1 to 64 pixels a side, filled or fitted.
    const tovincli::ShrinkTarget target{data[1] & 1 ? tovin::FitMode::Fit : tovin::FitMode::Fill,
                                        {1u + (data[0] & 63), 1u + (data[1] >> 2)}};
    WriteInput(file, data + 2, size - 2);
    Check(&tovincli::DecodePng, file.path, target);
    const tovin::Size tiff = TiffStatedSize(file.path);
    if (uint64_t{tiff.width} * tiff.height <= kLargestPixels)
        Check(&tovincli::DecodeTiff, file.path, target);
    return 0;
}
