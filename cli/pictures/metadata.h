// What a picture carries beside its pixels (EXIF, XMP, IPTC, colour profile,
// orientation), read from the file with Exiv2 whichever decoder reads the
// pixels, and written into results.
#pragma once

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "resolution.h"

namespace tovincli {

struct PictureMetadata {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<uint8_t> iccProfile;  // embedded colour profile; empty: sRGB
    int orientation = 1;              // EXIF orientation of the stored pixels, 1-8
};

// Once, before any thread reads metadata: Exiv2's XMP parser is not
// thread-safe to set up, and Exiv2's warnings would otherwise go to stderr.
void InitialiseMetadata();

// The file's metadata as Exiv2 reads it (PNG's eXIf chunk included). A file
// Exiv2 cannot read gives empty metadata: its decoder is left to say what is
// wrong with it.
PictureMetadata ReadFileMetadata(const std::string& path);

// Metadata held in blocks of their own (HEIF items): EXIF as a TIFF-structured
// block, XMP as a packet. Faulty blocks are skipped.
void AddExifBlock(PictureMetadata& metadata, const uint8_t* data, size_t size);
void AddXmpPacket(PictureMetadata& metadata, const uint8_t* data, size_t size);

// The EXIF orientation (1-8) the metadata gives, 1 when none or out of range.
int OrientationOf(const PictureMetadata& metadata);

// What a result says of itself in its EXIF and XMP: upright (orientation 1),
// of its own size and, where stated, resolution.
struct ResultFacts {
    unsigned width = 0, height = 0;
    Resolution resolution;
};

// Writes the EXIF, XMP and IPTC into an encoded JPEG, PNG, TIFF or WebP file,
// with the result's facts; the picture's own structure (strips, thumbnails,
// colour profile) is not copied. False with a reason when Exiv2 cannot write
// them.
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
