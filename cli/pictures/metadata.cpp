#include "metadata.h"

#include <cstring>
#include <fstream>
#include <mutex>

namespace tovincli {

namespace {

void Quiet(int, const char*) {}

uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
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
        auto image = Exiv2::ImageFactory::open(path);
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

bool ExifSaysAdobeRgb(const Exiv2::ExifData& exif) {
    const auto index = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex"));
    if (index == exif.end()) return false;
    std::string value = index->toString();
    while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
    return value == "R03";
}

}  // namespace tovincli
