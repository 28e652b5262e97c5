/*
 * Rewrites a picture's EXIF and XMP so that they describe the result rather than the source, then
 * puts them into an encoded file. ExifForResult and XmpForResult build the rewritten sets.
 * EmbedMetadata hands those sets to Exiv2 for a file that is already encoded, except for PNG:
 * there the EXIF is encoded here and spliced in as an eXIf chunk by InsertPngChunk, after Exiv2
 * has written the rest. EncodeMetadataBlocks returns the same sets as separate byte blocks
 * instead. No state is kept between calls.
 */
#include "result_metadata.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tovincli {

namespace {

// Most significant byte first, as PNG stores chunk lengths and CRCs: 13 gives 00 00 00 0D.
void AppendBigEndian32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Tags that describe the stored picture rather than the photo: the result has
// its own, and a copied colour profile would contradict its sRGB pixels.
bool DescribesStoredPicture(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    // A group starting with "Image" other than "Image" itself, such as "Image2", is dropped whole;
    // groups such as "Photo" are not matched here and are kept.
    if (group.rfind("Thumbnail", 0) == 0 || group.rfind("SubImage", 0) == 0 ||
        group == "MpfInfo" ||  // the other pictures of a multi-picture JPEG
        (group.rfind("Image", 0) == 0 && group != "Image"))
        return true;
    if (group != "Image") return false;
    // Within the main "Image" group only these tags, which lay out stored pixels, strips, tiles or
    // embedded blocks, are dropped; any other tag of that group is kept.
    static const char* const kStructure[] = {
        "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample",
        "Compression", "PhotometricInterpretation", "FillOrder", "StripOffsets",
        "SamplesPerPixel", "RowsPerStrip", "StripByteCounts", "PlanarConfiguration",
        "Predictor", "TileWidth", "TileLength", "TileOffsets", "TileByteCounts", "SubIFDs",
        "ExtraSamples", "SampleFormat", "JPEGTables", "JPEGInterchangeFormat",
        "JPEGInterchangeFormatLength", "YCbCrCoefficients", "YCbCrSubSampling",
        "YCbCrPositioning", "ReferenceBlackWhite", "ColorMap", "TransferFunction",
        "InterColorProfile", "XMLPacket", "IPTCNAA", "ImageResources"};
    const std::string name = datum.tagName();
    return std::any_of(std::begin(kStructure), std::end(kStructure),
                       [&](const char* tag) { return name == tag; });
}

// Copies every tag that does not describe the stored picture, then overwrites those that would
// contradict the result. When nothing is left it returns the empty set without adding any tag, so
// a picture with no EXIF, or only structure tags, gets none at all.
Exiv2::ExifData ExifForResult(const PictureMetadata& metadata, const ResultFacts& facts) {
    Exiv2::ExifData exif;
    for (const Exiv2::Exifdatum& datum : metadata.exif)
        if (!DescribesStoredPicture(datum)) exif.add(datum);
    if (exif.empty()) return exif;
    // The result states itself upright, whatever orientation the copied tag gave.
    exif["Exif.Image.Orientation"] = uint16_t{1};
    exif["Exif.Photo.PixelXDimension"] = uint32_t{facts.width};
    exif["Exif.Photo.PixelYDimension"] = uint32_t{facts.height};
    // The picture's resolution would contradict the one the result's format states.
    SetExifResolution(exif, facts.resolution);
    // A camera's Adobe RGB photo says so (ColorSpace "uncalibrated", InteropIndex
    // R03); software that reads those tags would take the sRGB result for Adobe RGB.
    if (metadata.convertedToSrgb) {
        exif["Exif.Photo.ColorSpace"] = uint16_t{1};
        // Rewritten only where present, so an InteroperabilityIndex is never added to EXIF that
        // lacked one.
        if (exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex")) != exif.end())
            exif["Exif.Iop.InteroperabilityIndex"] = std::string("R98");
    }
    return exif;
}

// Unlike the EXIF, XMP keys are only replaced, never added: the set lambda writes a key only when
// the copied packet already holds it.
Exiv2::XmpData XmpForResult(const PictureMetadata& metadata, const ResultFacts& facts) {
    const std::string width = std::to_string(facts.width), height = std::to_string(facts.height);
    Exiv2::XmpData xmp = metadata.xmp;
    const auto set = [&xmp](const char* key, const std::string& value) {
        if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end()) xmp[key] = value;
    };
    set("Xmp.tiff.Orientation", "1");
    set("Xmp.exif.PixelXDimension", width);
    set("Xmp.exif.PixelYDimension", height);
    set("Xmp.tiff.ImageWidth", width);
    set("Xmp.tiff.ImageLength", height);
    // The resolution is formatted by writing it into a scratch EXIF set and reading the rational
    // back as text, so XMP and EXIF state the same values; ResolutionUnit 2 is inches.
    if (facts.resolution.Stated()) {  // as the EXIF says it, whole dots per inch
        Exiv2::ExifData stated;
        SetExifResolution(stated, facts.resolution);
        set("Xmp.tiff.XResolution", stated["Exif.Image.XResolution"].toString());
        set("Xmp.tiff.YResolution", stated["Exif.Image.YResolution"].toString());
        set("Xmp.tiff.ResolutionUnit", "2");
    }
    if (metadata.convertedToSrgb) set("Xmp.exif.ColorSpace", "1");
    return xmp;
}

}  // namespace

