// tovin's command line read into its fields, and "did you mean" for misspelt
// names. Mistakes are tested end to end in cli_test.cpp, where the exit status
// and the message are what the user sees.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <set>

#include "options.h"
#include "suggestions.h"

namespace tovintest {
namespace {

using tovincli::Command;
using tovincli::CommandLine;
using tovincli::FailOn;
using tovincli::ParseCommandLine;
using tovincli::UsageError;

using Arguments = std::vector<std::string>;

// Builds the line "frame --style Film <options> photo.jpg", so the given options always sit
// between the style and the one picture, and parses it. EXPECT_EQ rather than ASSERT lets the line
// still be returned when the command differs. A UsageError from ParseCommandLine passes straight
// out to the caller, which the mistakes test below relies on.
CommandLine Frame(Arguments options) {
    Arguments arguments{"frame", "--style", "Film"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("photo.jpg");
    const CommandLine line = ParseCommandLine(arguments);
    EXPECT_EQ(line.command, Command::Frame);
    return line;
}

// Nine spellings map to six filters: aliases such as "lanczos" and "Catmull-Rom" and upper case
// such as "BOX" are accepted. Both frame and preview are checked for each name.
TEST(Options, EveryFilterNameGivesItsOwnFilter) {
    const std::pair<std::string, int> filters[] = {
        {"box", FILTER_BOX},           {"bilinear", FILTER_BILINEAR},
        {"bspline", FILTER_BSPLINE},   {"bicubic", FILTER_BICUBIC},
        {"catmullrom", FILTER_CATMULLROM}, {"lanczos3", FILTER_LANCZOS3},
        {"Catmull-Rom", FILTER_CATMULLROM}, {"lanczos", FILTER_LANCZOS3},
        {"BOX", FILTER_BOX},
    };
    // Collects the distinct filter constants. Of the nine entries, Catmull-Rom, Lanczos3 and box
    // each appear twice, leaving 9 - 3 = 6, which proves that no two different filters share a
    // constant.
    std::set<int> seen;
    for (const auto& [name, filter] : filters) {
        EXPECT_EQ(Frame({"--filter", name}).frame.placement.filter, filter) << name;
        EXPECT_EQ(ParseCommandLine({"preview", "--filter", name}).preview.placement.filter, filter)
            << name;
        seen.insert(filter);
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(Frame({}).frame.placement.filter, FILTER_CATMULLROM) << "the default";
}

// "center" gives 'C' on the horizontal axis but 'M' on the vertical one, so each axis has its own
// table of words. "Right" shows that case is ignored.
TEST(Options, EachAlignmentWordGivesItsLetter) {
    const std::pair<std::string, char> horizontal[] = {
        {"left", 'L'}, {"center", 'C'}, {"centre", 'C'}, {"right", 'R'}, {"Right", 'R'}};
    for (const auto& [word, letter] : horizontal)
        EXPECT_EQ(Frame({"--align-h", word}).frame.placement.alignH, letter) << word;
    const std::pair<std::string, char> vertical[] = {
        {"top", 'T'}, {"middle", 'M'}, {"center", 'M'}, {"bottom", 'B'}};
    for (const auto& [word, letter] : vertical)
        EXPECT_EQ(Frame({"--align-v", word}).frame.placement.alignV, letter) << word;
    const CommandLine defaults = Frame({});
    EXPECT_EQ(defaults.frame.placement.alignH, 'C');
    EXPECT_EQ(defaults.frame.placement.alignV, 'M');
}

// Words and digits both reach the PNG level: "best" and "smallest" give 9, "fast" gives 1, "none"
// gives 0, and "default" gives -1. The default when the option is absent is 1, not the -1 that
// "default" yields.
TEST(Options, NumbersAndLevelsReadAsTheirValues) {
    const std::pair<std::string, int> levels[] = {
        {"best", 9}, {"smallest", 9}, {"fast", 1}, {"none", 0}, {"default", -1}, {"0", 0},
        {"6", 6},    {"9", 9}};
    for (const auto& [word, level] : levels)
        EXPECT_EQ(Frame({"--png-compression", word}).frame.output.pngCompression, level) << word;
    EXPECT_EQ(Frame({}).frame.output.pngCompression, 1);

    EXPECT_EQ(Frame({"--quality", "1"}).frame.output.quality, 1);
    // The "--name=value" form and the attached short form "-j12" are read like a separate value.
    EXPECT_EQ(Frame({"--quality=100"}).frame.output.quality, 100);
    EXPECT_EQ(Frame({}).frame.output.quality, 90);
    EXPECT_EQ(Frame({"-j", "1"}).frame.jobs, 1u);
    EXPECT_EQ(Frame({"-j12"}).frame.jobs, 12u);
    EXPECT_EQ(Frame({"--jobs", "4096"}).frame.jobs, 4096u);
    // Zero can only come from the unset default, since a given --jobs must lie between 1 and 4096,
    // as the mistakes table shows.
    EXPECT_EQ(Frame({}).frame.jobs, 0u) << "one per core";
    // A leading dot (".5") and whole numbers are accepted, up to the limit of 3600 seconds.
    const std::pair<std::string, double> settles[] = {
        {"0", 0}, {"0.4", 0.4}, {".5", 0.5}, {"2", 2}, {"1.25", 1.25}, {"3600", 3600}};
    for (const auto& [text, seconds] : settles)
        EXPECT_DOUBLE_EQ(Frame({"--settle", text}).frame.settleSeconds, seconds) << text;
    EXPECT_DOUBLE_EQ(Frame({}).frame.settleSeconds, 0.4);

    // The suffixes count in decimal millions: "500M" gives 500 * 1,000,000 = 500,000,000 and
    // "12mp" gives 12,000,000. A bare number is taken as it stands.
    const std::pair<std::string, uint64_t> pixels[] = {
        {"0", 0}, {"500M", 500000000}, {"12mp", 12000000}, {"1000", 1000}};
    for (const auto& [text, count] : pixels)
        EXPECT_EQ(Frame({"--max-pixels", text}).frame.maxPixels, count) << text;
    EXPECT_EQ(Frame({}).frame.maxPixels, tovincli::kDefaultMaxPixels);
}

TEST(Options, FailOnLevels) {
    const std::pair<std::string, FailOn> levels[] = {{"none", FailOn::None},
                                                     {"truncated", FailOn::Truncated},
                                                     {"error", FailOn::Error},
                                                     {"warning", FailOn::Warning}};
    for (const auto& [word, level] : levels)
        EXPECT_EQ(Frame({"--fail-on", word}).frame.failOn, level) << word;
    EXPECT_EQ(Frame({}).frame.failOn, FailOn::Truncated);
}

// --styles is given once as a separate value and once with "=", and both folders accumulate in
// order. "-f JPG" is stored lower-cased. -r, -q and -o are the short forms of recursive, quiet and
// output.
TEST(Options, FrameFlagsAndValuesFillTheirFields) {
    const CommandLine given =
        Frame({"-r", "--name", "{name}-{style}.{ext}", "--strip", "--exact", "--dry-run",
               "--styles", "mine", "--styles=theirs", "-o", "out", "-f", "JPG", "--overwrite",
               "-q", "--module", "/opt/Tovin.so"});
    const tovincli::FrameOptions& frame = given.frame;
    EXPECT_TRUE(frame.recursive);
    EXPECT_EQ(frame.nameTemplate, "{name}-{style}.{ext}");
    EXPECT_TRUE(frame.strip);
    EXPECT_TRUE(frame.exact);
    EXPECT_TRUE(frame.dryRun);
    EXPECT_EQ(frame.styleDirs, (Arguments{"mine", "theirs"}));
    EXPECT_EQ(frame.outputDir, "out");
    EXPECT_EQ(frame.output.format, "jpg");
    EXPECT_TRUE(frame.output.overwrite);
    EXPECT_TRUE(frame.quiet);
    EXPECT_EQ(frame.modulePath, "/opt/Tovin.so");
    EXPECT_EQ(frame.style, "Film");
    EXPECT_EQ(frame.pictures, Arguments{"photo.jpg"}) << "--styles takes one folder each time";

    EXPECT_EQ(Frame({"--styles", "mine"}).frame.pictures, Arguments{"photo.jpg"})
        << "the picture after a folder of styles is a picture";

    // Every flag is off when not given, the output folder defaults to "framed", the format to png,
    // and the name template is empty.
    const CommandLine plain = Frame({});
    EXPECT_FALSE(plain.frame.recursive || plain.frame.strip || plain.frame.exact ||
                 plain.frame.dryRun || plain.frame.quiet || plain.frame.output.overwrite);
    EXPECT_EQ(plain.frame.outputDir, "framed");
    EXPECT_EQ(plain.frame.output.format, "png");
    EXPECT_EQ(plain.frame.nameTemplate, "");
    EXPECT_EQ(plain.frame.intent, tovincli::RenderingIntent::FromProfile);

    using tovincli::RenderingIntent;
    // Intent words ignore case ("Saturation"); "relative" and "absolute" stand for the two
    // colorimetric intents.
    const std::pair<std::string, RenderingIntent> intents[] = {
        {"perceptual", RenderingIntent::Perceptual},
        {"relative", RenderingIntent::RelativeColorimetric},
        {"Saturation", RenderingIntent::Saturation},
        {"absolute", RenderingIntent::AbsoluteColorimetric}};
    for (const auto& [word, intent] : intents)
        EXPECT_EQ(Frame({"--intent", word}).frame.intent, intent) << word;
}

// Options and pictures may interleave. "styles" after the command is a picture, not a command.
// Everything after "--", including "-c.jpg" and "--quality", is a picture, while "--fit" before it
// is still an option.
TEST(Options, PicturesInAnyPlaceAndStandardStreams) {
    const CommandLine mixed =
        ParseCommandLine({"frame", "a.jpg", "-s", "Film", "b.png", "styles", "--fit", "--",
                          "-c.jpg", "--quality"});
    EXPECT_EQ(mixed.frame.pictures, (Arguments{"a.jpg", "b.png", "styles", "-c.jpg", "--quality"}))
        << "a picture may be named like a command, and anything after -- is a picture";

    // A lone "-" is a value for -o and a picture name otherwise, never an option.
    const CommandLine streams = ParseCommandLine({"frame", "-s", "Film", "-o", "-", "-"});
    EXPECT_EQ(streams.frame.outputDir, "-");
    EXPECT_EQ(streams.frame.pictures, Arguments{"-"});
}

// Repeating --fit is allowed, and --fill sets fit to false. Among repeated --filter options the
// last one given wins. Giving both --fit and --fill is a mistake, tested below.
TEST(Options, FitOrFillAndTheLastFilterCounts) {
    EXPECT_TRUE(Frame({"--fit"}).frame.placement.fit);
    EXPECT_TRUE(Frame({"--fit", "--fit"}).frame.placement.fit);
    EXPECT_FALSE(Frame({"--fill"}).frame.placement.fit);
    EXPECT_FALSE(Frame({}).frame.placement.fit);
    EXPECT_EQ(Frame({"--filter", "box", "--filter", "bicubic"}).frame.placement.filter,
              FILTER_BICUBIC);
}

// --styles works the same for the styles command, and "2M" for preview gives 2,000,000. A bare
// "preview" still gets the output file "preview.png".
TEST(Options, StylesAndPreviewFillTheirFields) {
    const CommandLine styles =
        ParseCommandLine({"styles", "--names", "--styles", "a", "--styles", "b", "--module", "m"});
    EXPECT_EQ(styles.command, Command::Styles);
    EXPECT_TRUE(styles.styles.namesOnly);
    EXPECT_EQ(styles.styles.styleDirs, (Arguments{"a", "b"}));
    EXPECT_EQ(styles.styles.modulePath, "m");

    const CommandLine preview =
        ParseCommandLine({"preview", "--photo", "me.jpg", "-o", "sheet.png", "--overwrite",
                          "--fit", "--align-v", "top", "--max-pixels", "2M", "--styles", "a"});
    EXPECT_EQ(preview.command, Command::Preview);
    EXPECT_EQ(preview.preview.photo, "me.jpg");
    EXPECT_EQ(preview.preview.outputFile, "sheet.png");
    EXPECT_TRUE(preview.preview.overwrite);
    EXPECT_TRUE(preview.preview.placement.fit);
    EXPECT_EQ(preview.preview.placement.alignV, 'T');
    EXPECT_EQ(preview.preview.maxPixels, 2000000u);
    EXPECT_EQ(preview.preview.styleDirs, Arguments{"a"});
    EXPECT_EQ(ParseCommandLine({"preview"}).preview.outputFile, "preview.png");
}

// Help asked anywhere turns the command into Help, and helpFor records whose help was meant.
// Top-level "--help", "-h" and "help" name Help itself. A trailing -h after other frame options
// still asks for frame's help.
TEST(Options, HelpAndVersion) {
    const std::pair<Arguments, Command> asked[] = {
        {{"--help"}, Command::Help},        {{"-h"}, Command::Help},
        {{"help"}, Command::Help},          {{"frame", "--help"}, Command::Frame},
        {{"frame", "-s", "Film", "-h"}, Command::Frame},
        {{"styles", "-h"}, Command::Styles}, {{"preview", "--help"}, Command::Preview},
    };
    for (const auto& [arguments, helpFor] : asked) {
        const CommandLine line = ParseCommandLine(arguments);
        EXPECT_EQ(line.command, Command::Help) << ::testing::PrintToString(arguments);
        EXPECT_EQ(line.helpFor, helpFor) << ::testing::PrintToString(arguments);
    }
    EXPECT_EQ(ParseCommandLine({"--version"}).command, Command::Version);
    EXPECT_EQ(ParseCommandLine({"version"}).command, Command::Version);
    // rfind with position 0 only matches at the start, so this checks that each help text begins
    // with the usage line.
    for (const Command command : {Command::Help, Command::Frame, Command::Styles, Command::Preview})
        EXPECT_EQ(tovincli::HelpText(command).rfind("Usage: tovin", 0), 0u);
}

// A message names the option and what it takes; a misspelt one, the option meant.
TEST(Options, MistakesNameTheOptionAndWhatItTakes) {
    // Each entry is appended after "--style Film" and followed by photo.jpg. Numbers must be plain
    // decimals: "1e2", " 2" with its space, "2." and "-1" are all refused. The fit/fill clash is
    // reported in either order, even with other options between.
    const std::pair<Arguments, std::string> mistakes[] = {
        {{"--png-compression", "best9"},
         "--png-compression takes fast, default, best, none or a level from 0 to 9, not \"best9\""},
        {{"--quality", "1e2"}, "--quality takes a number from 1 to 100, not \"1e2\""},
        {{"--jobs", " 2"}, "--jobs takes a number from 1 to 4096, not \" 2\""},
        {{"--settle", "-1"}, "--settle takes a number of seconds from 0 to 3600, as 0.4, not \"-1\""},
        {{"--settle", "1e3"}, "--settle takes a number of seconds from 0 to 3600, as 0.4, not \"1e3\""},
        {{"--settle", "3601"}, "--settle takes a number of seconds from 0 to 3600, as 0.4, not \"3601\""},
        {{"--settle", "2."}, "--settle takes a number of seconds from 0 to 3600, as 0.4, not \"2.\""},
        {{"--fail-on", "warnings"},
         "--fail-on takes none, truncated, error or warning, not \"warnings\""},
        {{"--quailty", "80"},
         "unknown option --quailty; did you mean --quality? (tovin frame --help lists them)"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"-o", ""}, "--output takes a folder, not \"\""},
        {{"--fill", "--fit"},
         "--fit and --fill cannot both be given: --fill covers the whole base, --fit lies wholly "
         "inside it"},
        {{"--fit", "-j", "2", "--fill"},
         "--fit and --fill cannot both be given: --fill covers the whole base, --fit lies wholly "
         "inside it"},
        {{"--intent", "colorimetric"},
         "--intent takes perceptual, relative, saturation or absolute, not \"colorimetric\""},
    };
    // Checked apart from the table because Frame puts photo.jpg after the options, where it would
    // become --quality's value. Here --quality comes last and so has none, and the message names
    // the kind of value it takes.
    try {
        ParseCommandLine({"frame", "-s", "Film", "photo.jpg", "--quality"});
        ADD_FAILURE() << "accepted --quality without a value";
    } catch (const UsageError& error) {
        EXPECT_STREQ(error.what(), "--quality needs a value: N");
    }
    // The parse throws before Frame's own check and return, so ADD_FAILURE is only reached when a
    // mistake is accepted. what() is compared against the whole message.
    for (const auto& [options, message] : mistakes) {
        try {
            Frame(options);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(options);
        } catch (const UsageError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// Suggestions are drawn from the style names; a word too short or too far from every name gets
// none.
TEST(Suggestions, ClosestNamesWithinASlipOfTheHand) {
    const std::vector<std::string> styles{"Film", "Instant", "Postcard", "Rounded", "Vignette"};
    struct Case {
        std::string word;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Flim", {"Film"}},          // two letters swapped: one edit
        {"film", {"Film"}},          // letter case alone
        {"Instnt", {"Instant"}},     // one left out
        {"Postcards", {"Postcard"}},  // one added
        {"Vinyette", {"Vignette"}},  // two replaced in a long name
        {"Fi", {}},                  // too short to guess from
        {"Sepia", {}},               // nothing near
        {"Rnd", {}},                 // three edits in a short word
    };
    for (const Case& c : cases)
        EXPECT_EQ(tovincli::ClosestNames(c.word, styles), c.expected) << c.word;

    // "Fil" is one edit from both "Film" and "Fill" and two from "Fell". Only the nearest are
    // named, with ties kept in the order of the list.
    EXPECT_EQ(tovincli::ClosestNames("Fil", {"Film", "Fill", "Fell"}),
              (std::vector<std::string>{"Film", "Fill"}))
        << "ties are all named, in the order given";
    EXPECT_EQ(tovincli::DidYouMean("Flim", styles), "did you mean Film?");
    // Two suggestions are joined with "or"; with none, the result is the empty string, which
    // callers can test for.
    EXPECT_EQ(tovincli::DidYouMean("Fil", {"Film", "Fill", "Fell"}), "did you mean Film or Fill?");
    EXPECT_EQ(tovincli::DidYouMean("Sepia", styles), "");
    // kitten to sitting: k becomes s, e becomes i, and g is added, which makes 3. From the empty
    // string, each of the three letters is one insertion.
    EXPECT_EQ(tovincli::EditDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(tovincli::EditDistance("", "abc"), 3u);
}

}  // namespace
}  // namespace tovintest
