// TIFF shrink-on-load: the row decoder read against FreeImage's whole decode,
// what it leaves to FreeImage, and large TIFFs shrunk while they are decoded.

#include <fcntl.h>
#include <FreeImage.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "allocation_failure.h"
#include "test_support.h"

// The host's reading of pictures is built with the tovin command.
#ifdef TOVIN_CLI_FILE
#include <tiffio.h>

#include "descriptor.h"
#include "library_messages.h"
#include "pictures.h"
#include "reduction.h"
#include "tiff_shrink.h"

namespace tovintest {
namespace {

using tovincli::Bitmap;
using tovincli::DecodedPixels;
using tovincli::RowDecodeOutcome;

uint8_t Wave(unsigned x, unsigned y, unsigned salt) {
    return static_cast<uint8_t>((x * 7 + y * 13 + salt * 50 + ((x / 3) ^ (y / 5)) * 11) & 0xff);
}

// The row decoder asked for boxes of box x box pixels.
RowDecodeOutcome DecodeTiffInBoxes(const std::string& path, unsigned box, DecodedPixels& decoded) {
    std::string reason;
    const tovincli::Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return tovincli::DecodeTiff(tovincli::PictureSource{file.get(), path}, tovincli::Reduction{8, box},
                                decoded, reason);
}

// A TIFF as libtiff writes it, of every layout the tests need.
struct TiffLayout {
    const char* name;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t samples = 3;
    int extra = -1;  // the one extra sample's kind (EXTRASAMPLE_...), -1: none
    uint16_t bits = 8;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 1;
    uint32_t tile = 0;  // tiles of tile x tile pixels; 0: strips
    uint16_t planes = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    bool predictor = false;
    float dotsPerUnit = 0;  // 0: no resolution stated
    uint16_t unit = RESUNIT_INCH;
    bool profile = false;  // an ICC profile (any bytes: no decoder reads it)
    bool thumbnail = false;  // a small second picture in a sub-directory
    bool exif = false;       // an EXIF directory, as cameras write
    bool directoryFirst = false;  // the directory before the pixels, so that a cut file keeps it
};

constexpr unsigned kWidth = 61, kHeight = 37;

// Red and alpha a wave with sharp steps; green and blue smooth ramps across
// and down, which any filter averages alike.
uint16_t Sample(const TiffLayout& layout, unsigned x, unsigned y, unsigned channel, unsigned width,
                unsigned height) {
    const uint8_t eight = channel == 1   ? static_cast<uint8_t>(x * 255 / width)
                          : channel == 2 ? static_cast<uint8_t>(y * 255 / height)
                                         : Wave(x, y, channel);
    return layout.bits == 16 ? static_cast<uint16_t>(eight * 257 + x) : eight;
}

void SetFields(TIFF* tiff, const TiffLayout& layout, unsigned width, unsigned height) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planes);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.predictor) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (layout.extra >= 0) {
        const uint16_t kinds[1] = {static_cast<uint16_t>(layout.extra)};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        static uint16_t red[256], green[256], blue[256];
        for (unsigned i = 0; i < 256; ++i) {
            red[i] = static_cast<uint16_t>(i * 257);
            green[i] = static_cast<uint16_t>((255 - i) * 257);
            blue[i] = static_cast<uint16_t>((i * 3 % 256) * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red, green, blue);
    }
    if (layout.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (layout.dotsPerUnit > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, layout.dotsPerUnit);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, layout.dotsPerUnit / 2);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, layout.unit);
    }
    if (layout.profile) {
        static const char bytes[] = "not a real profile, only bytes to be kept";
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t{sizeof bytes}, bytes);
    }
    if (layout.thumbnail) {
        uint64_t offsets[1] = {0};  // filled in by libtiff as it writes the sub-directory
        TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, offsets);
    }
    if (layout.tile) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    }
}

