/*
 * Turns tovin's argument list into a CommandLine, with CLI11 doing the parsing and tovin's own
 * checks around it. BuildApp registers the top-level app and the frame, styles and preview
 * commands, binding each option straight to a field of the CommandLine it is given; Ruled attaches
 * a ValueRule that rewrites or refuses each value before CLI11 stores it, throwing UsageError with
 * tovin's wording. ParseCommandLine takes the words "help" and "version" itself, keeps words after
 * "--" away from CLI11, parses, then refuses unknown options, stray words and conflicting
 * combinations per command. HelpText builds a fresh app only to render help through HelpLayout,
 * which takes the text around the options from the CommandText table.
 */
#include "options.h"

#include <FreeImage.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cctype>
#include <functional>
#include <optional>
#include <span>

#include "shard.h"
#include "suggestions.h"
#include "text.h"

namespace tovincli {

namespace {

// The text around each command's options: usage and what it does above them,
// examples below. The options' own lines come from the option table.
struct CommandText {
    // Matched against the CLI11 app's name by TextOf; "tovin" is also the top-level app's name in
    // BuildApp.
    const char* name;
    const char* summary;  // one line, in the overview
    const char* about;    // above the options
    const char* footer;   // below them
};

// Its summary is also the top-level app's description in BuildApp; its about and footer surround
// the overview's groups and the list of commands.
constexpr CommandText kOverviewText = {
    "tovin", "frames pictures into styles",
    R"(Usage: tovin COMMAND [OPTIONS]

Puts pictures into Tovin styles, through the Tovin module as an image host runs it.
)",
    R"(  tovin COMMAND --help   shows the options of a command.
  tovin --version        shows the version.

Exit status: 0 when everything succeeded, 1 when a picture failed, 2 for a
mistake on the command line or a module that cannot be used.
)"};

constexpr CommandText kFrameText = {
    "frame", "put pictures into a style:    tovin frame --style NAME PICTURE...",
    R"(Usage: tovin frame --style NAME [OPTIONS] PICTURE...

Puts each picture into the style NAME and writes the result to the output folder
as the picture's own name with the format's extension (photo.jpg -> framed/photo.png).
Pictures are framed on all cores; a picture that fails is reported as
"tovin: FILE: reason" and the others go on. Inputs are never written, and an
existing result is kept unless --overwrite is given. Multi-page and animated
files give their first page; 16-bit pictures (and 10- or 12-bit HEIC and AVIF)
are converted to sRGB at 16 bits and brought to 8 bits per channel after,
floating-point ones scaled or
tone-mapped. A picture given as - alone is read from standard input.
)",
    R"(Examples:
  tovin frame --style Instant holiday/*.jpg
  tovin frame --style Film --fit --align-h left -o strips --format jpg scans/*.tif
  tovin frame -s Vignette --filter lanczos3 --png-compression best -j 4 photo.png
  tovin frame -s Instant --max-pixels 600M panorama.tif
  tovin frame -s Film -r --name '{name}-{style}.{ext}' -o framed holiday/
)"};

constexpr CommandText kStylesText = {
    "styles", "list the styles you can name: tovin styles",
    R"(Usage: tovin styles [--names] [--styles DIR] [--module PATH]

Lists the styles you can name, one per line: the name, the size of its base
image, and "preloaded" for the styles that the module keeps in memory (those its
Tovin.setting lists under Preload; they frame fastest). With styles of your own
(--styles, ~/.local/share/tovin/styles) each line also names the folder the
style comes from, and a style hidden by one of the same name is reported.
)",
    ""};

constexpr CommandText kPreviewText = {
    "preview", "one contact sheet of a photo in every style: tovin preview",
    R"(Usage: tovin preview [--photo FILE] [-o FILE] [OPTIONS]

Frames one photo into every style and writes a contact sheet (a PNG) with each
result labelled by its style name, for choosing a style by looking.
)",
    ""};

// TextOf walks this array in order and takes the first entry whose name matches.
constexpr const CommandText* kCommandTexts[] = {&kOverviewText, &kFrameText, &kStylesText,
                                                &kPreviewText};

// Any app whose name matches no entry gets the overview's text, so an unlisted command would show
// the overview's usage above its own options.
const CommandText& TextOf(const CLI::App& app) {
    for (const CommandText* text : kCommandTexts)
        if (app.get_name() == text->name) return *text;
    return kOverviewText;
}

// Descriptions start at column kOptionColumn, so each wraps to 80 - 1 - 26 = 53 characters.
constexpr size_t kHelpWidth = 80;
constexpr size_t kOptionColumn = 26;

// Words joined into lines no longer than width.
std::string Wrapped(const std::string& text, size_t width) {
    std::string wrapped, line;
    // Only single spaces split words: runs of spaces give empty words, which are skipped, and
    // newlines stay inside words. A word longer than width is never broken and takes a line alone.
    // With width 5, "ab cd ef" becomes "ab cd" (2 + 1 + 2 = 5 fits) then "ef" (5 + 1 + 2 = 8 does
    // not), joined by a newline, with none after the last line.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        // The !line.empty() test keeps an overlong first word from flushing an empty line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            wrapped += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return wrapped + line;
}

// Help in the layout of tovin's own texts: "-s, --style NAME" with the
// description wrapped beside it, options in their groups, the command's text
// above and below.
class HelpLayout : public CLI::Formatter {
public:
    // Sets the column at which CLI11 starts descriptions, the same kOptionColumn used to wrap
    // them.
    HelpLayout() { column_width(kOptionColumn); }

    // The usage text comes from the CommandText table instead of CLI11's own, so CLI11's generated
    // usage line never appears; groups and then commands follow, and the footer only when it is
    // not an empty string.
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
        const CommandText& text = TextOf(*app);
        std::string help = text.about;
        help += make_groups(app, mode);
        help += make_subcommands(app, mode);
        if (*text.footer) help += std::string("\n") + text.footer;
        // CLI11 puts a blank line both after a group and before the next.
        for (size_t at; (at = help.find("\n\n\n")) != std::string::npos;) help.erase(at, 1);
        return help;
    }

    // Each command is listed as its name in a 12-column field followed by its one-line summary
    // from the table.
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_name(), TextOf(*sub).summary, 12);
        return out.str();
    }

    // Short names come first as "-s, "; an option with none gets four spaces, the same width, so
    // long names line up. "-s,--style" gives "-s, --style" and "--fit" gives "    --fit".
    std::string make_option_name(const CLI::Option* option, bool) const override {
        std::string name;
        for (const std::string& letter : option->get_snames()) name += "-" + letter + ", ";
        if (name.empty()) name = "    ";
        std::string longNames;
        for (const std::string& word : option->get_lnames())
            longNames += (longNames.empty() ? "--" : ", --") + word;
        return name + longNames;
    }

    // Wrapping to the room right of the option column keeps each description line inside
    // kHelpWidth.
    std::string make_option_desc(const CLI::Option* option) const override {
        return Wrapped(option->get_description(), kHelpWidth - 1 - kOptionColumn);
    }
};

// A word the user may give for a value. Aliases are accepted but not offered.
struct Choice {
    // Compared with the user's word after lower-casing and hyphen removal, so it must itself be
    // lower case without hyphens.
    const char* word;
    // Handed to the option as a decimal string and cast to the field's type by AddChoice: a
    // FreeImage filter constant, a letter code, a compression level or an enum value.
    int value;
    // An alias is left out of the words listed in refusal messages but matches like any other
    // entry.
    bool alias = false;
};

// FilterName searches this table front to back, so each value's first entry must be the name to
// show: lanczos3 comes before its alias.
constexpr Choice kFilters[] = {
    {"box", FILTER_BOX},
    {"bilinear", FILTER_BILINEAR},
    {"bspline", FILTER_BSPLINE},
    {"bicubic", FILTER_BICUBIC},
    {"catmullrom", FILTER_CATMULLROM},
    {"lanczos3", FILTER_LANCZOS3},
    {"lanczos", FILTER_LANCZOS3, true},
};
// Sides are stored as letter codes; center and centre both give 'C', and only center is offered.
constexpr Choice kHorizontalAlignments[] = {
    {"left", 'L'}, {"center", 'C'}, {"right", 'R'}, {"centre", 'C', true}};
// Vertically, center and centre are aliases of middle, 'M'.
constexpr Choice kVerticalAlignments[] = {
    {"top", 'T'}, {"middle", 'M'}, {"bottom", 'B'}, {"center", 'M', true}, {"centre", 'M', true}};
// With OneOf(kPngCompressions, 0, 9) a bare number 0 to 9 is taken too, while -1 is reachable only
// through the word default.
constexpr Choice kPngCompressions[] = {
    {"fast", 1}, {"default", -1}, {"best", 9}, {"none", 0}, {"fastest", 1, true},
    {"smallest", 9, true}};
// Enum values pass through int so the shared Choice layout can hold them; AddChoice casts them
// back.
constexpr Choice kFailOnLevels[] = {
    {"none", static_cast<int>(FailOn::None)},
    {"truncated", static_cast<int>(FailOn::Truncated)},
    {"error", static_cast<int>(FailOn::Error)},
    {"warning", static_cast<int>(FailOn::Warning)},
};

constexpr Choice kIntents[] = {
    {"perceptual", static_cast<int>(RenderingIntent::Perceptual)},
    {"relative", static_cast<int>(RenderingIntent::RelativeColorimetric)},
    {"saturation", static_cast<int>(RenderingIntent::Saturation)},
    {"absolute", static_cast<int>(RenderingIntent::AbsoluteColorimetric)},
};

// "a, b or c"
std::string Listed(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

// Accepts an optional leading minus and ASCII digits only, no plus sign or spaces; leading zeros
// are fine, "007" gives 7. The nine-character cap keeps std::stoi within int range, since
// 999999999 fits. "-" alone, "" and any value outside lowest..highest give nullopt.
std::optional<int> WholeNumber(const std::string& text, int lowest, int highest) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const int number = negative ? -std::stoi(digits) : std::stoi(digits);
    if (number < lowest || number > highest) return std::nullopt;
    return number;
}

// What an option accepts: its values in words for the message that refuses
// another, and the value in the form the option's field is read from.
struct ValueRule {
    // The words after "takes" in the refusal message.
    std::string allowed;
    // Returns the text CLI11 then parses into the field, or nullopt to refuse the value.
    std::function<std::optional<std::string>(const std::string&)> convert;
};

// Hands on the number rewritten by std::to_string, so "042" for --quality becomes "42".
ValueRule NumberFrom(int lowest, int highest) {
    return {"a number from " + std::to_string(lowest) + " to " + std::to_string(highest),
            [=](const std::string& value) -> std::optional<std::string> {
                const std::optional<int> number = WholeNumber(value, lowest, highest);
                if (!number) return std::nullopt;
                return std::to_string(*number);
            }};
}

// One of the words (letter case and hyphens ignored: Catmull-Rom), or with
// lowest <= highest also a number in that range.
ValueRule OneOf(std::span<const Choice> choices, int lowest = 0, int highest = -1) {
    std::vector<std::string> offered;
    for (const Choice& choice : choices)
        if (!choice.alias) offered.push_back(choice.word);
    if (lowest <= highest)
        offered.push_back("a level from " + std::to_string(lowest) + " to " + std::to_string(highest));
    // The span points into the static tables above, so the rule stays usable after OneOf returns;
    // words are tried before numbers.
    return {Listed(offered), [=](const std::string& value) -> std::optional<std::string> {
                std::string word = AsciiLower(value);
                word.erase(std::remove(word.begin(), word.end(), '-'), word.end());
                for (const Choice& choice : choices)
                    if (word == choice.word) return std::to_string(choice.value);
                if (lowest <= highest && WholeNumber(value, lowest, highest))
                    return std::to_string(*WholeNumber(value, lowest, highest));
                return std::nullopt;
            }};
}

// A pixel count: digits, or millions with an M or MP after them ("500M").
ValueRule PixelCount() {
    return {"a number of pixels, or of millions as 500M",
            [](const std::string& value) -> std::optional<std::string> {
                std::string digits = AsciiLower(value);
                uint64_t unit = 1;
                // "mp" is tried before "m", so "500MP" loses both letters instead of leaving
                // "500p"; a suffix needs a character before it, so "m" alone stays and is refused.
                for (const std::string suffix : {"mp", "m"}) {
                    if (digits.size() > suffix.size() && digits.ends_with(suffix)) {
                        digits.resize(digits.size() - suffix.size());
                        unit = 1000000;
                        break;
                    }
                }
                // At most 12 digits, so even 999999999999 millions, about 1e18, stays below the
                // 64-bit limit in the multiplication. "268M" gives "268000000"; "1.5M" is refused
                // for its point.
                const bool wellFormed =
                    !digits.empty() && digits.size() <= 12 &&
                    std::all_of(digits.begin(), digits.end(),
                                [](unsigned char c) { return std::isdigit(c); });
                if (!wellFormed) return std::nullopt;
                return std::to_string(std::stoull(digits) * unit);
            }};
}

// Seconds, with a fraction if wanted ("0.4", "2"), from 0 up to highest.
ValueRule SecondsUpTo(int highest) {
    return {"a number of seconds from 0 to " + std::to_string(highest) + ", as 0.4",
            [=](const std::string& value) -> std::optional<std::string> {
                const size_t point = value.find('.');
                const std::string whole = value.substr(0, point);
                const std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
                const auto digits = [](const std::string& text) {
                    return std::all_of(text.begin(), text.end(),
                                       [](unsigned char c) { return std::isdigit(c); });
                };
                // Refuses an empty value, a lone ".", a trailing point ("2."), signs and anything
                // but digits; a leading point is fine, ".5" meaning 0.5. Six whole digits and
                // three fraction digits keep std::stoi in range.
                if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
                    whole.size() > 6 || fraction.size() > 3 ||
                    (point != std::string::npos && fraction.empty()))
                    return std::nullopt;
                // By hand rather than strtod, which reads a decimal comma in some locales.
                const double seconds =
                    (whole.empty() ? 0 : std::stoi(whole)) +
                    (fraction.empty() ? 0 : std::stoi(fraction) / std::pow(10.0, fraction.size()));
                // "0.4" gives 0 + 4 / 10^1 = 0.4 and "2.25" gives 2 + 25 / 100 = 2.25; anything
                // above highest, such as 3600.001 for --settle, is refused.
                if (seconds > highest) return std::nullopt;
                return std::to_string(seconds);
            }};
}

// what is the phrase after "takes" in the refusal, as "a folder"; any non-empty text passes
// unchanged.
ValueRule NotEmpty(const char* what) {
    return {what, [](const std::string& value) -> std::optional<std::string> {
                if (value.empty()) return std::nullopt;
                return value;
            }};
}

// K/N with 0 <= K < N, or auto.
ValueRule ShardRule() {
    return {"K/N (share K of N, from 0) or auto",
            [](const std::string& value) -> std::optional<std::string> {
                // Only the form is checked here; the text itself, "auto" included, reaches
                // frame.shard unchanged.
                if (value == "auto" || ParseShard(value)) return value;
                return std::nullopt;
            }};
}

// Never refuses: any value is lower-cased, so "PNG" and "png" name the same format.
ValueRule LowerCase() {
    return {"a format name", [](const std::string& value) { return AsciiLower(value); }};
}

// The option's value passes through the rule before the field reads it; a value
// the rule refuses is a UsageError naming the option and what it takes.
CLI::Option* Ruled(CLI::Option* option, const ValueRule& rule) {
    const std::string name = option->get_name();
    // transform lets the validator rewrite the value in place before CLI11 converts it into the
    // field, and the empty string returned tells CLI11 the value passed. A refusal throws
    // UsageError directly rather than returning a message, so the text is tovin's own: the
    // option's name, "takes", the rule's words and the value in quotes.
    option->transform(CLI::Validator(
        [name, rule](std::string& value) -> std::string {
            const std::optional<std::string> converted = rule.convert(value);
            if (!converted)
                throw UsageError(name + " takes " + rule.allowed + ", not \"" + value + "\"");
            value = *converted;
            return {};
        },
        ""));
    return option;
}

// The option is parsed as an int, so the rule must turn each accepted word into a decimal number;
// the callback then casts it to Field. The field is held by reference and must outlive the parse,
// which the CommandLine does in both callers of BuildApp.
template <typename Field>
CLI::Option* AddChoice(CLI::App& app, const std::string& names, Field& field,
                       const ValueRule& rule, const std::string& help) {
    CLI::Option* option = app.add_option_function<int>(
        names, [&field](int value) { field = static_cast<Field>(value); }, help);
    return Ruled(option, rule);
}

// --fill and --fit: the last one given counts.
void AddPlacementOptions(CLI::App& app, Placement& placement, const char* group) {
    // trigger_on_parse runs each callback as its flag is met, so the last of --fill and --fit
    // given would set placement.fit; RefuseFitWithFill refuses both together for frame and
    // preview, the two commands that add these options.
    app.add_flag_callback("--fill", [&placement] { placement.fit = false; },
                          "scale the picture to cover the whole base, cutting off what "
                          "overhangs (default)")
        ->trigger_on_parse()
        ->group(group);
    app.add_flag_callback("--fit", [&placement] { placement.fit = true; },
                          "scale the picture to lie wholly inside the base")
        ->trigger_on_parse()
        ->group(group);
    AddChoice(app, "--align-h", placement.alignH, OneOf(kHorizontalAlignments),
              "left, center (default) or right: which part of the picture stays when it "
              "overhangs (--fill), or where it sits when it is narrower than the base (--fit)")
        ->type_name("SIDE")
        ->group(group);
    AddChoice(app, "--align-v", placement.alignV, OneOf(kVerticalAlignments),
              "top, middle (default) or bottom, the same way up and down")
        ->type_name("SIDE")
        ->group(group);
    AddChoice(app, "--filter", placement.filter, OneOf(kFilters),
              "rescale filter: box, bilinear, bspline, bicubic, catmullrom (default) or lanczos3")
        ->type_name("NAME")
        ->group(group);
}

void AddMaxPixels(CLI::App& app, uint64_t& maxPixels, const char* group) {
    // The value reaches maxPixels as plain digits: "600M" is stored as 600000000.
    Ruled(app.add_option("--max-pixels", maxPixels,
                         "refuse pictures of more than N pixels, from their header, before "
                         "decoding them: a number, or millions as 500M (default 268M, about "
                         "16384 x 16384; 0: no limit). The style's images are held to the same "
                         "limit"),
          PixelCount())
        ->type_name("N")
        ->group(group);
}

void AddStyleFolders(CLI::App& app, std::vector<std::string>& styleDirs, const char* group) {
    // expected(1) with allow_extra_args(false) makes each --styles take one folder, so the word
    // after it is not swallowed as a second; TakeAll overrides the app's TakeLast default so
    // repeats gather in the order given.
    app.add_option("--styles", styleDirs,
                   "use the styles in the folder DIR as well as the installed ones (may be given "
                   "more than once); a name in two folders is taken from the first given, "
                   "before ~/.local/share/tovin/styles and the installed ones")
        ->type_name("DIR")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(group);
}

void AddModule(CLI::App& app, std::string& modulePath, const char* group) {
    app.add_option("--module", modulePath,
                   "the Tovin module to load (default: the one installed beside tovin, which "
                   "reads its Tovin.setting)")
        ->type_name("PATH")
        ->group(group);
}

// The help flag last, so that it closes the last group.
void AddHelp(CLI::App& app, const char* group) {
    // set_help_flag replaces CLI11's own help flag; the group puts it in the section passed in.
    app.set_help_flag("-h,--help", "this text")->group(group);
}

void AddFrame(CLI::App& app, FrameOptions& frame) {
    const char* style = "Style";
    app.add_option("-s,--style", frame.style, "the style (tovin styles lists them)")
        ->type_name("NAME")
        ->group(style);
    AddStyleFolders(app, frame.styleDirs, style);
    AddPlacementOptions(app, frame.placement, style);

    const char* pictures = "Pictures";
    app.add_flag("-r,--recursive", frame.recursive,
                 "frame a folder given as a picture with all its sub-folders; the results "
                 "mirror its tree in the output folder")
        ->group(pictures);
    AddChoice(app, "--fail-on", frame.failOn, OneOf(kFailOnLevels),
              "how damaged a picture must be to be refused, by what its decoder reports: none "
              "(frame whatever could be decoded), truncated (default: files that end early or "
              "whose data is corrupt), error (any decoder error) or warning (any warning too)")
        ->type_name("LEVEL")
        ->group(pictures);
    app.add_flag("--exact", frame.exact,
                 "decode every pixel of each picture and scale it with FreeImage's own rescale "
                 "(the workers hold at most 268 MP of such pictures at once; a larger one is "
                 "framed alone); otherwise a large picture (JPEG, WebP, PNG, TIFF, HEIC, AVIF) is reduced with a "
                 "low-pass filter while it is decoded, to a size that still covers twice the "
                 "style, keeping 16 bits where it has them, and scaled by tovin's faster rescale "
                 "with the same filter (faster and far less memory; the difference is too small "
                 "to see, fine patterns included)")
        ->group(pictures);
    AddChoice(app, "--intent", frame.intent, OneOf(kIntents),
              "rendering intent for pictures with a colour profile: perceptual, relative, "
              "saturation or absolute (colorimetric), where the profile holds it; default: "
              "the intent the profile names")
        ->type_name("INTENT")
        ->group(pictures);
    AddMaxPixels(app, frame.maxPixels, pictures);
    app.add_flag("--watch", frame.watch,
                 "hot folder: frame the pictures in the folders given, then each picture that "
                 "arrives in them once it is complete, until interrupted (Ctrl-C, SIGTERM); with "
                 "-r, sub-folders too")
        ->group(pictures);
    Ruled(app.add_option("--settle", frame.settleSeconds,
                         "with --watch: read a picture once it has been left alone this long "
                         "after its last write (default 0.4); longer for slow network shares or "
                         "cameras that pause between pieces, 0 for tools that move finished "
                         "files in"),
          SecondsUpTo(3600))
        ->type_name("SECONDS")
        ->group(pictures);
    // NotEmpty refuses --files-from "" so that an empty filesFrom always means the option was not
    // given, which RefuseFrameCombinations and ParseCommandLine rely on.
    Ruled(app.add_option("--files-from", frame.filesFrom,
                         "frame the pictures named in FILE too, one name a line (with -0, each "
                         "ended by a NUL byte); - reads the names from standard input"),
          NotEmpty("a file"))
        ->type_name("FILE")
        ->group(pictures);
    app.add_flag("-0,--null", frame.nullSeparated,
                 "the names of --files-from end in NUL bytes (find -print0), so that they may "
                 "hold new lines")
        ->group(pictures);

    const char* output = "Output";
    // An empty folder is refused, while "-" passes and is compared later when --shard is given.
    Ruled(app.add_option("-o,--output", frame.outputDir,
                         "folder for the results (default ./framed, created if missing); - "
                         "writes the one result to standard output"),
          NotEmpty("a folder"))
        ->type_name("DIR")
        ->group(output);
    app.add_option("--name", frame.nameTemplate,
                   "name the results by TEMPLATE, in which {name} is the picture's name "
                   "without its extension, {style} the style, {ext} the format's extension, "
                   "{srcext} the picture's own extension as written and {dir} the folder it was "
                   "named in (or below the -r folder; a / in it makes sub-folders of the output "
                   "folder, never outside it) (default {name}.{ext})")
        ->type_name("TEMPLATE")
        ->group(output);
    Ruled(app.add_option("-f,--format", frame.output.format,
                         "png (default, keeps transparency), jpg, tiff, webp, avif, heic, bmp, "
                         "tga, gif, ppm, jp2 or another format FreeImage writes; formats without "
                         "an alpha channel get the framed picture flattened over white"),
          LowerCase())
        ->type_name("EXT")
        ->group(output);
    // The word table combined with a bare level from 0 to 9.
    AddChoice(app, "--png-compression", frame.output.pngCompression,
              OneOf(kPngCompressions, 0, 9),
              "fast (default, zlib level 1), default (FreeImage's own default), best (level "
              "9), none, or a level 0-9")
        ->type_name("L")
        ->group(output);
    Ruled(app.add_option("--quality", frame.output.quality,
                         "quality 1-100 for jpg, webp, avif and heic (default 90)"),
          NumberFrom(1, 100))
        ->type_name("N")
        ->group(output);
    Ruled(app.add_option("--dpi", frame.output.dpi,
                         "the print resolution the results state, in dots per inch (JPEG, PNG, "
                         "TIFF and BMP in their own fields, and in the EXIF, even with --strip); "
                         "without it a result states the picture's own"),
          NumberFrom(1, 65535))
        ->type_name("N")
        ->group(output);
    app.add_flag("--strip", frame.strip,
                 "leave the picture's metadata (EXIF, XMP, IPTC) out of the results; without "
                 "it they are kept, GPS positions included")
        ->group(output);
    app.add_flag("--overwrite", frame.output.overwrite, "replace results that exist already")
        ->group(output);
    app.add_flag("--dry-run", frame.dryRun,
                 "list what would be written, skipped and refused, and write nothing")
        ->group(output);

    const char* running = "Running";
    // At least one job and at most 4096; anything else is refused before it reaches frame.jobs.
    Ruled(app.add_option("-j,--jobs", frame.jobs,
                         "pictures at once (default: one per available core)"),
          NumberFrom(1, 4096))
        ->type_name("N")
        ->group(running);
    Ruled(app.add_option("--shard", frame.shard,
                         "frame only share K of N (K from 0) of the pictures, so that N runs on "
                         "other machines frame the rest: pictures that want one result go to "
                         "one share, chosen by a hash of the result's path; auto takes the "
                         "share from a Slurm or AWS Batch array job's variables"),
          ShardRule())
        ->type_name("K/N")
        ->group(running);
    app.add_flag("-q,--quiet", frame.quiet,
                 "no progress bar (failures are still reported, and the shard's counts)")
        ->group(running);
    AddModule(app, frame.modulePath, running);
    AddHelp(app, running);

    // Takes every leftover word as a picture; the empty group keeps this positional out of the
    // help's groups, the usage text naming it instead.
    app.add_option("PICTURE", frame.pictures)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group("");
}

void AddStyles(CLI::App& app, StylesOptions& styles) {
    const char* options = "Options";
    app.add_flag("--names", styles.namesOnly, "only the names, one per line (for scripts)")
        ->group(options);
    AddStyleFolders(app, styles.styleDirs, options);
    AddModule(app, styles.modulePath, options);
    AddHelp(app, options);
}

void AddPreview(CLI::App& app, PreviewOptions& preview) {
    const char* options = "Options";
    app.add_option("--photo", preview.photo,
                   "the photo (default: a sample photo installed with tovin)")
        ->type_name("FILE")
        ->group(options);
    Ruled(app.add_option("-o,--output", preview.outputFile,
                         "the contact sheet (default preview.png)"),
          NotEmpty("a file"))
        ->type_name("FILE")
        ->group(options);
    app.add_flag("--overwrite", preview.overwrite, "replace the contact sheet if it exists")
        ->group(options);
    AddStyleFolders(app, preview.styleDirs, options);
    AddPlacementOptions(app, preview.placement, options);
    AddMaxPixels(app, preview.maxPixels, options);
    AddModule(app, preview.modulePath, options);
    AddHelp(app, options);
}

// The names a misspelt option of this command may have meant: its long names.
std::vector<std::string> LongOptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    return names;
}

[[noreturn]] void RefuseUnknownOption(const CLI::App& app, const std::string& argument) {
    // Anything from "=" on is dropped, so "--stlye=Film" is reported as --stlye and matched
    // without its value.
    std::string option = argument.substr(0, argument.find('='));
    std::string message = "unknown option " + option;
    // Only long options get a suggestion, from this command's long names; an empty result from
    // DidYouMean leaves the message bare.
    if (option.rfind("--", 0) == 0) {
        if (const std::string suggestion = DidYouMean(option, LongOptionNames(app));
            !suggestion.empty())
            message += "; " + suggestion;
    }
    // A command has a parent app, so the hint points at that command's own help.
    const std::string command = app.get_parent() ? "tovin " + app.get_name() : "tovin";
    throw UsageError(message + " (" + command + " --help lists them)");
}

// A lone "-" is not an option: it names standard input as a picture or a list of names.
bool IsOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// CLI11's own messages for a value missing or given to a flag, as tovin says them.
std::string InUsersWords(const CLI::ParseError& error) {
    // Matched on CLI11's message text: "--style: 1 required NAME missing" becomes "--style needs a
    // value: NAME", the 8 being the length of " missing". "--strip was given a disallowed flag
    // override" becomes "--strip takes no value", with "--" added when the name lacks a dash. Any
    // other message passes through unchanged.
    const std::string text = error.what();
    const std::string missing = ": 1 required ", flagValue = " was given a disallowed flag override";
    if (const size_t at = text.find(missing); at != std::string::npos && text.ends_with(" missing"))
        return text.substr(0, at) + " needs a value: " +
               text.substr(at + missing.size(), text.size() - at - missing.size() - 8);
    if (text.ends_with(flagValue)) {
        const std::string flag = text.substr(0, text.size() - flagValue.size());
        return (flag.starts_with("-") ? "" : "--") + flag + " takes no value";
    }
    return text;
}

// CLI11 leaves the options it does not know among the remaining arguments.
void RefuseUnknownOptions(const CLI::App& app) {
    // Throws on the first argument that looks like an option; plain words are left for the caller.
    for (const std::string& argument : app.remaining())
        if (IsOption(argument)) RefuseUnknownOption(app, argument);
}

// Words given to a command that takes none, before or after "--".
void RefuseWords(const CLI::App& app, const std::vector<std::string>& afterMark,
                 const std::string& refusal) {
    // Unknown options are checked first, so "-x" gets the unknown-option message with its
    // suggestion rather than the command's refusal. Leftover words come before words after "--" in
    // choosing the one quoted.
    RefuseUnknownOptions(app);
    std::vector<std::string> words = app.remaining();
    words.insert(words.end(), afterMark.begin(), afterMark.end());
    if (!words.empty()) throw UsageError(refusal + ", not \"" + words.front() + "\"");
}

// --fit and --fill ask for opposite things; the last one given would win in silence.
void RefuseFitWithFill(const CLI::App& command) {
    if (command.count("--fit") > 0 && command.count("--fill") > 0)
        throw UsageError("--fit and --fill cannot both be given: --fill covers the whole base, "
                         "--fit lies wholly inside it");
}

// Options of frame that cannot go together.
void RefuseFrameCombinations(const FrameOptions& frame) {
    if (frame.nullSeparated && frame.filesFrom.empty())
        throw UsageError("-0 says how --files-from separates its names; give --files-from FILE");
    const bool pictureFromStandardInput =
        std::find(frame.pictures.begin(), frame.pictures.end(), "-") != frame.pictures.end();
    // Both would be read from standard input, which holds a single stream.
    if (frame.filesFrom == "-" && pictureFromStandardInput)
        throw UsageError("standard input cannot hold both the list of --files-from - and a "
                         "picture (-)");
    if (!frame.shard.empty() && frame.watch)
        throw UsageError("--shard splits a batch; --watch frames pictures as they arrive, one "
                         "watch per folder");
    if (!frame.shard.empty() && frame.outputDir == "-")
        throw UsageError("--shard splits a batch into shares; -o - writes one result");
}

[[noreturn]] void RefuseUnknownCommand(const CLI::App& app, const std::string& word) {
    std::vector<std::string> commands;
    // An empty filter makes get_subcommands return every command, so the suggestion is drawn from
    // frame, styles and preview.
    for (const CLI::App* command : app.get_subcommands({})) commands.push_back(command->get_name());
    const std::string suggestion = DidYouMean(word, commands);
    throw UsageError("unknown command \"" + word + "\"" +
                     (suggestion.empty() ? "" : "; " + suggestion) + " (tovin --help lists them)");
}

}  // namespace

// Every option writes into line, which must outlive both the app and any parse with it.
std::unique_ptr<CLI::App> BuildApp(CommandLine& line) {
    auto app = std::make_unique<CLI::App>(kOverviewText.summary, "tovin");
    app->formatter(std::make_shared<HelpLayout>());
    // Options given twice: the last counts, as in most commands.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // A flag given a value, as --strip=yes, becomes a CLI11 error that InUsersWords rewords.
    app->option_defaults()->disable_flag_override();
    // Unknown arguments are kept as remaining words instead of failing the parse, so
    // ParseCommandLine can refuse them in tovin's words with suggestions.
    app->allow_extras();
    // One command at most, so that a picture named like a command (styles) is a picture.
    app->require_subcommand(0, 1);
    app->add_flag("--version")->description("the version of tovin")->group("Options");
    AddHelp(*app, "Options");

    CLI::App* frame = app->add_subcommand(kFrameText.name, kFrameText.summary);
    CLI::App* styles = app->add_subcommand(kStylesText.name, kStylesText.summary);
    CLI::App* preview = app->add_subcommand(kPreviewText.name, kPreviewText.summary);
    // Each command keeps its own extras too; the Commands group lists all three under one heading
    // in the overview help.
    for (CLI::App* command : {frame, styles, preview}) {
        command->allow_extras();
        command->group("Commands");
    }
    AddFrame(*frame, line.frame);
    AddStyles(*styles, line.styles);
    AddPreview(*preview, line.preview);
    return app;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (arguments.empty()) throw UsageError("no command given (tovin --help lists them)");
    // "help" and "version" as the first word are taken before CLI11 sees anything, so the words
    // after them are ignored; "help" returns the CommandLine with its defaults untouched.
    if (arguments[0] == "help") return line;
    if (arguments[0] == "version") {
        line.command = Command::Version;
        return line;
    }
    std::unique_ptr<CLI::App> app = BuildApp(line);
    CLI::App* frame = app->get_subcommand(kFrameText.name);
    CLI::App* styles = app->get_subcommand(kStylesText.name);
    CLI::App* preview = app->get_subcommand(kPreviewText.name);
    // With require_subcommand(0, 1) at most one command is parsed; none means the top level.
    const auto given = [&]() {
        if (frame->parsed()) return Command::Frame;
        if (styles->parsed()) return Command::Styles;
        if (preview->parsed()) return Command::Preview;
        return Command::Help;
    };

    // Words after "--" are pictures whatever they look like. CLI11 would hand
    // them to the top level once the command's positional has a value, so they
    // are kept from it.
    const auto mark = std::find(arguments.begin(), arguments.end(), "--");
    const std::vector<std::string> afterMark(mark == arguments.end() ? mark : mark + 1,
                                             arguments.end());
    // CLI11's vector parse consumes arguments from the back, so the words before "--" are passed
    // reversed. "frame -s Film a.jpg -- -b.jpg" gives afterMark {"-b.jpg"} and reversed {"a.jpg",
    // "Film", "-s", "frame"}.
    std::vector<std::string> reversed(std::make_reverse_iterator(mark), arguments.rend());
    try {
        app->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // A --help anywhere sets helpFor to the command it came with, or to Help for the top
        // level.
        line.command = Command::Help;
        line.helpFor = given();
        return line;
    } catch (const CLI::ParseError& error) {
        throw UsageError(InUsersWords(error));
    }

    line.command = given();
    switch (line.command) {
        case Command::Frame:
            // Leftover options are refused before the style and picture checks, so a misspelt
            // option is reported first.
            RefuseUnknownOptions(*frame);
            RefuseFitWithFill(*frame);
            // Words after "--" join the pictures after the positional ones, whatever they look
            // like.
            line.frame.pictures.insert(line.frame.pictures.end(), afterMark.begin(),
                                       afterMark.end());
            if (line.frame.style.empty())
                throw UsageError("tovin frame needs --style NAME (tovin styles lists the styles)");
            // Pictures may come solely from --files-from.
            if (line.frame.pictures.empty() && line.frame.filesFrom.empty())
                throw UsageError("tovin frame needs at least one picture");
            RefuseFrameCombinations(line.frame);
            break;
        case Command::Styles:
            RefuseWords(*styles, afterMark, "tovin styles takes no arguments");
            break;
        case Command::Preview:
            RefuseWords(*preview, afterMark, "tovin preview takes its photo as --photo FILE");
            RefuseFitWithFill(*preview);
            break;
        default: {
            // The first word that is not understood, in the order given.
            std::vector<std::string> words = app->remaining();
            words.insert(words.end(), afterMark.begin(), afterMark.end());
            for (const std::string& word : words) {
                if (IsOption(word)) RefuseUnknownOption(*app, word);
                RefuseUnknownCommand(*app, word);
            }
            // --version with no command is the only way through; an empty argument list was
            // already refused above.
            if (app->get_option("--version")->count() > 0) line.command = Command::Version;
            else throw UsageError("no command given (tovin --help lists them)");
        }
    }
    return line;
}

std::string HelpText(Command command) {
    CommandLine line;
    // A fresh app is built only to render help; the throwaway line gives its options somewhere to
    // bind. Help and Version give the overview.
    const std::unique_ptr<CLI::App> app = BuildApp(line);
    const char* name = command == Command::Frame     ? kFrameText.name
                       : command == Command::Styles  ? kStylesText.name
                       : command == Command::Preview ? kPreviewText.name
                                                     : nullptr;
    return name ? app->get_subcommand(name)->help() : app->help();
}

const char* FilterName(int filter) {
    // First match wins, so FILTER_LANCZOS3 gives lanczos3 rather than its alias; a value in no
    // entry gives "?".
    for (const Choice& choice : kFilters)
        if (choice.value == filter) return choice.word;
    return "?";
}

}  // namespace tovincli
