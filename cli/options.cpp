#include "options.h"

#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace tovincli {

namespace {

const char kOverviewHelp[] = R"(Usage: tovin COMMAND [OPTIONS]

Puts pictures into Tovin styles, through the Tovin module as an image host runs it.

Commands:
  frame     put pictures into a style:    tovin frame --style NAME PICTURE...
  styles    list the styles you can name: tovin styles
  preview   one contact sheet of a photo in every style: tovin preview

  tovin COMMAND --help   shows the options of a command.
  tovin --version        shows the version.

Exit status: 0 when everything succeeded, 1 when a picture failed, 2 for a
mistake on the command line or a module that cannot be used.
)";

const char kFrameHelp[] = R"(Usage: tovin frame --style NAME [OPTIONS] PICTURE...

Puts each picture into the style NAME and writes the result to the output folder
as the picture's own name with the format's extension (photo.jpg -> framed/photo.png).
Pictures are framed on all cores; a picture that fails is reported as
"tovin: FILE: reason" and the others go on. Inputs are never written, and an
existing result is kept unless --overwrite is given. Multi-page and animated
files give their first page; 16-bit and floating-point pictures are brought to
8 bits per channel first.

Style:
  -s, --style NAME        the style (tovin styles lists them)
      --fill              scale the picture to cover the whole base, cutting off
                          what overhangs (default)
      --fit               scale the picture to lie wholly inside the base
      --align-h SIDE      left, center (default) or right: which part of the
                          picture stays when it overhangs (--fill), or where it
                          sits when it is narrower than the base (--fit)
      --align-v SIDE      top, middle (default) or bottom, the same way up and down
      --filter NAME       rescale filter: box, bilinear, bspline, bicubic,
                          catmullrom (default) or lanczos3

Output:
  -o, --output DIR        folder for the results (default ./framed, created if missing)
  -f, --format EXT        png (default, keeps transparency), jpg, tiff, webp, bmp,
                          tga, gif, ppm, jp2, jxr or another format FreeImage writes;
                          formats without an alpha channel get the framed
                          picture flattened over white
      --png-compression L fast (default, zlib level 1), default (FreeImage's own
                          default), best (level 9), none, or a level 0-9
      --quality N         quality 1-100 for jpg, webp and jxr (default 90)
      --overwrite         replace results that exist already

Running:
  -j, --jobs N            pictures at once (default: one per available core)
      --max-pixels N      refuse pictures of more than N pixels, from their header,
                          before decoding them: a number, or millions as 500M
                          (default 268M, about 16384 x 16384; 0: no limit). The
                          style's images are held to the same limit
  -q, --quiet             no progress bar (failures are still reported)
      --exact             decode every pixel of each picture; by default a large
                          JPEG or WebP is decoded at 1/2, 1/4 or 1/8 of its size
                          when that still covers twice the framed size (faster,
                          less memory, slightly different pixels)
      --module PATH       the Tovin module to load (default: the one installed
                          beside tovin, which reads its Tovin.setting)
  -h, --help              this text

