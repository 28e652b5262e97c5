// The command line of tovin: what each command was asked to do.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tovincli {

// A mistake on the command line; the message says what, in the user's words.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a picture is placed into the style: the host settings of the ConvertJob.
struct Placement {
    bool fit = false;        // fill (cover) unless fit (contain)
    char alignH = 'C';       // L, C, R
    char alignV = 'M';       // T, M, B
    int filter = 4;          // FREE_IMAGE_FILTER: FILTER_CATMULLROM
};

// How results are written.
struct OutputSettings {
    std::string format = "png";  // as the user named it: png, jpg, tiff...
    int pngCompression = 1;      // zlib level 0-9; -1 is FreeImage's own default
    int quality = 90;            // JPEG, WebP and JPEG XR quality, 1-100
    bool overwrite = false;
};

// Pictures larger than this are refused from their header, before their pixels
// are decoded: 2^28 pixels, 1 GiB at 4 bytes a pixel, a little over 16384 x
// 16384 (about the limit sharp sets by default, 16383 x 16383). Cameras stay
// well below it (the largest single shots are about 200 MP); a header claiming
// more is far more likely a broken or hostile file, whose decoding would have
// FreeImage allocate and clear tens of gigabytes on each thread.
inline constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 28;

// How strictly a damaged picture is refused, by what its decoder reports:
// none frames whatever could be decoded; truncated refuses files that end early
// or whose data is corrupt (the default); error refuses on any decoder error;
// warning refuses on any warning as well.
enum class FailOn { None, Truncated, Error, Warning };

struct FrameOptions {
    std::string style;
    std::vector<std::string> styleDirs;  // --styles: folders of styles of one's own
    Placement placement;
    OutputSettings output;
    std::string outputDir = "framed";
    unsigned jobs = 0;  // 0: one per available core
    uint64_t maxPixels = kDefaultMaxPixels;  // 0: no limit
    bool quiet = false;
    std::string modulePath;  // empty: the module installed beside the program
    std::vector<std::string> pictures;  // "-" alone: standard input
    bool recursive = false;             // -r: folders framed with their sub-folders
    std::string nameTemplate;           // --name: {name}, {style}, {ext}; empty: "{name}.{ext}"
    bool strip = false;                 // --strip: no EXIF, XMP or IPTC in the results
    FailOn failOn = FailOn::Truncated;  // --fail-on
    bool exact = false;                 // --exact: decode every pixel (no shrink-on-load)
    bool dryRun = false;                // --dry-run: say what would be done, write nothing
    bool watch = false;                 // --watch: the folders are hot folders, framed until stopped
};

struct StylesOptions {
    bool namesOnly = false;
    std::vector<std::string> styleDirs;
    std::string modulePath;
};

struct PreviewOptions {
    std::string photo;  // empty: a bundled sample photo
    std::string outputFile = "preview.png";
    Placement placement;
    uint64_t maxPixels = kDefaultMaxPixels;  // 0: no limit
    bool overwrite = false;
    std::vector<std::string> styleDirs;
    std::string modulePath;
};

enum class Command { Help, Version, Frame, Styles, Preview };

struct CommandLine {
    Command command = Command::Help;
    // For Help: the command whose help was asked for (Help itself for the overview).
    Command helpFor = Command::Help;
    FrameOptions frame;
    StylesOptions styles;
    PreviewOptions preview;
};

// The command line's one table: every command and option with its names, its
// rule for values and its help, each filling its field of line. Parsing, help,
// and anything generated from the options (a manual page, completions) use it.
std::unique_ptr<CLI::App> BuildApp(CommandLine& line);

// Throws UsageError, naming the option and what it takes.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

std::string HelpText(Command command);

// Names and values shared by the options and by messages.
const char* FilterName(int filter);

}  // namespace tovincli
