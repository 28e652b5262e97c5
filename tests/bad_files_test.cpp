// Awkward files through the tovin command, as pictures and as style images: the
// sample odd files, a zero-byte file, text named .png, and a PNG whose header
// claims 100000 x 100000 pixels. Each one is either framed exactly as the module
// driven directly frames it, or refused with one line naming it and exit status
// 1, with no result file, whole or partial, and the input unchanged. Style names
// that would lead out of the style folder are refused without being looked for.
#include <fcntl.h>

#include <FreeImage.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "test_support.h"


namespace tovintest {
namespace {

#ifdef TOVIN_CLI_FILE

namespace counting = hostkit::counting;

// Runs the program with stdin from /dev/null and its output caught in files.
RunResult RunTovin(const std::vector<std::string>& arguments, const fs::path& scratch) {
    return RunProgram(TOVIN_CLI_FILE, arguments, scratch);
}

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

void AppendBigEndian(std::string& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
}

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void AppendChunk(std::string& png, const char* type, const std::string& data) {
    AppendBigEndian(png, static_cast<uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    AppendBigEndian(png, Crc32(typed));
}

// A well-formed PNG header claiming 100000 x 100000 pixels, and the first row
// of image data: a zlib stream of one stored block. At 16 bits per channel,
// RGBA, the whole picture would take 80 GB; at 8-bit RGB, 30 GB.
std::string HugePng(uint8_t bitsPerChannel, uint8_t colourType, uint16_t bytesPerPixel) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    AppendBigEndian(header, 100000);
    AppendBigEndian(header, 100000);
    // depth, colour type, deflate, no filter, no interlace
    header += std::string{static_cast<char>(bitsPerChannel), static_cast<char>(colourType), 0, 0,
                          0};
    AppendChunk(png, "IHDR", header);
    // The filter byte and 64 pixels, all zero.
    const uint16_t rowBytes = static_cast<uint16_t>(1 + bytesPerPixel * 64);
    std::string data = "\x78\x01\x01";   // zlib header; a final stored block
    data += static_cast<char>(rowBytes & 0xFF);
    data += static_cast<char>(rowBytes >> 8);
    data += static_cast<char>(~rowBytes & 0xFF);
    data += static_cast<char>((~rowBytes >> 8) & 0xFF);
    data += std::string(rowBytes, '\0');
    AppendBigEndian(data, 1 + (uint32_t{rowBytes} << 16));  // Adler-32 of zero bytes
    AppendChunk(png, "IDAT", data);
    AppendChunk(png, "IEND", "");
    return png;
}

// A reason ending in "..." is matched as its beginning: the library's own words
// follow, which its version may change.
struct OddFile {
    const char* name;  // the file's name in samples/odd, or of a file made here
    // Why tovin refuses it as a picture, after "tovin: FILE: "; null when framed.
    const char* pictureRefusal;
    // Why as a style image, after "style Odd: Base.png " (or Wrap.png); null when framed.
    const char* styleRefusal;
    const char* readAs = nullptr;  // a sample holding the same picture as tovin reads it
    bool oversized = false;  // refused from its header before a module that preloads it is loaded
};

constexpr const char kHugeRefusal[] =
    "100000 x 100000 pixels (10000 MP), more than the limit of 268 MP (--max-pixels raises it)";
const std::string kHugePicture = std::string("the picture is ") + kHugeRefusal;
const std::string kHugeStyleImage = std::string("is ") + kHugeRefusal;

// 16-bit greyscale: the file holds 8-bit data in 16-bit samples, which tovin
// reads as they are, so it frames as the 8-bit chessboard does. The blends
// refuse it as a style image (its samples are not 8 bits per channel), so the
// picture would go on unframed, which tovin reports. The multi-page TIFF stores
// 64 bits per sample, which FreeImage cannot read. The huge pictures are refused
// from their headers: were their pixels decoded, FreeImage would fail on the
// missing image data, or on the allocation, with another message.
const OddFile kOddFiles[] = {
    {"chessboard_GRAY.png", nullptr, nullptr},
    {"chessboard_GRAY_U16.tif", nullptr,
     "is a 16-bit greyscale image, which cannot be blended; style images need 8 bits per channel",
     "chessboard_GRAY.png"},
    {"foo3x5x4indexed.png", nullptr, nullptr},
    {"palette_color.png", nullptr, nullptr},
    {"logo.png", nullptr, nullptr},
    {"no_time_for_that_tiny.gif", nullptr, nullptr},
    {"multipage_rgb.tif", "cannot be read as TIFF (...", "cannot be read as TIFF (..."},
    {"truncated.jpg", "cannot be read as JPEG (Premature end of JPEG file...",
     "cannot be read as JPEG (Premature end of JPEG file..."},
    {"zero-bytes.png", "the file is empty", "is empty"},
    {"text.png", "not a picture format FreeImage reads",
     "is not a picture format FreeImage reads"},
    {"huge.png", kHugePicture.c_str(), kHugeStyleImage.c_str(), nullptr, true},
    {"huge-rgb8.png", kHugePicture.c_str(), kHugeStyleImage.c_str(), nullptr, true},
};

void PrintTo(const OddFile& file, std::ostream* out) { *out << file.name; }

std::string CaseName(const OddFile& file) {
    std::string name;
    for (char c : std::string(file.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

Pixel BasePixel(int column, int row) {
    return Pixel{uint8_t(column * 6), uint8_t(row * 8), 150, uint8_t((column * row) % 5 ? 255 : 0)};
}

Pixel WrapPixel(int column, int row) {
    const bool frame = column < 2 || row < 2 || column >= 38 || row >= 28;
    return frame ? Pixel{30, 60, 90, 255} : Pixel{255, 255, 255, uint8_t(column % 4 ? 0 : 100)};
}

// A module copy whose settings name the style folder by its absolute path, so
// that a second copy (the module driven directly) finds the same styles.
class BadFilesTest : public CountingTest {
protected:
    void SetUp() override {
        CountingTest::SetUp();
        fs::create_directories(moduleDir);
        fs::copy_file(ModuleFile(), moduleDir / "Tovin.so");
        FIBITMAP* base = MakeBitmap(40, 30, 32, &BasePixel);
        FIBITMAP* wrap = MakeBitmap(40, 30, 32, &WrapPixel);
        WriteStyle(styles, "Frame", base, wrap);
        counting::Release(base);
        counting::Release(wrap);
        FIBITMAP* picture = MakeNoiseBitmap(30, 20, 24, 5);
        SaveImage(picture, temp / "picture.png");
        counting::Release(picture);
        WriteSettings({"Frame"});
    }

    void WriteSettings(const std::vector<std::string>& preload) {
        std::ofstream settings(moduleDir / "Tovin.setting");
        settings << "<Tovin><TovinFolderPath>" << styles.string() << "</TovinFolderPath>";
        for (const std::string& name : preload) settings << "<Preload>" << name << "</Preload>";
        settings << "</Tovin>";
    }

    // The odd file, copied (or made) into a folder of its own.
    fs::path PlaceOddFile(const OddFile& file) {
        const fs::path folder = temp / "inputs";
        fs::create_directories(folder);
        const fs::path path = folder / file.name;
        const std::string name = file.name;
        if (name == "zero-bytes.png") std::ofstream{path};
        else if (name == "text.png") std::ofstream(path) << "This is a text file, not a picture.\n";
        else if (name == "huge.png") std::ofstream(path, std::ios::binary) << HugePng(16, 6, 8);
        else if (name == "huge-rgb8.png") std::ofstream(path, std::ios::binary) << HugePng(8, 2, 3);
        else fs::copy_file(SourceDir() / "samples" / "odd" / name, path);
        return path;
    }

    // With --exact the result is byte for byte the module's composite of the
    // whole picture with FreeImage's rescale (FrameDirectly); without it, odd
    // files larger than twice the small style's size take the decoders that
    // shrink while they decode, and tovin's faster rescale.
    RunResult Frame(const std::string& style, const fs::path& picture, bool exact = true) {
        std::vector<std::string> arguments{"frame", "--module", (moduleDir / "Tovin.so").string(),
                                           "--style", style, "--quiet", "-o", out.string()};
        if (exact) arguments.push_back("--exact");
        arguments.push_back(picture.string());
        return RunTovin(arguments, temp.path());
    }

    // The composite that the module, loaded and driven directly with FreeImage's
    // own rescale (as tovin --exact hands it), makes of the picture as FreeImage
    // reads it (an animated GIF as its first frame composed on its canvas, as a
    // person sees it).
    FIBITMAP* FrameDirectly(const std::string& style, const fs::path& picturePath) {
        const fs::path folder = temp / "direct";
        fs::create_directories(folder);
        fs::copy_file(moduleDir / "Tovin.setting", folder / "Tovin.setting",
                      fs::copy_options::overwrite_existing);
        ModuleCopy copy(folder);
        EXPECT_TRUE(copy.module->Loaded());
        hostkit::HostJob job;  // fill, centred: tovin's defaults
        job.SetFilter(FILTER_CATMULLROM);
        hostkit::Parameters parameters;
        parameters.Set("tovin", style);
        copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(picturePath.c_str(), 0);
        FIBITMAP* picture = counting::Adopt(
            FreeImage_Load(format, picturePath.c_str(), format == FIF_GIF ? GIF_PLAYBACK : 0));
        FIBITMAP* const received = picture;
        copy.module->OnConvertCore(job.get(), &picture, nullptr);
        EXPECT_NE(picture, received) << "the module itself did not frame it";
        return picture;
    }

    // Refused: the exit status, one line that is the expected one, no result,
    // and the input as it was.
    void ExpectRefused(const RunResult& run, int exitCode, const std::string& expectedLine) {
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        ASSERT_EQ(run.errLines.size(), 1u) << run.err;
        const std::string& line = run.errLines[0];
        const bool prefixOnly = expectedLine.size() > 3 &&
                                expectedLine.compare(expectedLine.size() - 3, 3, "...") == 0;
        if (prefixOnly) {
            const std::string prefix = expectedLine.substr(0, expectedLine.size() - 3);
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
            EXPECT_GT(line.size(), prefix.size()) << "the library's words are missing";
        } else {
            EXPECT_EQ(line, expectedLine);
        }
        // The library's words once, without its notes about unknown TIFF tags.
        EXPECT_EQ(line.find(") ("), std::string::npos) << line;
        EXPECT_EQ(line.find("unknown tag"), std::string::npos) << line;
        EXPECT_EQ(FilesIn(out), std::set<std::string>{}) << "a result or a partial file was left";
    }

    // Framed: exit status 0, nothing on stderr, the one result, equal to the composite.
    void ExpectFramed(const RunResult& run, const fs::path& picture, FIBITMAP* expected) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string result = picture.stem().string() + ".png";
        ASSERT_EQ(FilesIn(out), std::set<std::string>{result});
        FIBITMAP* written = hostkit::LoadPicture((out / result).string());
        ASSERT_NE(written, nullptr);
        // An opaque composite may be stored without its alpha channel.
        if (FreeImage_GetBPP(written) == 24) {
            FIBITMAP* opaque = counting::Adopt(FreeImage_ConvertTo32Bits(written));
            counting::Release(written);
            written = opaque;
        }
        EXPECT_TRUE(SameImage(expected, written));
        counting::Release(written);
    }

    TempDir temp;
    // The private module folders of the runs, in the test's own folder.
    ScopedVariable runtime{"XDG_RUNTIME_DIR", (temp / "run").string()};
    fs::path moduleDir = temp / "module";
    fs::path styles = temp / "styles";
    fs::path out = temp / "framed";
};

class BadPictureTest : public BadFilesTest, public ::testing::WithParamInterface<OddFile> {};

TEST_P(BadPictureTest, IsFramedOrRefusedCleanly) {
    const OddFile& file = GetParam();
    const fs::path picture = PlaceOddFile(file);
    const std::string before = ReadWholeFile(picture);

    // Shrunk while decoded, the picture is framed or refused as when decoded whole.
    const RunResult reduced = Frame("Frame", picture, false);
    fs::remove_all(out);
    const RunResult run = Frame("Frame", picture);
    EXPECT_EQ(reduced.exitCode, run.exitCode) << reduced.err;
    EXPECT_EQ(reduced.err, run.err);

    EXPECT_EQ(ReadWholeFile(picture), before) << "the input changed";
    if (file.pictureRefusal) {
        ExpectRefused(run, 1, "tovin: " + picture.string() + ": " + file.pictureRefusal);
        return;
    }
    const fs::path readAs = file.readAs ? SourceDir() / "samples" / "odd" / file.readAs : picture;
    FIBITMAP* expected = FrameDirectly("Frame", readAs);
    ExpectFramed(run, picture, expected);
    counting::Release(expected);
}

INSTANTIATE_TEST_SUITE_P(OddFiles, BadPictureTest, ::testing::ValuesIn(kOddFiles),
                         [](const auto& info) { return CaseName(info.param); });

struct StyleImageCase {
    OddFile file;
    bool asBase;  // otherwise as Wrap.png
    bool preloaded;
};

void PrintTo(const StyleImageCase& c, std::ostream* out) {
    *out << c.file.name << (c.asBase ? " as Base.png" : " as Wrap.png")
         << (c.preloaded ? ", preloaded" : ", from disk");
}

class BadStyleImageTest : public BadFilesTest, public ::testing::WithParamInterface<StyleImageCase> {};

// The odd file as one of the style's two images, the other one sound; the style
// cached by the module or read from disk for each picture.
TEST_P(BadStyleImageTest, IsFramedOrRefusedCleanly) {
    const StyleImageCase& c = GetParam();
    const std::string oddName = c.asBase ? "Base.png" : "Wrap.png";
    const fs::path odd = PlaceOddFile(c.file);
    fs::create_directories(styles / "Odd");
    fs::copy_file(odd, styles / "Odd" / oddName);
    fs::copy_file(styles / "Frame" / (c.asBase ? "Wrap.png" : "Base.png"),
                  styles / "Odd" / (c.asBase ? "Wrap.png" : "Base.png"));
    if (c.preloaded) WriteSettings({"Frame", "Odd"});
    const fs::path picture = temp / "picture.png";
    const std::string pictureBefore = ReadWholeFile(picture);
    const std::string oddBefore = ReadWholeFile(styles / "Odd" / oddName);

    const RunResult run = Frame("Odd", picture);

    EXPECT_EQ(ReadWholeFile(picture), pictureBefore) << "the picture changed";
    EXPECT_EQ(ReadWholeFile(styles / "Odd" / oddName), oddBefore) << "the style image changed";
    if (c.file.styleRefusal) {
        // Once, before any picture, with exit status 2.
        if (c.preloaded && c.file.oversized)
            ExpectRefused(run, 2, "tovin: preloaded style Odd: " + (styles / "Odd" / oddName).string() +
                                      " claims " + kHugeRefusal +
                                      "; the module would decode it while loading, so tovin "
                                      "stops here");
        else
            ExpectRefused(run, 2, "tovin: style Odd: " + oddName + " " + c.file.styleRefusal);
        return;
    }
    FIBITMAP* expected = FrameDirectly("Odd", picture);
    ExpectFramed(run, picture, expected);
    counting::Release(expected);
}

std::vector<StyleImageCase> StyleImageCases() {
    std::vector<StyleImageCase> cases;
    for (const OddFile& file : kOddFiles)
        for (bool asBase : {true, false})
            for (bool preloaded : {true, false}) cases.push_back({file, asBase, preloaded});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(OddFiles, BadStyleImageTest, ::testing::ValuesIn(StyleImageCases()),
                         [](const auto& info) {
                             return CaseName(info.param.file) +
                                    (info.param.asBase ? "_as_Base" : "_as_Wrap") +
                                    (info.param.preloaded ? "_preloaded" : "_from_disk");
                         });

// The limit counts pixels, the picture's and the style images' alike, and a
// size equal to it passes. The style (40 x 30) is refused once, before any
// picture (preloaded, before the module is loaded); a picture over the limit
// alone, as it comes.
TEST_F(BadFilesTest, MaxPixelsHoldsPicturesAndStyleImagesToTheLimit) {
    FIBITMAP* large = MakeNoiseBitmap(60, 40, 24, 9);
    const fs::path picture = temp / "large.png";
    SaveImage(large, picture);
    counting::Release(large);
    auto frame = [&](const std::string& limit) {
        fs::remove_all(out);
        return RunTovin({"frame", "--module", (moduleDir / "Tovin.so").string(), "--style",
                         "Frame", "--quiet", "--max-pixels", limit, "-o", out.string(),
                         picture.string()},
                        temp.path());
    };

    const RunResult atLimit = frame("2400");
    EXPECT_EQ(atLimit.exitCode, 0) << atLimit.err;
    EXPECT_EQ(FilesIn(out), std::set<std::string>{"large.png"});

    ExpectRefused(frame("2399"), 1,
                  "tovin: " + picture.string() + ": the picture is 60 x 40 pixels (2400 pixels), "
                  "more than the limit of 2399 pixels (--max-pixels raises it)");
    ExpectRefused(frame("1199"), 2,
                  "tovin: preloaded style Frame: " + (styles / "Frame/Base.png").string() +
                      " claims 40 x 30 pixels (1200 pixels), more than the limit of 1199 pixels "
                      "(--max-pixels raises it); the module would decode it while loading, so "
                      "tovin stops here");
    WriteSettings({});
    ExpectRefused(frame("1199"), 2,
                  "tovin: style Frame: Base.png is 40 x 30 pixels (1200 pixels), more than the "
                  "limit of 1199 pixels (--max-pixels raises it)");
    EXPECT_EQ(frame("0").exitCode, 0) << "0 sets no limit";
    EXPECT_EQ(frame("1M").exitCode, 0) << "a million";
    ExpectRefused(frame("0.001M"), 2,
                  "tovin: --max-pixels takes a number of pixels, or of millions as 500M, not "
                  "\"0.001M\"");
}

// The module decodes what its settings preload as it loads, before any limit of
// the host applies: a preloaded image whose header claims too much stops tovin
// before the module is loaded, whatever style is named. Shown with a module file
// that cannot be loaded at all: the refusal comes first.
TEST_F(BadFilesTest, OversizedPreloadedStyleStopsTovinBeforeTheModuleIsLoaded) {
    fs::create_directories(styles / "Huge");
    std::ofstream(styles / "Huge/Base.png", std::ios::binary) << HugePng(16, 6, 8);
    fs::copy_file(styles / "Frame/Wrap.png", styles / "Huge/Wrap.png");
    WriteSettings({"Frame", "Huge"});
    const fs::path module = temp / "Tovin.so.real";
    fs::copy_file(moduleDir / "Tovin.so", module);
    std::ofstream(moduleDir / "Tovin.so", std::ios::trunc) << "not a module";
    const RunResult run = Frame("Huge", temp / "picture.png");
    ExpectRefused(run, 2,
                  "tovin: preloaded style Huge: " + (styles / "Huge/Base.png").string() +
                      " claims " + kHugeRefusal +
                      "; the module would decode it while loading, so tovin stops here");
    EXPECT_EQ(FilesIn(out), std::set<std::string>{});

    const RunResult styles = RunTovin(
        {"styles", "--module", (moduleDir / "Tovin.so").string()}, temp.path());
    EXPECT_NE(styles.err.find("tovin: preloaded style Huge: " +
                              (this->styles / "Huge/Base.png").string() + " claims " +
                              kHugeRefusal + "; tovin frame and preview refuse to start with it"),
              std::string::npos)
        << styles.err;

    // A run of another style preloads that one alone: Huge is never decoded.
    fs::copy_file(module, moduleDir / "Tovin.so", fs::copy_options::overwrite_existing);
    const RunResult other = Frame("Frame", temp / "picture.png");
    EXPECT_EQ(other.exitCode, 0) << other.err;
}

// "../x" and "a/b" lead to real style folders here, so only a refusal that
// comes before any lookup keeps them out.
TEST_F(BadFilesTest, StyleNamesLeadingOutOfTheStyleFolderAreNotLookedFor) {
    for (const fs::path& folder : {temp / "x", styles / "a" / "b"}) {
        fs::create_directories(folder);
        fs::copy_file(styles / "Frame" / "Base.png", folder / "Base.png");
        fs::copy_file(styles / "Frame" / "Wrap.png", folder / "Wrap.png");
    }
    for (const std::string name : {"../x", "a/b"}) {
        const RunResult run = Frame(name, temp / "picture.png");
        EXPECT_EQ(run.exitCode, 2) << name << ": " << run.err;
        ASSERT_EQ(run.errLines.size(), 1u) << run.err;
        EXPECT_EQ(run.errLines[0].rfind("tovin: style name " + name + " ", 0), 0u) << run.errLines[0];
        EXPECT_EQ(FilesIn(out), std::set<std::string>{}) << name;
    }
}

#endif  // TOVIN_CLI_FILE

}  // namespace
}  // namespace tovintest
