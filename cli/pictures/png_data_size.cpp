/*
 * Walks a PNG's chunk headers with pread, leaving the file position untouched, to compare what the
 * header promises with what the file holds. It measures the bytes of rows IHDR implies, the IDAT
 * bytes present, and the first non-IDAT chunk whose length runs past the file's end. Each public
 * check runs ReadPngDataSize afresh and turns those figures into a refusal text, a yes or no, or a
 * memory bound.
 */
#include "png_data_size.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tovincli {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

bool ReadAt(int fd, uint8_t* into, size_t count, off_t at) {
    return pread(fd, into, count, at) == static_cast<ssize_t>(count);
}

// Samples per pixel for each PNG colour type; 0 for an unknown one.
unsigned Channels(uint8_t colourType) {
    switch (colourType) {
        case 0: return 1;  // grey
        case 2: return 3;  // RGB
        case 3: return 1;  // palette
        case 4: return 2;  // grey and alpha
        case 6: return 4;  // RGBA
        default: return 0;
    }
}

// A chunk type as it can be shown: its four bytes where they are letters, else
// each as \xNN.
std::string Printable(const std::string& type) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const unsigned char c : type) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        }
    }
    return shown;
}

}  // namespace

bool ReadPngDataSize(int fd, PngDataSize& size) {
    struct stat file;
    // Signature, then IHDR's length, type and 13 bytes.
    uint8_t head[8 + 8 + 13];
    // In head, the signature sits at 0, IHDR's length at 8, its type at 12, width at 16, height at
    // 20, bit depth at 24 and colour type at 25.
    bool read = fstat(fd, &file) == 0 && ReadAt(fd, head, sizeof head, 0) &&
                std::memcmp(head, kSignature, 8) == 0 &&
                std::memcmp(head + 12, "IHDR", 4) == 0 && BigEndian32(head + 8) == 13;
    if (read) {
        const uint64_t width = BigEndian32(head + 16), height = BigEndian32(head + 20);
        const unsigned bitDepth = head[24], channels = Channels(head[25]);
        read = channels > 0 && bitDepth > 0;
        // Each row: its filter byte and its samples, whole bytes.
        size.rowBytes = height * (1 + (width * channels * bitDepth + 7) / 8);
        size.compressedBytes = 0;
        size.pastEndType.clear();
        off_t at = 8;
        // The walk ends at IEND, at a chunk running past the end, or when 8 header bytes cannot be
        // read; that last case leaves read true.
        for (uint8_t chunk[8]; read && ReadAt(fd, chunk, sizeof chunk, at);) {
            const uint32_t length = BigEndian32(chunk);
            const bool imageData = std::memcmp(chunk + 4, "IDAT", 4) == 0;
            if (imageData) size.compressedBytes += length;
            // IDAT lengths are counted even when they run past the end. This test leaves out the
            // chunk's 4-byte CRC.
            if (!imageData && at + off_t{8} + length > file.st_size) {
                size.pastEndType.assign(reinterpret_cast<const char*>(chunk + 4), 4);
                size.pastEndLength = length;
                size.pastEndBeforeImageData = size.compressedBytes == 0;
                break;
            }
            if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
            at += off_t{12} + length;  // length, type, data, CRC
        }
    }
    return read;
}

std::string PngDataShortfall(int file) {
    PngDataSize size;
    // With no IDAT bytes, any row size above 0 is refused.
    if (!ReadPngDataSize(file, size) || size.rowBytes <= size.compressedBytes * kDeflateMostExpansion)
        return {};
    return "the file is truncated or corrupt: its header claims " + std::to_string(size.rowBytes) +
           " bytes of rows, and its " + std::to_string(size.compressedBytes) +
           " bytes of compressed data can hold at most " +
           std::to_string(size.compressedBytes * kDeflateMostExpansion) +
           " (deflate expands at most about 1032 to 1)";
}

std::string PngChunkPastEndRefusal(int file) {
    PngDataSize size;
    if (!ReadPngDataSize(file, size) || size.pastEndType.empty() || !size.pastEndBeforeImageData)
        return {};
    return "the file is truncated or corrupt: a chunk (" + Printable(size.pastEndType) + ") claims " +
           std::to_string(size.pastEndLength) + " bytes, past the end of the file, before any image data";
}

bool PngChunkRunsPastEnd(int file) {
    PngDataSize size;
    return ReadPngDataSize(file, size) && !size.pastEndType.empty();
}

uint64_t PngChunkMemoryBound(int file) {
    struct stat status;
    // Gives 1 when the size cannot be had or is 0; otherwise it gives the file size times the
    // deflate bound, at most 2^31-1.
    if (fstat(file, &status) != 0 || status.st_size <= 0) return 1;
    constexpr uint64_t kLongestChunk = 0x7fffffff;  // a chunk's length has 31 bits
    return std::min(static_cast<uint64_t>(status.st_size) * kDeflateMostExpansion, kLongestChunk);
}

}  // namespace tovincli
