/*
 * Reads a picture's EXIF, XMP, IPTC and colour profile with Exiv2 over the caller's open
 * descriptor, and for PNG files where Exiv2 finds no EXIF it walks the chunks itself for an eXIf
 * chunk. The path overload only opens and closes a descriptor around the descriptor overload.
 * ReadFileMetadata and AddExifBlock both end by recomputing the orientation, so it matches
 * whatever EXIF was kept. InitialiseMetadata has to run before any thread reads metadata.
 */
#include "metadata.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "descriptor.h"
#include "exiv2_file_io.h"
#include "picture_stream.h"

namespace tovincli {

namespace {

// Swallows every Exiv2 log message once InitialiseMetadata installs it.
void Quiet(int, const char*) {}

uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The data of PNG's eXIf chunk, which Exiv2 0.27 does not read; empty when none.
std::vector<uint8_t> ReadPngExifChunk(int file) {
    // The stream reads from the file's start, whatever position the caller left.
    const Stream in = StreamOf(file);
    uint8_t header[8];
    if (!in || std::fread(header, 1, 8, in.get()) != 8 || std::memcmp(header, kPngSignature, 8) != 0)
        return {};
    // Each chunk header is a big-endian length and then a four-byte type. The walk stops at IDAT
    // or IEND, so only an eXIf before the pixel data is found. It also stops at a length above
    // 2^30, before anything is allocated for it.
    while (std::fread(header, 1, 8, in.get()) == 8) {
        const uint32_t length = ReadBigEndian32(header);
        if (std::memcmp(header + 4, "IDAT", 4) == 0 || std::memcmp(header + 4, "IEND", 4) == 0 ||
            length > (1u << 30))
            break;
        if (std::memcmp(header + 4, "eXIf", 4) == 0) {
            std::vector<uint8_t> data(length);
            if (std::fread(data.data(), 1, length, in.get()) != length) return {};
            return data;
        }
        // Skips the chunk's data plus its four-byte CRC: a length of 13 moves 17 bytes on.
        if (std::fseek(in.get(), static_cast<long>(length) + 4, SEEK_CUR) != 0) break;
    }
    return {};
}

}  // namespace

void InitialiseMetadata() {
    // Concurrent first calls run the setup once; later calls do nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setHandler(&Quiet);
    });
}

PictureMetadata ReadFileMetadata(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or similar file.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return {};
    PictureMetadata metadata = ReadFileMetadata(file);
    close(file);
    return metadata;
}

PictureMetadata ReadFileMetadata(int file) {
    PictureMetadata metadata;
    try {
        // Exiv2's own file reader over the open file itself, its map of the
        // file a copy (exiv2_file_io.h).
        // Exiv2 0.27 takes a reader of one's own only as its deprecated AutoPtr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        auto image = Exiv2::ImageFactory::open(
            Exiv2::BasicIo::AutoPtr(new CopiedMapFileIo(file, PathOfDescriptor(file))));
#pragma GCC diagnostic pop
        // Returning here skips the recomputation below, so the orientation stays at its default of
        // 1.
        if (!image.get()) return metadata;
        image->readMetadata();
        metadata.exif = image->exifData();
        metadata.xmp = image->xmpData();
        metadata.iptc = image->iptcData();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            metadata.iccProfile.assign(icc->pData_, icc->pData_ + icc->size_);
        }
        // An empty result is ignored, because AddExifBlock skips blocks under 8 bytes.
        if (image->imageType() == Exiv2::ImageType::png && metadata.exif.empty()) {
            const std::vector<uint8_t> exif = ReadPngExifChunk(file);
            AddExifBlock(metadata, exif.data(), exif.size());
        }
    } catch (const std::exception&) {
        // unreadable metadata: the pixels may still be fine
    }
    // This also runs after a caught exception, so the orientation follows whatever EXIF survived.
    metadata.orientation = OrientationOf(metadata);
    return metadata;
}

void AddExifBlock(PictureMetadata& metadata, const uint8_t* data, size_t size) {
    // Fewer than 8 bytes cannot hold a TIFF header.
    if (!data || size < 8) return;
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, data, static_cast<uint32_t>(size));
        // A block that decodes to nothing leaves the EXIF already held in place.
        if (!exif.empty()) metadata.exif = exif;
    } catch (const std::exception&) {
    }
    metadata.orientation = OrientationOf(metadata);
}

void AddXmpPacket(PictureMetadata& metadata, const uint8_t* data, size_t size) {
    if (!data || size == 0) return;
    try {
        Exiv2::XmpData xmp;
        // Only a result of 0 replaces the XMP; any other result keeps the earlier packet.
        if (Exiv2::XmpParser::decode(xmp, std::string(reinterpret_cast<const char*>(data), size)) ==
            0)
            metadata.xmp = xmp;
    } catch (const std::exception&) {
    }
}

int OrientationOf(const PictureMetadata& metadata) {
    const auto found = metadata.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (found == metadata.exif.end() || found->count() == 0) return 1;
    // A value of 0 or 9 falls back to 1, the same as no tag at all.
    const long value = found->toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

bool ExifSaysAdobeRgb(const Exiv2::ExifData& exif) {
    const auto index = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex"));
    if (index == exif.end()) return false;
    // Trailing NULs and spaces are stripped, so "R03" padded with a NUL still matches.
    std::string value = index->toString();
    while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
    return value == "R03";
}

}  // namespace tovincli
