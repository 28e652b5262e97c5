// The picture's metadata written into its result: EXIF, XMP and IPTC into
// the encoded file, said of the result itself (upright, its own size and
// resolution, sRGB where its pixels were converted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metadata.h"
#include "resolution.h"

namespace tovincli {

// What a result says of itself in its EXIF and XMP: upright (orientation 1),
// of its own size and, where stated, resolution.
struct ResultFacts {
    unsigned width = 0, height = 0;
    Resolution resolution;
};

// Writes the EXIF, XMP and IPTC into an encoded JPEG, PNG, TIFF or WebP file,
// with the result's facts, and said to be sRGB (ColorSpace 1, InteropIndex
// R98) when its pixels were converted; the picture's own structure (strips,
// thumbnails, colour profile) is not copied. False with a reason when Exiv2
// cannot write them.
bool EmbedMetadata(std::vector<uint8_t>& encoded, const PictureMetadata& metadata,
                   const ResultFacts& facts, std::string& reason);

// The same EXIF as a block of its own (TIFF-structured, as HEIF stores it) and
// the XMP as a packet, for formats that keep them in items of their own
// (HEIF); each empty when there is none. False with a reason when Exiv2
// cannot encode them.
bool EncodeMetadataBlocks(const PictureMetadata& metadata, const ResultFacts& facts,
                          std::vector<uint8_t>& exifBlock, std::string& xmpPacket,
                          std::string& reason);

// Adds PNG's sRGB chunk (perceptual) after the header of an encoded PNG.
void MarkPngAsSrgb(std::vector<uint8_t>& png);

// Inserts a chunk right after IHDR; for writers of PNG chunks FreeImage lacks.
void InsertPngChunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data);

}  // namespace tovincli