// Samples of rows [top, top + rows) and columns [left, left + columns) of
// plane `plane` (all channels when together), zero outside the picture, as
// libtiff takes a strip or tile.
std::vector<uint8_t> Block(const TiffLayout& layout, unsigned width, unsigned height, unsigned left,
                           unsigned top, unsigned columns, unsigned rows, unsigned plane) {
    const bool together = layout.planes == PLANARCONFIG_CONTIG;
    const unsigned channels = together ? layout.samples : 1, bytes = layout.bits / 8;
    std::vector<uint8_t> block(size_t{columns} * rows * channels * bytes, 0);
    for (unsigned y = 0; y < rows; ++y)
        for (unsigned x = 0; x < columns; ++x)
            for (unsigned c = 0; c < channels; ++c) {
                if (left + x >= width || top + y >= height) continue;
                const uint16_t value = Sample(layout, left + x, top + y, together ? c : plane, width, height);
                // In the machine's byte order, which libtiff writes: an 8-bit
                // sample is the low byte on a little-endian machine.
                std::memcpy(&block[((size_t{y} * columns + x) * channels + c) * bytes], &value, bytes);
            }
    return block;
}

void WriteTiff(const fs::path& path, const TiffLayout& layout, unsigned width = kWidth,
               unsigned height = kHeight) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    uint64_t exifOffset = 0;
    if (layout.exif) {
        // Written first, outside the chain of pictures; the picture's own
        // directory, made next, points to it.
        ASSERT_EQ(TIFFCreateEXIFDirectory(tiff), 0);
        TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, 1.0 / 60);
        TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, "2024:05:01 12:00:00");
        ASSERT_TRUE(TIFFWriteCustomDirectory(tiff, &exifOffset));
        TIFFFreeDirectory(tiff);  // TIFFCreateDirectory does not release the EXIF fields' values
        ASSERT_EQ(TIFFCreateDirectory(tiff), 0);
        TIFFSetField(tiff, TIFFTAG_EXIFIFD, exifOffset);
    }
    SetFields(tiff, layout, width, height);
    if (layout.directoryFirst) {
        // libtiff's sequence for this: the directory written with room for
        // the strip arrays, which are filled in as the strips are written.
        ASSERT_TRUE(TIFFDeferStrileArrayWriting(tiff));
        ASSERT_TRUE(TIFFCheckpointDirectory(tiff));
        ASSERT_TRUE(TIFFSetDirectory(tiff, 0));
        ASSERT_TRUE(TIFFForceStrileArrayWriting(tiff));
    }
    const unsigned planes = layout.planes == PLANARCONFIG_CONTIG ? 1 : layout.samples;
    for (unsigned plane = 0; plane < planes; ++plane) {
        if (layout.tile) {
            for (unsigned top = 0; top < height; top += layout.tile)
                for (unsigned left = 0; left < width; left += layout.tile) {
                    std::vector<uint8_t> block =
                        Block(layout, width, height, left, top, layout.tile, layout.tile, plane);
                    ASSERT_GE(TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, plane),
                                                   block.data(), static_cast<tmsize_t>(block.size())),
                              0);
                }
        } else {
            for (unsigned top = 0; top < height; top += layout.rowsPerStrip) {
                const unsigned rows = std::min(layout.rowsPerStrip, height - top);
                std::vector<uint8_t> block = Block(layout, width, height, 0, top, width, rows, plane);
                ASSERT_GE(TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, top, plane), block.data(),
                                                static_cast<tmsize_t>(block.size())),
                          0);
            }
        }
    }
    if (layout.thumbnail) {
        ASSERT_TRUE(TIFFWriteDirectory(tiff));
        const TiffLayout small{.name = "thumbnail", .rowsPerStrip = 4};
        SetFields(tiff, small, 8, 4);
        std::vector<uint8_t> block = Block(small, 8, 4, 0, 0, 8, 4, 0);
        ASSERT_GE(TIFFWriteEncodedStrip(tiff, 0, block.data(), static_cast<tmsize_t>(block.size())), 0);
    }
    TIFFClose(tiff);
}

FIBITMAP* LoadAsTovinDoes(const fs::path& path) { return FreeImage_Load(FIF_TIFF, path.c_str(), TIFF_CMYK); }

