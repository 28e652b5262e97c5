// What a picture carries beside its pixels (EXIF, XMP, IPTC, colour profile,
// orientation), read from the file with Exiv2 whichever decoder reads the
// pixels; results/result_metadata.h writes it into results.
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
    // The pixels were converted to sRGB from the profile: the result's EXIF
    // colour tags then say sRGB, whatever the camera wrote.
    bool convertedToSrgb = false;
};

// Once, before any thread reads metadata: Exiv2's XMP parser is not
// thread-safe to set up, and Exiv2's warnings would otherwise go to stderr.
void InitialiseMetadata();

// The file's metadata as Exiv2 reads it (PNG's eXIf chunk included). A file
// Exiv2 cannot read gives empty metadata: its decoder is left to say what is
// wrong with it.
// file is the picture's open file, read from its start whatever its position.
PictureMetadata ReadFileMetadata(int file);
PictureMetadata ReadFileMetadata(const std::string& path);  // a file of the caller's own

// Metadata held in blocks of their own (HEIF items): EXIF as a TIFF-structured
// block, XMP as a packet. Faulty blocks are skipped.
void AddExifBlock(PictureMetadata& metadata, const uint8_t* data, size_t size);
void AddXmpPacket(PictureMetadata& metadata, const uint8_t* data, size_t size);

// The EXIF orientation (1-8) the metadata gives, 1 when none or out of range.
int OrientationOf(const PictureMetadata& metadata);

// Whether the EXIF says the pixels are Adobe RGB: InteropIndex "R03", which a
// camera set to Adobe RGB writes (with ColorSpace "uncalibrated") in place of
// embedding a profile.
bool ExifSaysAdobeRgb(const Exiv2::ExifData& exif);


}  // namespace tovincli
