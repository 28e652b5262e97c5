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
};

// Walks the chunks of the PNG at path (8 bytes read per chunk, the data
// skipped). False when it is no PNG or its header cannot be read.
bool ReadPngDataSize(const std::string& path, PngDataSize& size);

// Why the PNG cannot hold its pixels, as a refusal ("the file is truncated or
// corrupt: ..."); empty when its compressed data could fill its rows.
std::string PngDataShortfall(const std::string& path);

}  // namespace tovincli
