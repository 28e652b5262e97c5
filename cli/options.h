// The command line of tovin: what each command was asked to do.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture_settings.h"
#include "placement.h"
#include "result_settings.h"

namespace CLI {
class App;
}

namespace tovincli {

// A mistake on the command line; the message says what, in the user's words.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
    double settleSeconds = 0.4;         // --settle: a picture is read once left alone this long
    std::string filesFrom;              // --files-from: a list of pictures, one a line; - standard input
    bool nullSeparated = false;         // -0: the list's names end in NUL bytes, not new lines
    std::string shard;                  // --shard: "K/N", "auto" (the array job's), empty: all
    RenderingIntent intent = RenderingIntent::FromProfile;  // --intent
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
