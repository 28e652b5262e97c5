// A PNG too small to hold what its header claims, found before decoding: a
// 69-byte file claiming 16384 x 16383 pixels cost 8 s and 1.1 GB before libpng
// said "Not enough image data".
#pragma once

#include <cstdint>
#include <string>

namespace tovincli {

// Deflate expands its input at most about 1032 to 1 (a 258-byte match for
// every two bits), so compressed data can unpack to no more than this many
// times its size.
inline constexpr uint64_t kDeflateMostExpansion = 1032;

// What a PNG's chunks say about its size, read from the chunk headers alone.
struct PngDataSize {
    uint64_t rowBytes = 0;         // the filtered rows the header claims, filter bytes included
    uint64_t compressedBytes = 0;  // all IDAT chunks' data together
    // The first chunk other than IDAT whose data runs past the end of the file:
    // libpng takes memory for a chunk's whole claimed length before it reads
    // the chunk (an 80-byte file claiming a 1.9 GB text chunk cost 1.9 GB and
    // 5 s), where it reads IDAT a little at a time. Empty type: none.
    std::string pastEndType;
    uint32_t pastEndLength = 0;
    bool pastEndBeforeImageData = false;  // no IDAT before it: no row can be read
};

// Walks the chunks of the PNG at path (8 bytes read per chunk, the data
// skipped). False when it is no PNG or its header cannot be read.
bool ReadPngDataSize(int file, PngDataSize& size);  // file: open, read by position

// Why the PNG cannot hold its pixels, as a refusal ("the file is truncated or
// corrupt: ..."); empty when its compressed data could fill its rows.
std::string PngDataShortfall(int file);

// A refusal when a chunk before the image data runs past the end of the file:
// no row can follow it, and reading even the header through libpng would
// take memory for the chunk's claimed length. Empty otherwise.
std::string PngChunkPastEndRefusal(int file);

// Whether a chunk after the image data runs past the end of the file: the
// rows may all be there, but FreeImage's reader would take memory for the
// chunk's claimed length after them, where the salvage (png_salvage.h) stops
// at the chunk.
bool PngChunkRunsPastEnd(int file);

// The most memory libpng may take for one chunk of this file, for
// png_set_chunk_malloc_max: no chunk's data is longer than the file, and no
// compressed chunk (a profile, a text) unpacks to more than deflate's
// expansion of it. libpng 1.6.39 does not hold a text chunk to this limit;
// LimitPngReading (png_read_limits.h) skips those chunks instead.
uint64_t PngChunkMemoryBound(int file);

}  // namespace tovincli