bool EmbedMetadata(std::vector<uint8_t>& encoded, const PictureMetadata& metadata,
                   const ResultFacts& facts, std::string& reason) {
    // With no metadata of any kind, the encoded bytes are left exactly as the encoder made them.
    if (metadata.exif.empty() && metadata.xmp.empty() && metadata.iptc.empty()) return true;
    try {
        // Exiv2 works on a copy of the bytes in memory and detects the format from them; a buffer
        // it cannot open throws and ends up in the catch below.
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        // PNG's EXIF goes into its eXIf chunk, which viewers read; Exiv2 0.27
        // would write a text chunk of its own kind.
        const bool png = image->imageType() == Exiv2::ImageType::png;
        // Built once, so the same filtered set serves both Exiv2 and the eXIf chunk.
        const Exiv2::ExifData exif = ExifForResult(metadata, facts);
        image->readMetadata();  // keeps what the encoder wrote (the colour profile)
        // For PNG, Exiv2 is given no EXIF and so writes none of its own; the EXIF goes in as an
        // eXIf chunk afterwards.
        image->setExifData(png ? Exiv2::ExifData() : exif);
        image->setXmpData(XmpForResult(metadata, facts));
        image->setIptcData(metadata.iptc);
        image->writeMetadata();
        // Exiv2 wrote into its own memory io; reading all of it replaces the caller's bytes with
        // the file that carries the metadata.
        Exiv2::BasicIo& io = image->io();
        io.open();
        const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        io.close();
        encoded.assign(written.pData_, written.pData_ + written.size_);
        // Inserted into the bytes Exiv2 returned, after its write; skipped when filtering left no
        // EXIF.
        if (png && !exif.empty()) {
            Exiv2::Blob block;
            Exiv2::ExifParser::encode(block, Exiv2::bigEndian, exif);
            InsertPngChunk(encoded, "eXIf", block);
        }
        return true;
    } catch (const std::exception& error) {
        reason = std::string("its metadata cannot be written (--strip leaves it out): ") +
                 error.what();
        return false;
    }
}

bool EncodeMetadataBlocks(const PictureMetadata& metadata, const ResultFacts& facts,
                          std::vector<uint8_t>& exifBlock, std::string& xmpPacket,
                          std::string& reason) {
    // Both outputs are cleared first, so that an empty block or packet means there is none, on
    // failure as well.
    exifBlock.clear();
    xmpPacket.clear();
    try {
        if (const Exiv2::ExifData exif = ExifForResult(metadata, facts); !exif.empty()) {
            Exiv2::Blob block;
            // Little-endian here, where the PNG eXIf chunk is big-endian; both are valid TIFF byte
            // orders.
            Exiv2::ExifParser::encode(block, Exiv2::littleEndian, exif);
            exifBlock.assign(block.begin(), block.end());
        }
        // The XMP is encoded only when the picture had some, so the packet stays empty otherwise;
        // a nonzero return from the encoder is a failure.
        if (!metadata.xmp.empty() &&
            Exiv2::XmpParser::encode(xmpPacket, XmpForResult(metadata, facts)) != 0) {
            reason = "its XMP cannot be written (--strip leaves it out)";
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        reason = std::string("its metadata cannot be written (--strip leaves it out): ") +
                 error.what();
        return false;
    }
}

void InsertPngChunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data) {
    // The 8-byte signature, then IHDR as 4-byte length, 4-byte type, 13 data bytes and a 4-byte
    // CRC: 33 bytes, the offset just past IHDR.
    constexpr size_t kAfterHeader = 8 + 8 + 13 + 4;  // signature, IHDR
    // A buffer that is too short or lacks the PNG signature is left unchanged, and the caller is
    // not told.
    if (png.size() < kAfterHeader || std::memcmp(png.data(), kPngSignature, 8) != 0) return;
    std::vector<uint8_t> chunk;
    AppendBigEndian32(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, hence the first 4 bytes are skipped; the
    // crc32 running value starts from 0.
    AppendBigEndian32(chunk, static_cast<uint32_t>(
                                 crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
    png.insert(png.begin() + kAfterHeader, chunk.begin(), chunk.end());
}

// The single data byte is the rendering intent, 0 here.
void MarkPngAsSrgb(std::vector<uint8_t>& png) { InsertPngChunk(png, "sRGB", {0}); }

}  // namespace tovincli