Examples:
  tovin frame --style Instant holiday/*.jpg
  tovin frame --style Film --fit --align-h left -o strips --format jpg scans/*.tif
  tovin frame -s Vignette --filter lanczos3 --png-compression best -j 4 photo.png
  tovin frame -s Instant --max-pixels 600M panorama.tif
)";

const char kStylesHelp[] = R"(Usage: tovin styles [--names] [--module PATH]

Lists the styles in the module's style folder, one per line: the name, the size
of its base image, and "preloaded" for the styles that the module keeps in memory
(those its Tovin.setting lists under Preload; they frame fastest).

      --names         only the names, one per line (for scripts)
      --module PATH   the Tovin module whose settings name the style folder
  -h, --help          this text
)";

const char kPreviewHelp[] = R"(Usage: tovin preview [--photo FILE] [-o FILE] [OPTIONS]

Frames one photo into every style and writes a contact sheet (a PNG) with each
result labelled by its style name, for choosing a style by looking.

      --photo FILE    the photo (default: a sample photo installed with tovin)
  -o, --output FILE   the contact sheet (default preview.png)
      --overwrite     replace the contact sheet if it exists
      --fill, --fit, --align-h, --align-v, --filter, --max-pixels
                      as for tovin frame
      --module PATH   the Tovin module to load
  -h, --help          this text
)";

// Reads options the usual ways: "--name value", "--name=value", "-x value", "-xvalue".
class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::string>& arguments, size_t first)
        : arguments_(arguments), next_(first) {}

    bool AtEnd() const { return next_ >= arguments_.size(); }

    // The next argument; an option's name is split from an attached value.
    std::string Take() {
        std::string argument = arguments_[next_++];
        attached_.reset();
        if (argument.rfind("--", 0) == 0) {
            const auto equals = argument.find('=');
            if (equals != std::string::npos) {
                attached_ = argument.substr(equals + 1);
                argument.resize(equals);
            }
        } else if (argument.size() > 2 && argument[0] == '-' && argument[1] != '-') {
            attached_ = argument.substr(2);
            argument.resize(2);
        }
        return argument;
    }

    std::string Value(const std::string& option) {
        if (attached_) {
            std::string value = *attached_;
            attached_.reset();
            return value;
        }
        if (AtEnd()) throw UsageError("option " + option + " needs a value");
        return arguments_[next_++];
    }

    // An option that takes no value was given one ("--quiet=yes", "-qx").
    void NoValue(const std::string& option) {
        if (attached_) throw UsageError("option " + option + " takes no value");
    }

    std::vector<std::string> Rest() {
        std::vector<std::string> rest(arguments_.begin() + static_cast<long>(next_),
                                      arguments_.end());
        next_ = arguments_.size();
        return rest;
    }

private:
    const std::vector<std::string>& arguments_;
    size_t next_;
    std::optional<std::string> attached_;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int ParseNumber(const std::string& option, const std::string& value, int lowest, int highest) {
    size_t used = 0;
    int number = 0;
    try {
        number = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || number < lowest || number > highest)
        throw UsageError("option " + option + " takes a number from " + std::to_string(lowest) +
                         " to " + std::to_string(highest) + ", not \"" + value + "\"");
    return number;
}

char ParseAlignH(const std::string& value) {
    const std::string v = Lower(value);
    if (v == "left") return 'L';
    if (v == "center" || v == "centre") return 'C';
    if (v == "right") return 'R';
    throw UsageError("--align-h takes left, center or right, not \"" + value + "\"");
}

char ParseAlignV(const std::string& value) {
    const std::string v = Lower(value);
    if (v == "top") return 'T';
    if (v == "middle" || v == "center" || v == "centre") return 'M';
    if (v == "bottom") return 'B';
    throw UsageError("--align-v takes top, middle or bottom, not \"" + value + "\"");
}

struct FilterEntry {
    const char* name;
    int filter;
};
constexpr FilterEntry kFilters[] = {
    {"box", FILTER_BOX},           {"bilinear", FILTER_BILINEAR},
    {"bspline", FILTER_BSPLINE},   {"bicubic", FILTER_BICUBIC},
    {"catmullrom", FILTER_CATMULLROM}, {"lanczos3", FILTER_LANCZOS3},
};

int ParseFilter(const std::string& value) {
    std::string v = Lower(value);
    v.erase(std::remove(v.begin(), v.end(), '-'), v.end());  // catmull-rom
    if (v == "lanczos") v = "lanczos3";
    for (const FilterEntry& entry : kFilters)
        if (v == entry.name) return entry.filter;
    throw UsageError("--filter takes box, bilinear, bspline, bicubic, catmullrom or lanczos3, "
                     "not \"" + value + "\"");
}

// A pixel count: digits, or millions with an M or MP after them ("500M").
uint64_t ParseMaxPixels(const std::string& value) {
    std::string digits = Lower(value);
    uint64_t unit = 1;
    for (const char* suffix : {"mp", "m"}) {
        const size_t length = std::char_traits<char>::length(suffix);
        if (digits.size() > length && digits.compare(digits.size() - length, length, suffix) == 0) {
            digits.resize(digits.size() - length);
            unit = 1000000;
            break;
        }
    }
    const bool wellFormed = !digits.empty() && digits.size() <= 12 &&
                            std::all_of(digits.begin(), digits.end(),
                                        [](unsigned char c) { return std::isdigit(c); });
    if (!wellFormed)
        throw UsageError("--max-pixels takes a number of pixels, or of millions as 500M, not \"" +
                         value + "\"");
    return std::stoull(digits) * unit;
}

int ParsePngCompression(const std::string& value) {
    const std::string v = Lower(value);
    if (v == "fast" || v == "fastest") return 1;
    if (v == "default") return -1;
    if (v == "best" || v == "smallest") return 9;
    if (v == "none") return 0;
    if (v.size() == 1 && v[0] >= '0' && v[0] <= '9') return v[0] - '0';
    throw UsageError("--png-compression takes fast, default, best, none or a level 0-9, not \"" +
                     value + "\"");
}

// Options that frame and preview share. True when the option was one of them.
bool TakePlacementOption(const std::string& option, ArgumentReader& reader, Placement& placement) {
    if (option == "--fill") {
        reader.NoValue(option);
        placement.fit = false;
    } else if (option == "--fit") {
        reader.NoValue(option);
        placement.fit = true;
    } else if (option == "--align-h") {
        placement.alignH = ParseAlignH(reader.Value(option));
    } else if (option == "--align-v") {
        placement.alignV = ParseAlignV(reader.Value(option));
    } else if (option == "--filter") {
        placement.filter = ParseFilter(reader.Value(option));
    } else {
        return false;
    }
    return true;
}

[[noreturn]] void UnknownOption(const std::string& option, const char* command) {
    throw UsageError("unknown option " + option + " (tovin " + command + " --help lists them)");
}

bool IsOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

FrameOptions ParseFrame(ArgumentReader& reader, bool& help) {
    FrameOptions options;
    while (!reader.AtEnd()) {
        const std::string argument = reader.Take();
        if (argument == "--") {
            for (std::string& picture : reader.Rest()) options.pictures.push_back(picture);
            break;
        }
        if (!IsOption(argument)) {
            options.pictures.push_back(argument);
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            help = true;
            return options;
        }
        if (TakePlacementOption(argument, reader, options.placement)) continue;
        if (argument == "-s" || argument == "--style") {
            options.style = reader.Value(argument);
        } else if (argument == "-o" || argument == "--output") {
            options.outputDir = reader.Value(argument);
            if (options.outputDir.empty()) throw UsageError("option " + argument + " needs a folder");
        } else if (argument == "-f" || argument == "--format") {
            options.output.format = Lower(reader.Value(argument));
        } else if (argument == "--png-compression") {
            options.output.pngCompression = ParsePngCompression(reader.Value(argument));
        } else if (argument == "--quality") {
            options.output.quality = ParseNumber(argument, reader.Value(argument), 1, 100);
        } else if (argument == "-j" || argument == "--jobs") {
            options.jobs = static_cast<unsigned>(ParseNumber(argument, reader.Value(argument), 1, 4096));
        } else if (argument == "--max-pixels") {
            options.maxPixels = ParseMaxPixels(reader.Value(argument));
        } else if (argument == "--overwrite") {
            reader.NoValue(argument);
            options.output.overwrite = true;
        } else if (argument == "-q" || argument == "--quiet") {
            reader.NoValue(argument);
            options.quiet = true;
        } else if (argument == "--exact") {
            reader.NoValue(argument);
            options.exact = true;
        } else if (argument == "--module") {
            options.modulePath = reader.Value(argument);
        } else {
            UnknownOption(argument, "frame");
        }
    }
    if (options.style.empty() && !help)
        throw UsageError("tovin frame needs --style NAME (tovin styles lists the styles)");
    if (options.pictures.empty())
        throw UsageError("tovin frame needs at least one picture");
    return options;
}

StylesOptions ParseStyles(ArgumentReader& reader, bool& help) {
    StylesOptions options;
    while (!reader.AtEnd()) {
        const std::string argument = reader.Take();
        if (argument == "-h" || argument == "--help") {
            help = true;
            return options;
        }
        if (argument == "--names") {
            reader.NoValue(argument);
            options.namesOnly = true;
        } else if (argument == "--module") {
            options.modulePath = reader.Value(argument);
        } else if (IsOption(argument)) {
            UnknownOption(argument, "styles");
        } else {
            throw UsageError("tovin styles takes no arguments, not \"" + argument + "\"");
        }
    }
    return options;
}

PreviewOptions ParsePreview(ArgumentReader& reader, bool& help) {
    PreviewOptions options;
    while (!reader.AtEnd()) {
        const std::string argument = reader.Take();
        if (argument == "-h" || argument == "--help") {
            help = true;
            return options;
        }
        if (TakePlacementOption(argument, reader, options.placement)) continue;
        if (argument == "--photo") {
            options.photo = reader.Value(argument);
        } else if (argument == "--max-pixels") {
            options.maxPixels = ParseMaxPixels(reader.Value(argument));
        } else if (argument == "-o" || argument == "--output") {
            options.outputFile = reader.Value(argument);
            if (options.outputFile.empty()) throw UsageError("option " + argument + " needs a file");
        } else if (argument == "--overwrite") {
            reader.NoValue(argument);
            options.overwrite = true;
        } else if (argument == "--module") {
            options.modulePath = reader.Value(argument);
        } else if (IsOption(argument)) {
            UnknownOption(argument, "preview");
        } else {
            throw UsageError("tovin preview takes its photo as --photo FILE, not \"" + argument +
                             "\"");
        }
    }
    return options;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (arguments.empty()) throw UsageError("no command given (tovin --help lists them)");
    const std::string& command = arguments[0];
    if (command == "-h" || command == "--help" || command == "help") {
        line.command = Command::Help;
        return line;
    }
    if (command == "--version" || command == "version") {
        line.command = Command::Version;
        return line;
    }
    ArgumentReader reader(arguments, 1);
    bool help = false;
    if (command == "frame") {
        line.command = Command::Frame;
        line.frame = ParseFrame(reader, help);
    } else if (command == "styles") {
        line.command = Command::Styles;
        line.styles = ParseStyles(reader, help);
    } else if (command == "preview") {
        line.command = Command::Preview;
        line.preview = ParsePreview(reader, help);
    } else {
        throw UsageError("unknown command \"" + command + "\" (tovin --help lists them)");
    }
    if (help) {
        line.helpFor = line.command;
        line.command = Command::Help;
    }
    return line;
}

const char* HelpText(Command command) {
    switch (command) {
        case Command::Frame: return kFrameHelp;
        case Command::Styles: return kStylesHelp;
        case Command::Preview: return kPreviewHelp;
        default: return kOverviewHelp;
    }
}

const char* FilterName(int filter) {
    for (const FilterEntry& entry : kFilters)
        if (entry.filter == filter) return entry.name;
    return "?";
}

}  // namespace tovincli