// Read whole (a box of 1), the row decoder gives FreeImage's picture byte for
// byte: depth, channel order, grey palette, rows from the bottom, the parts
// of tiles past the edges left out, resolution (FreeImage's 300 dpi where none
// is stated) and ICC profile; for every compression, strip and tile layout.
TEST(TiffShrink, ReadWholeItIsFreeImagesPicture) {
    tovincli::CatchLibraryMessages();
    TempDir temp;
    const TiffLayout layouts[] = {
        {.name = "RGB, no compression, a row a strip"},
        {.name = "RGB, LZW with predictor, 7 rows a strip", .compression = COMPRESSION_LZW,
         .rowsPerStrip = 7, .predictor = true},
        {.name = "RGB, Deflate, one strip", .compression = COMPRESSION_ADOBE_DEFLATE, .rowsPerStrip = kHeight},
        {.name = "RGB, PackBits, 300 dpi stated in centimetres", .compression = COMPRESSION_PACKBITS,
         .rowsPerStrip = 5, .dotsPerUnit = 118.11f, .unit = RESUNIT_CENTIMETER},
        {.name = "RGB, JPEG", .compression = COMPRESSION_JPEG, .rowsPerStrip = 16},
        {.name = "RGBA, unassociated alpha, LZW", .samples = 4, .extra = EXTRASAMPLE_UNASSALPHA,
         .compression = COMPRESSION_LZW, .rowsPerStrip = 3, .profile = true},
        {.name = "grey, Deflate with predictor, 72 dpi", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1,
         .compression = COMPRESSION_ADOBE_DEFLATE, .rowsPerStrip = 4, .predictor = true, .dotsPerUnit = 72},
        {.name = "RGB, tiles of 16, LZW", .compression = COMPRESSION_LZW, .tile = 16, .profile = true},
        {.name = "RGBA, tiles of 32, Deflate", .samples = 4, .extra = EXTRASAMPLE_UNASSALPHA,
         .compression = COMPRESSION_ADOBE_DEFLATE, .tile = 32},
        {.name = "RGB, a strip longer than the picture", .rowsPerStrip = 0x7fffffff},
        {.name = "RGB with an EXIF directory", .compression = COMPRESSION_LZW, .rowsPerStrip = 8,
         .exif = true},
        {.name = "grey, tiles of 16, no compression, no resolution unit",
         .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .tile = 16, .dotsPerUnit = 240,
         .unit = RESUNIT_NONE},
    };
    std::vector<std::pair<std::string, fs::path>> files;
    for (const TiffLayout& layout : layouts) {
        files.emplace_back(layout.name, temp / (std::to_string(files.size()) + ".tif"));
        WriteTiff(files.back().second, layout);
    }
    // And as FreeImage writes them (LZW with predictor, strips of about 8 kB).
    for (const char* kind : {"RGB", "RGBA", "grey"}) {
        FIBITMAP* bitmap = MakeNoiseBitmap(kWidth, kHeight, std::strcmp(kind, "RGBA") ? 24 : 32, 5);
        if (std::strcmp(kind, "grey") == 0) {
            FIBITMAP* grey = FreeImage_ConvertToGreyscale(bitmap);
            FreeImage_Unload(bitmap);
            bitmap = grey;
        }
        files.emplace_back(std::string(kind) + " written by FreeImage", temp / (std::string(kind) + ".tif"));
        ASSERT_TRUE(FreeImage_Save(FIF_TIFF, bitmap, files.back().second.c_str(), TIFF_DEFAULT));
        FreeImage_Unload(bitmap);
    }

    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        DecodedPixels decoded;
        ASSERT_EQ(DecodeTiffInBoxes(path.string(), 1, decoded), RowDecodeOutcome::Decoded);
        const Bitmap expected(LoadAsTovinDoes(path));
        ASSERT_NE(expected, nullptr);
        FIBITMAP* actual = decoded.pixels.get();
        EXPECT_TRUE(SameImage(expected.get(), actual));
        if (FreeImage_GetBPP(expected.get()) == 8) {
            EXPECT_EQ(std::memcmp(FreeImage_GetPalette(expected.get()), FreeImage_GetPalette(actual),
                                  256 * sizeof(RGBQUAD)),
                      0);
        }
        EXPECT_EQ(FreeImage_GetColorType(actual), FreeImage_GetColorType(expected.get()));
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(actual), FreeImage_GetDotsPerMeterX(expected.get()));
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(actual), FreeImage_GetDotsPerMeterY(expected.get()));
        const FIICCPROFILE* profile = FreeImage_GetICCProfile(expected.get());
        const auto* profileBytes = static_cast<const uint8_t*>(profile->data);
        EXPECT_EQ(decoded.iccProfile, std::vector<uint8_t>(profileBytes, profileBytes + profile->size));
    }
}

