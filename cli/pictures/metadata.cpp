#include "metadata.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

namespace tovincli {

namespace {

void Quiet(int, const char*) {}

uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

void AppendBigEndian32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The data of PNG's eXIf chunk, which Exiv2 0.27 does not read; empty when none.
std::vector<uint8_t> ReadPngExifChunk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t header[8];
    if (!in.read(reinterpret_cast<char*>(header), 8) || std::memcmp(header, kPngSignature, 8) != 0)
        return {};
    while (in.read(reinterpret_cast<char*>(header), 8)) {
        const uint32_t length = ReadBigEndian32(header);
        if (std::memcmp(header + 4, "IDAT", 4) == 0 || std::memcmp(header + 4, "IEND", 4) == 0 ||
            length > (1u << 30))
            break;
        if (std::memcmp(header + 4, "eXIf", 4) == 0) {
            std::vector<uint8_t> data(length);
            if (!in.read(reinterpret_cast<char*>(data.data()), length)) return {};
            return data;
        }
        in.seekg(length + 4, std::ios::cur);
    }
    return {};
}

// Tags that describe the stored picture rather than the photo: the result has
// its own, and a copied colour profile would contradict its sRGB pixels.
bool DescribesStoredPicture(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    if (group.rfind("Thumbnail", 0) == 0 || group.rfind("SubImage", 0) == 0 ||
        group == "MpfInfo" ||  // the other pictures of a multi-picture JPEG
        (group.rfind("Image", 0) == 0 && group != "Image"))
        return true;
    if (group != "Image") return false;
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

Exiv2::ExifData ExifForResult(const Exiv2::ExifData& source, const ResultFacts& facts) {
    Exiv2::ExifData exif;
    for (const Exiv2::Exifdatum& datum : source)
        if (!DescribesStoredPicture(datum)) exif.add(datum);
    if (exif.empty()) return exif;
    exif["Exif.Image.Orientation"] = uint16_t{1};
    exif["Exif.Photo.PixelXDimension"] = uint32_t{facts.width};
    exif["Exif.Photo.PixelYDimension"] = uint32_t{facts.height};
    // The picture's resolution would contradict the one the result's format states.
    SetExifResolution(exif, facts.resolution);
    return exif;
}

Exiv2::XmpData XmpForResult(const Exiv2::XmpData& source, const ResultFacts& facts) {
    const std::string width = std::to_string(facts.width), height = std::to_string(facts.height);
    Exiv2::XmpData xmp = source;
    const auto set = [&xmp](const char* key, const std::string& value) {
        if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end()) xmp[key] = value;
    };
    set("Xmp.tiff.Orientation", "1");
    set("Xmp.exif.PixelXDimension", width);
    set("Xmp.exif.PixelYDimension", height);
    set("Xmp.tiff.ImageWidth", width);
    set("Xmp.tiff.ImageLength", height);
    if (facts.resolution.Stated()) {  // as the EXIF says it, whole dots per inch
        Exiv2::ExifData stated;
        SetExifResolution(stated, facts.resolution);
        set("Xmp.tiff.XResolution", stated["Exif.Image.XResolution"].toString());
        set("Xmp.tiff.YResolution", stated["Exif.Image.YResolution"].toString());
        set("Xmp.tiff.ResolutionUnit", "2");
    }
    return xmp;
}

}  // namespace

void InitialiseMetadata() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setHandler(&Quiet);
    });
}

PictureMetadata ReadFileMetadata(const std::string& path) {
    PictureMetadata metadata;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return metadata;
        image->readMetadata();
        metadata.exif = image->exifData();
        metadata.xmp = image->xmpData();
        metadata.iptc = image->iptcData();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            metadata.iccProfile.assign(icc->pData_, icc->pData_ + icc->size_);
        }
        if (image->imageType() == Exiv2::ImageType::png && metadata.exif.empty()) {
            const std::vector<uint8_t> exif = ReadPngExifChunk(path);
            AddExifBlock(metadata, exif.data(), exif.size());
        }
    } catch (const std::exception&) {
        // unreadable metadata: the pixels may still be fine
    }
    metadata.orientation = OrientationOf(metadata);
    return metadata;
}

void AddExifBlock(PictureMetadata& metadata, const uint8_t* data, size_t size) {
    if (!data || size < 8) return;
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, data, static_cast<uint32_t>(size));
        if (!exif.empty()) metadata.exif = exif;
    } catch (const std::exception&) {
    }
    metadata.orientation = OrientationOf(metadata);
}

void AddXmpPacket(PictureMetadata& metadata, const uint8_t* data, size_t size) {
    if (!data || size == 0) return;
    try {
        Exiv2::XmpData xmp;
        if (Exiv2::XmpParser::decode(xmp, std::string(reinterpret_cast<const char*>(data), size)) ==
            0)
            metadata.xmp = xmp;
    } catch (const std::exception&) {
    }
}

int OrientationOf(const PictureMetadata& metadata) {
    const auto found = metadata.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (found == metadata.exif.end() || found->count() == 0) return 1;
    const long value = found->toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

bool EmbedMetadata(std::vector<uint8_t>& encoded, const PictureMetadata& metadata,
                   const ResultFacts& facts, std::string& reason) {
    if (metadata.exif.empty() && metadata.xmp.empty() && metadata.iptc.empty()) return true;
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        // PNG's EXIF goes into its eXIf chunk, which viewers read; Exiv2 0.27
        // would write a text chunk of its own kind.
        const bool png = image->imageType() == Exiv2::ImageType::png;
        const Exiv2::ExifData exif = ExifForResult(metadata.exif, facts);
        image->readMetadata();  // keeps what the encoder wrote (the colour profile)
        image->setExifData(png ? Exiv2::ExifData() : exif);
        image->setXmpData(XmpForResult(metadata.xmp, facts));
        image->setIptcData(metadata.iptc);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.open();
        const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        io.close();
        encoded.assign(written.pData_, written.pData_ + written.size_);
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
    exifBlock.clear();
    xmpPacket.clear();
    try {
        if (const Exiv2::ExifData exif = ExifForResult(metadata.exif, facts); !exif.empty()) {
            Exiv2::Blob block;
            Exiv2::ExifParser::encode(block, Exiv2::littleEndian, exif);
            exifBlock.assign(block.begin(), block.end());
        }
        if (!metadata.xmp.empty() &&
            Exiv2::XmpParser::encode(xmpPacket, XmpForResult(metadata.xmp, facts)) != 0) {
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
    constexpr size_t kAfterHeader = 8 + 8 + 13 + 4;  // signature, IHDR
    if (png.size() < kAfterHeader || std::memcmp(png.data(), kPngSignature, 8) != 0) return;
    std::vector<uint8_t> chunk;
    AppendBigEndian32(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    AppendBigEndian32(chunk, static_cast<uint32_t>(
                                 crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
    png.insert(png.begin() + kAfterHeader, chunk.begin(), chunk.end());
}

void MarkPngAsSrgb(std::vector<uint8_t>& png) { InsertPngChunk(png, "sRGB", {0}); }

}  // namespace tovincli