// Bytes of a little-endian classic TIFF's first directory: each entry's tag,
// type, count and value.
void SetDirectoryEntry(std::string& bytes, uint16_t tag, uint32_t value) {
    const auto read16 = [&](size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    uint32_t directory = 0;
    std::memcpy(&directory, &bytes[4], 4);
    for (unsigned i = 0; i < read16(directory); ++i) {
        const size_t entry = directory + 2 + size_t{12} * i;
        if (read16(entry) != tag) continue;
        const uint16_t longType = 4;
        std::memcpy(&bytes[entry + 2], &longType, 2);
        std::memcpy(&bytes[entry + 8], &value, 4);
        return;
    }
    FAIL() << "no tag " << tag;
}

// What the row decoder cannot read as FreeImage does, what libtiff finds
// damaged, and what would need absurd memory, are left to FreeImage.
TEST(TiffShrink, OtherKindsDamageAndAbsurdSizesAreLeftToFreeImage) {
    tovincli::CatchLibraryMessages();
    TempDir temp;
    const TiffLayout layouts[] = {
        {.name = "16-bit RGB", .bits = 16},
        {.name = "palette", .photometric = PHOTOMETRIC_PALETTE, .samples = 1},
        {.name = "CMYK", .photometric = PHOTOMETRIC_SEPARATED, .samples = 4},
        {.name = "RGB in separate planes", .planes = PLANARCONFIG_SEPARATE},
        {.name = "RGBA, associated alpha", .samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA},
        {.name = "RGB with an unspecified extra sample", .samples = 4, .extra = EXTRASAMPLE_UNSPECIFIED},
        {.name = "grey with white at 0", .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1},
        {.name = "YCbCr JPEG", .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG,
         .rowsPerStrip = 16},
        {.name = "stored bottom-up", .orientation = ORIENTATION_BOTLEFT},
        {.name = "with a thumbnail, which FreeImage reads too", .thumbnail = true},
    };
    std::vector<std::pair<std::string, fs::path>> files;
    for (const TiffLayout& layout : layouts) {
        files.emplace_back(layout.name, temp / (std::to_string(files.size()) + ".tif"));
        WriteTiff(files.back().second, layout);
    }
    // Damaged: LZW data cut in the middle (the directory, written last, kept).
    const fs::path sound = temp / "sound.tif";
    WriteTiff(sound, {.name = "", .compression = COMPRESSION_LZW, .rowsPerStrip = kHeight});
    {
        TIFF* tiff = TIFFOpen(sound.c_str(), "r");
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) &&
                    TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts));
        std::string bytes = ReadWholeFile(sound);
        std::memset(&bytes[offsets[0] + counts[0] / 2], 0xff, counts[0] / 2);
        TIFFClose(tiff);
        files.emplace_back("LZW data corrupt in its second half", temp / "corrupt.tif");
        WriteWholeFile(files.back().second, bytes);
    }
    const std::string whole = ReadWholeFile(sound);
    files.emplace_back("cut in half", temp / "cut.tif");
    WriteWholeFile(files.back().second, whole.substr(0, whole.size() / 2));
    // A strip whose byte count is 0: libtiff warns that it is bogus and reads
    // on, FreeImage's path reports it, the row decoder must not hide it.
    const fs::path oneStrip = temp / "one strip.tif";
    WriteTiff(oneStrip, {.name = "", .rowsPerStrip = kHeight});
    std::string bogus = ReadWholeFile(oneStrip);
    SetDirectoryEntry(bogus, TIFFTAG_STRIPBYTECOUNTS, 0);
    files.emplace_back("a strip byte count of 0", temp / "bogus.tif");
    WriteWholeFile(files.back().second, bogus);
    // A strip that claims 3 GB in a file of 7 kB.
    SetDirectoryEntry(bogus, TIFFTAG_STRIPBYTECOUNTS, 3000000000u);
    files.emplace_back("a strip byte count of 3 GB", temp / "absurd strip.tif");
    WriteWholeFile(files.back().second, bogus);
    // An EXIF directory that lies past the end of the file: FreeImage reads
    // it, and reports libtiff's error.
    const fs::path withExif = temp / "exif.tif";
    WriteTiff(withExif, {.name = "", .exif = true});
    std::string lost = ReadWholeFile(withExif);
    SetDirectoryEntry(lost, TIFFTAG_EXIFIFD, 0x7fffff00);
    files.emplace_back("an EXIF directory past the end", temp / "lost exif.tif");
    WriteWholeFile(files.back().second, lost);
    // A tile that claims 268 million rows: 49 GB for one tile, in a file of 5 kB.
    const fs::path tiled = temp / "tiled.tif";
    WriteTiff(tiled, {.name = "", .tile = 16}, kWidth, 16);
    std::string bytes = ReadWholeFile(tiled);
    SetDirectoryEntry(bytes, TIFFTAG_TILELENGTH, 1u << 28);
    files.emplace_back("a tile of 2^28 rows", temp / "absurd tile.tif");
    WriteWholeFile(files.back().second, bytes);

    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        DecodedPixels decoded;
        ForgetLargestAllocation();
        EXPECT_EQ(DecodeTiffInBoxes(path.string(), 2, decoded), RowDecodeOutcome::LeftToFreeImage);
        EXPECT_EQ(decoded.pixels, nullptr);
        // Not even tried: no buffer larger than a sound photo's strips or tiles need.
        EXPECT_LE(LargestAllocation(), size_t{64} << 20);
    }
}

// libtiff's messages are noted per file: threads decoding damaged TIFFs beside
// sound ones leave only the damaged ones to FreeImage.
TEST(TiffShrink, ThreadsNoteOnlyTheirOwnFilesMessages) {
    TempDir temp;
    const fs::path sound = temp / "sound.tif", damaged = temp / "damaged.tif";
    WriteTiff(sound, {.name = "", .compression = COMPRESSION_LZW, .rowsPerStrip = 4}, 400, 300);
    std::string bytes = ReadWholeFile(sound);
    SetDirectoryEntry(bytes, TIFFTAG_STRIPBYTECOUNTS, 0);  // libtiff: "bogus", and reads on
    WriteWholeFile(damaged, bytes);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < 40; ++i) {
                const bool takeSound = (i + t) % 2 == 0;
                DecodedPixels decoded;
                const RowDecodeOutcome outcome =
                    DecodeTiffInBoxes((takeSound ? sound : damaged).string(), 3, decoded);
                if (outcome != (takeSound ? RowDecodeOutcome::Decoded : RowDecodeOutcome::LeftToFreeImage))
                    ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// Read for a small base, a large TIFF in strips or tiles is shrunk while it is
// decoded (2400 x 1800 filling 200 x 150: boxes of 6, 400 x 300; filling
// 700 x 525: by area to 1400 x 1050), close to FreeImage's box filter on the
// whole picture.
TEST(TiffShrink, LargeTiffIsShrunkWhileDecoded) {
    tovincli::CatchLibraryMessages();
    TempDir temp;
    const unsigned width = 2400, height = 1800;
    const TiffLayout strips{.name = "strips", .compression = COMPRESSION_LZW, .rowsPerStrip = 16,
                            .predictor = true};
    const TiffLayout tiles{.name = "tiles", .compression = COMPRESSION_ADOBE_DEFLATE, .tile = 256};
    for (const TiffLayout& layout : {strips, tiles}) {
        SCOPED_TRACE(layout.name);
        const fs::path path = temp / (std::string(layout.name) + ".tif");
        WriteTiff(path, layout, width, height);
        const Bitmap whole(LoadAsTovinDoes(path));
        ASSERT_NE(whole, nullptr);

        const tovincli::ShrinkTarget small{tovin::FitMode::Fill, {200, 150}};
        tovincli::ReadSettings settings;
        settings.shrink = &small;
        tovincli::Picture picture;
        std::string reason;
        ASSERT_TRUE(tovincli::ReadPicture(path.string(), settings, picture, reason)) << reason;
        ASSERT_EQ(FreeImage_GetWidth(picture.pixels.get()), 400u);
        ASSERT_EQ(FreeImage_GetHeight(picture.pixels.get()), 300u);
        // FreeImage's box filter at a factor of 6 averages the same pixels,
        // rounded in its own fixed point.
        const Bitmap boxed(FreeImage_Rescale(whole.get(), 400, 300, FILTER_BOX));
        EXPECT_LE(LargestDifference(boxed.get(), picture.pixels.get()), 1);

        // No whole box leaves twice 700 x 525: averaged by area, row by row.
        // Only the smooth channel is compared: the wave's sharp steps fall
        // differently under the two filters' footprints.
        const tovincli::ShrinkTarget between{tovin::FitMode::Fill, {700, 525}};
        settings.shrink = &between;
        ASSERT_TRUE(tovincli::ReadPicture(path.string(), settings, picture, reason)) << reason;
        ASSERT_EQ(FreeImage_GetWidth(picture.pixels.get()), 1400u);
        ASSERT_EQ(FreeImage_GetHeight(picture.pixels.get()), 1050u);
        const Bitmap areaBoxed(FreeImage_Rescale(whole.get(), 1400, 1050, FILTER_BOX));
        for (const unsigned channel : {FI_RGBA_GREEN, FI_RGBA_BLUE})
            EXPECT_LE(LargestChannelDifference(areaBoxed.get(), picture.pixels.get(), channel), 1) << channel;
    }
}

// A large TIFF cut short, or whose data is corrupt half way, is refused in
// libtiff's words by FreeImage's path, as before, or with --fail-on none
// framed whole as far as FreeImage reads it.
TEST(TiffShrink, DamagedLargeTiffIsLeftToFreeImageAndRefused) {
    tovincli::CatchLibraryMessages();
    TempDir temp;
    const fs::path sound = temp / "sound.tif", cut = temp / "cut.tif", corrupt = temp / "corrupt.tif";
    WriteTiff(sound, {.name = "", .compression = COMPRESSION_LZW, .rowsPerStrip = 16, .directoryFirst = true},
              2400, 1800);
    std::string bytes = ReadWholeFile(sound);
    WriteWholeFile(cut, bytes.substr(0, bytes.size() / 2));
    {
        TIFF* tiff = TIFFOpen(sound.c_str(), "r");
        uint64_t* offsets = nullptr;
        ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets));
        ASSERT_LT(offsets[0], 100000u) << "the directory and strip arrays come first";
        const uint64_t middle = offsets[TIFFNumberOfStrips(tiff) / 2];
        std::memset(&bytes[middle], 0xff, offsets[TIFFNumberOfStrips(tiff) / 2 + 1] - middle);
        TIFFClose(tiff);
    }
    WriteWholeFile(corrupt, bytes);
    const tovincli::ShrinkTarget small{tovin::FitMode::Fill, {200, 150}};
    for (const fs::path& path : {sound, cut, corrupt}) {
        SCOPED_TRACE(path.filename().string());
        tovincli::ReadSettings settings;
        settings.shrink = &small;
        tovincli::Picture picture;
        std::string reason;
        if (path == sound) {
            ASSERT_TRUE(tovincli::ReadPicture(path.string(), settings, picture, reason)) << reason;
            EXPECT_EQ(FreeImage_GetWidth(picture.pixels.get()), 400u) << "shrunk while decoded";
            continue;
        }
        EXPECT_FALSE(tovincli::ReadPicture(path.string(), settings, picture, reason));
        EXPECT_NE(reason.find("truncated or corrupt"), std::string::npos) << reason;
        settings.failOn = tovincli::FailOn::None;
        ASSERT_TRUE(tovincli::ReadPicture(path.string(), settings, picture, reason)) << reason;
        EXPECT_EQ(FreeImage_GetWidth(picture.pixels.get()), 2400u) << "read whole by FreeImage's path";
    }
}

}  // namespace
}  // namespace tovintest

#endif  // TOVIN_CLI_FILE
