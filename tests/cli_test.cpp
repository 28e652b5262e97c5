// The tovin command end to end: the built program, run as a user runs it, on a
// module copy with styles made for each test, compared with the module driven
// directly through the test host.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <sstream>
#include <tuple>

#include "heif_fixtures.h"
#include "pictures.h"
#include "test_support.h"

#ifdef TOVIN_PICTURES_LIBRARY
#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#endif


namespace tovintest {
namespace {

#ifdef TOVIN_CLI_FILE

// Splits the text at each newline into lines without the newline. A trailing newline adds no empty
// last line and empty text gives no lines, so counting lines counts the messages printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives the names, not the paths, of the entries directly in the folder, sub-folders included but
// nothing below them. The directory_iterator throws when the folder does not exist, so a test that
// lists an output folder also requires tovin to have made it.
std::set<std::string> FileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// All three colour channels are equal and alpha is 255, so an equality test against it fails as
// soon as any picture pixel shows through.
Pixel Grey(uint8_t level) { return Pixel{level, level, level, 255}; }

// A left-to-right ramp, dark to bright: which part of it lands in the base
// shows how the picture was placed.
Pixel Ramp(int column, int) {
    // The column is cast straight to a level, so a ramp 200 wide runs from 0 at the left edge to
    // 199 at the right. A level read back from a result therefore names the picture column that
    // landed there.
    const uint8_t level = static_cast<uint8_t>(column);
    return Pixel{level, level, level, 255};
}

// A module copy with its settings and style folder in a folder of the test's
// own, as tovin would find them installed.
class CliTest : public CountingTest {
protected:
    // Each test gets its own copy of the built module in a folder of its own, with an empty style
    // folder beside it. The base SetUp runs first, before anything is made below temp_.
    void SetUp() override {
        CountingTest::SetUp();
        moduleDir_ = temp_ / "module";
        fs::create_directories(moduleDir_ / "styles");
        fs::copy_file(ModuleFile(), moduleDir_ / "Tovin.so");
    }

    fs::path StyleFolder() const { return moduleDir_ / "styles"; }
    std::string ModulePath() const { return (moduleDir_ / "Tovin.so").string(); }

    // Replaces the whole Tovin.setting beside the module copy. It points the module at the
    // relative folder styles and adds one Preload element per name, in the order given. Duplicates
    // are written as they come, which the test of a style preloaded twice relies on.
    void WriteSettings(const std::vector<std::string>& preload) {
        std::string text = "<Tovin><TovinFolderPath>styles</TovinFolderPath>";
        for (const std::string& name : preload) text += "<Preload>" + name + "</Preload>";
        WriteWholeFile(moduleDir_ / "Tovin.setting", text + "</Tovin>");
    }

    // The caller hands both bitmaps over: they are written as the style's images and then
    // released, so they must not be used after the call.
    void AddStyle(const std::string& name, FIBITMAP* base, FIBITMAP* wrap) {
        WriteStyle(StyleFolder(), name, base, wrap);
        hostkit::counting::Release(base);
        hostkit::counting::Release(wrap);
    }

    // A square opaque grey base under a wholly transparent wrap: what shows is
    // the picture where it lies and the grey where it does not.
    void AddSquareStyle(const std::string& name) {
        // 40 x 40 and grey 77 are the figures later checks rely on: a result 40 pixels wide, and
        // Grey(77) wherever the picture does not reach.
        AddStyle(name, MakeBitmap(40, 40, 32, Grey(77)), MakeBitmap(40, 40, 32, Pixel{0, 0, 0, 0}));
    }

    // Soft alpha in both images, so that both blends matter.
    void AddNoiseStyle(const std::string& name, int width, int height, uint32_t seed) {
        // The wrap's seed is one past the base's, so the two images are different noise. Width and
        // height set the style's size, which the tests read back as the result's size.
        AddStyle(name, MakeNoiseBitmap(width, height, 32, seed),
                 MakeNoiseBitmap(width, height, 32, seed + 1));
    }

    // Unless the first argument is --help or the caller already gave --module, inserts --module
    // and this test's module copy right after the command word. That way frame, styles and preview
    // all read the copy and its settings. A test that passes its own --module, such as a module
    // path that does not exist, keeps it. An empty argument list is passed on unchanged.
    RunResult Tovin(std::vector<std::string> arguments, const fs::path& workingDir = {},
                    const fs::path& stdinFile = {}) {
        if (!arguments.empty() && arguments[0] != "--help" &&
            std::find(arguments.begin(), arguments.end(), "--module") == arguments.end()) {
            arguments.insert(arguments.begin() + 1, {"--module", ModulePath()});
        }
        return RunProgram(TOVIN_CLI_FILE, arguments, temp_.path(), workingDir, stdinFile);
    }

    // tovin as a user without root's power over permissions: as nobody when the
    // test runs as root (the test's folder opened to it), else as the test's user.
    // Empty when there is no way to run it so.
    std::optional<RunResult> TovinWithoutRoot(std::vector<std::string> arguments) {
        // Without root, permission checks already apply to the test's own user, so an ordinary run
        // will do.
        if (geteuid() != 0) return Tovin(std::move(arguments));
        // Root passes every permission check, so the run must drop to uid and gid 65534 through
        // setpriv. Without setpriv the caller gets no result and skips.
        if (access("/usr/bin/setpriv", X_OK) != 0) return std::nullopt;
        // Opens the test's folder to every user, so the unprivileged run can reach the module
        // copy, its styles and the inputs below it.
        fs::permissions(temp_.path(), fs::perms::all);
        // This path does not go through Tovin(), so --module is inserted here. The insert lands
        // after the first element, so the arguments must not be empty.
        arguments.insert(arguments.begin() + 1, {"--module", ModulePath()});
        // setpriv's own options come first, then the program, then tovin's arguments appended
        // after it.
        std::vector<std::string> asNobody{"--reuid=65534", "--regid=65534", "--clear-groups",
                                          TOVIN_CLI_FILE};
        asNobody.insert(asNobody.end(), arguments.begin(), arguments.end());
        return RunProgram("/usr/bin/setpriv", asNobody, temp_.path());
    }

    fs::path Out(const std::string& name) const { return temp_ / name; }

    // Declared before runtime_, whose initializer reads it. Members are built in declaration
    // order, so moving this below runtime_ would read a TempDir that is not yet built.
    TempDir temp_;
    // The private module folders of the runs, in the test's own folder.
    ScopedVariable runtime_{"XDG_RUNTIME_DIR", (temp_ / "run").string()};
    // Set in SetUp to temp_/module: the folder that holds Tovin.so, Tovin.setting and styles.
    fs::path moduleDir_;
};

// A load failure is recorded as a non-fatal expectation naming the path, and the null pointer is
// still returned. Callers that go on must check it themselves or let their later comparisons fail.
FIBITMAP* LoadResult(const fs::path& path) {
    FIBITMAP* bitmap = hostkit::LoadPicture(path.string());
    EXPECT_NE(bitmap, nullptr) << path;
    return bitmap;
}

// The module driven directly through the test host, as tovin should drive it.
class DirectModule {
public:
    // `table`: FreeImage's own Rescale, as tovin --exact hands the module, or
    // hostkit::counting::FastRescaleTable() as tovin's default mode does.
    DirectModule(const fs::path& folder, const std::string& settings,
                 void* const* table = hostkit::counting::Table()) {
        // The folder is made first, because copy needs its target folder to exist. The settings
        // are copied under the name Tovin.setting, the name the module copies in these tests are
        // given their settings by.
        fs::create_directories(folder);
        fs::copy(settings, folder / "Tovin.setting");
        // The ModuleCopy is built over this folder with the rescale table chosen. Loaded must
        // succeed for any later comparison against this module to mean anything.
        module_ = std::make_unique<ModuleCopy>(folder, 0, table);
        EXPECT_TRUE(module_->module->Loaded());
    }
    // Every DirectModule pairs its Loaded with an Unloaded, whatever the test's outcome.
    ~DirectModule() { module_->module->Unloaded(); }

    // The composite of the picture file in the style, with the job's settings.
    FIBITMAP* Frame(const std::string& picture, const std::string& style, hostkit::HostJob& job) {
        // The loaded bitmap goes straight to FrameBitmap, which takes it over. The caller owns
        // only the composite returned.
        return FrameBitmap(hostkit::LoadPicture(picture), style, job);
    }

    // The composite of a picture (taken over) in the style.
    FIBITMAP* FrameBitmap(FIBITMAP* bitmap, const std::string& style, hostkit::HostJob& job) {
        // The style reaches the module under the parameter name tovin, the same name tovin frame
        // takes with --style.
        hostkit::Parameters parameters({{"tovin", style}});
        // OnConvert receives the parameters and the job first. OnConvertCore is then given the
        // bitmap's address, so it may replace the bitmap. Whatever pointer it leaves is returned,
        // for the caller to release.
        module_->module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
        module_->module->OnConvertCore(job.get(), &bitmap, nullptr);
        return bitmap;
    }

private:
    std::unique_ptr<ModuleCopy> module_;
};

// One tovin frame run given by its command-line options, and the host job settings that should
// give the same composite: fit or fill, the two alignment letters and the filter, in the style
// named.
struct PlacementCase {
    std::vector<std::string> options;
    bool fit;
    // Alignment letters as SetFit and SetFill take them: here C, L or R across, and M or B down.
    char h, v;
    int filter;
    std::string style;
};

// The settings preload Cached but not OnDisk, so the cases cover a preloaded style and one read
// from the folder. tovin and the direct module read one and the same Tovin.setting.
TEST_F(CliTest, FrameEqualsTheModuleDrivenDirectly) {
    AddNoiseStyle("Cached", 120, 90, 7);
    AddNoiseStyle("OnDisk", 70, 100, 11);
    WriteSettings({"Cached"});
    const std::string photo = (PhotosDir() / "chelsea.png").string();
    // The first case gives no options and expects fill, C, M and catmullrom, so those are what
    // tovin frame must use when nothing is asked for.
    const PlacementCase cases[] = {
        {{}, false, 'C', 'M', FILTER_CATMULLROM, "Cached"},
        {{"--fit", "--align-h", "right", "--filter", "bilinear"}, true, 'R', 'M', FILTER_BILINEAR,
         "Cached"},
        {{"--fill", "--align-h", "left", "--filter", "lanczos3"}, false, 'L', 'M', FILTER_LANCZOS3,
         "OnDisk"},
        {{"--fit", "--align-v", "bottom", "--filter", "box"}, true, 'C', 'B', FILTER_BOX, "OnDisk"},
    };
    // tovin's default mode hands the module its faster rescale.
    DirectModule direct(temp_ / "direct", (moduleDir_ / "Tovin.setting").string(),
                        hostkit::counting::FastRescaleTable());
    // The copied settings point at styles relative to the direct module's folder, so the same
    // styles are copied there before anything is framed.
    fs::create_directories(temp_ / "direct" / "styles");
    fs::copy(StyleFolder(), temp_ / "direct" / "styles", fs::copy_options::recursive);
    int number = 0;
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE("case " + std::to_string(number));
        // Each case writes to a folder of its own, out0 to out3, so one case's result cannot stand
        // in for another's.
        const fs::path outDir = Out("out" + std::to_string(number++));
        std::vector<std::string> arguments{"frame", "--style", c.style, "-o", outDir.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(photo);
        // ASSERT ends the test on a failed run, since the comparison below would have no file to
        // load.
        const RunResult run = Tovin(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");

        hostkit::HostJob job;
        // The job gets what the command-line options should mean: the filter, and either fit or
        // fill with the case's alignment letters.
        job.SetFilter(c.filter);
        if (c.fit) job.SetFit(c.h, c.v);
        else job.SetFill(c.h, c.v);
        FIBITMAP* expected = direct.Frame(photo, c.style, job);
        FIBITMAP* actual = LoadResult(outDir / "chelsea.png");
        // SameImage asks for a pixel-exact match, so any difference between how tovin and the host
        // drive the module shows here.
        EXPECT_TRUE(SameImage(expected, actual));
        hostkit::counting::Release(expected);
        hostkit::counting::Release(actual);
    }
}

// A 200 x 50 ramp in a 40 x 40 base: fill scales it to 160 x 40 and keeps the
// part the alignment names; fit scales it to 40 x 10 and lays it on a band of
// the base that the alignment names.
TEST_F(CliTest, FillFitAndAlignmentsPlaceThePicture) {
    AddSquareStyle("Square");
    WriteSettings({});
    // Built from Ramp at 24 bits: levels run 0 to 199 across, the same in every row.
    FIBITMAP* ramp = MakeBitmap(200, 50, 24, &Ramp);
    SaveImage(ramp, temp_ / "ramp.png");
    hostkit::counting::Release(ramp);
    const std::string picture = (temp_ / "ramp.png").string();

    // Fill: the left edge of the result shows the dark, middle or bright part.
    const std::pair<std::string, std::pair<int, int>> fills[] = {
        {"left", {0, 5}}, {"center", {70, 80}}, {"right", {145, 155}}};
    // Fill scales by 40/50 = 0.8 to 160 x 40 and keeps 40 columns. Left keeps scaled columns 0 to
    // 39, so column 0 shows about level 0. Center starts (160 - 40) / 2 = 60 in, which is picture
    // column 60 / 0.8 = 75, inside 70 to 80. Right starts 120 in, picture column 150, inside 145
    // to 155. The windows leave room for the box filter.
    for (const auto& [side, range] : fills) {
        const fs::path outDir = Out("fill-" + side);
        const RunResult run = Tovin({"frame", "--style", "Square", "--fill", "--align-h", side,
                                     "--filter", "box", "-o", outDir.string(), picture});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        FIBITMAP* result = LoadResult(outDir / "ramp.png");
        // Column 0 at mid-height row 20 is the point the ranges were worked out for. The ramp is
        // grey, so green stands for all three colour channels.
        const int level = GetPixel(result, 0, 20).g;
        EXPECT_GE(level, range.first) << side;
        EXPECT_LE(level, range.second) << side;
        hostkit::counting::Release(result);
    }

    // Fit: rows 0-9 at the top, 15-24 in the middle, 30-39 at the bottom hold
    // the picture; the rest of the base stays as it was.
    const std::pair<std::string, int> bands[] = {{"top", 0}, {"middle", 15}, {"bottom", 30}};
    // Fit scales by 40/200 = 0.2 to 40 x 10. The middle band starts at (40 - 10) / 2 = 15 and the
    // bottom band at 40 - 10 = 30, the first rows given above.
    for (const auto& [side, firstRow] : bands) {
        const fs::path outDir = Out("fit-" + side);
        const RunResult run = Tovin({"frame", "--style", "Square", "--fit", "--align-v", side,
                                     "-o", outDir.string(), picture});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        FIBITMAP* result = LoadResult(outDir / "ramp.png");
        for (int row = 0; row < 40; ++row) {
            const bool inBand = row >= firstRow && row < firstRow + 10;
            // Column 39 shows the ramp's bright end, about picture column 39 / 0.2 = 195, far from
            // the base's 77. A picture pixel there can never pass for base, whereas a column near
            // 77 / 200 x 40 ≈ 15 could.
            EXPECT_EQ(GetPixel(result, 39, row) != Grey(77), inBand) << side << " row " << row;
        }
        hostkit::counting::Release(result);
    }
}

TEST_F(CliTest, MixedBatchFramesTheGoodAndReportsEachBadOne) {
    // Square is preloaded here, unlike the tests around it, so the batch runs against a preloaded
    // style.
    AddSquareStyle("Square");
    WriteSettings({"Square"});
    // A text file named .png: its extension says picture while its content does not.
    WriteWholeFile(temp_ / "notes.png", "this is text, not a picture\n");
    const std::string truncated = (SourceDir() / "samples/odd/truncated.jpg").string();
    const std::string missing = (temp_ / "missing.jpg").string();
    const std::string text = (temp_ / "notes.png").string();
    const std::string deep = (SourceDir() / "samples/odd/multipage_rgb.tif").string();
    const fs::path outDir = Out("framed");

    // Seven inputs at three jobs. chelsea, rocket and the GIF frame; the truncated JPEG, the
    // missing file, the text and the multipage TIFF fail. Exit 1 means some pictures failed while
    // the batch went on.
    const RunResult run = Tovin({"frame", "--style", "Square", "-o", outDir.string(), "-j", "3",
                                 (PhotosDir() / "chelsea.png").string(), truncated, missing,
                                 (PhotosDir() / "rocket.jpg").string(), text, deep,
                                 (SourceDir() / "samples/odd/no_time_for_that_tiny.gif").string()});
    EXPECT_EQ(run.exitCode, 1);
    // Results take .png, the default format, whatever the picture's own format was: rocket.jpg
    // gives rocket.png. A failed picture leaves no file.
    EXPECT_EQ(FileNames(outDir),
              (std::set<std::string>{"chelsea.png", "rocket.png", "no_time_for_that_tiny.png"}))
        << "framed results only, and no temporary files left";

    const std::vector<std::string> lines = Lines(run.err);
    // rfind with position 0 checks only the start of the line, so every line on stderr, the
    // summary included, must begin with the tovin: prefix.
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("tovin: ", 0), 0u) << line;
    struct Report {
        std::string file, reason;
        bool whole;  // otherwise the reason begins the line's, the library's words following
    };
    // The JPEG and TIFF reasons are matched by their start only, since the library's own words
    // follow them. The missing file and the text must match whole.
    const Report expectedReports[] = {
        {truncated, "cannot be read as JPEG (Premature end of JPEG file", false},
        {missing, "No such file or directory", true},
        {text, "not a picture format FreeImage reads", true},
        {deep, "cannot be read as TIFF (", false},
    };
    for (const auto& [file, reason, whole] : expectedReports) {
        const std::string start = "tovin: " + file + ": ";
        // Each report is found by its prefix rather than its position, since with three jobs the
        // failures can come in any order.
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(start, 0) == 0;
        });
        ASSERT_NE(line, lines.end()) << "no report for " << file << " in\n" << run.err;
        if (whole) EXPECT_EQ(*line, start + reason);
        else EXPECT_EQ(line->rfind(start + reason, 0), 0u) << *line;
    }
    // Four reports plus one summary line. Any further line, such as a second report for one file,
    // fails here.
    EXPECT_EQ(lines.size(), std::size(expectedReports) + 1) << run.err;  // and the summary
}

TEST_F(CliTest, ExistingResultIsKeptUnlessOverwriteIsGiven) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path outDir = Out("framed");
    fs::create_directories(outDir);
    // A placeholder under the result's name. Its content later shows whether tovin replaced it.
    WriteWholeFile(outDir / "coffee.png", "precious");
    const std::string photo = (PhotosDir() / "coffee.png").string();

    const RunResult kept = Tovin({"frame", "--style", "Square", "-o", outDir.string(), photo});
    EXPECT_EQ(kept.exitCode, 0) << "a skipped result is no failure";
    // The skip notice is the whole of stderr, and it has no tovin: prefix, unlike the reports.
    EXPECT_EQ(kept.err, "1 skipped: results exist; --overwrite replaces them\n");
    EXPECT_EQ(ReadWholeFile(outDir / "coffee.png"), "precious");

    const RunResult replaced =
        Tovin({"frame", "--style", "Square", "-o", outDir.string(), "--overwrite", photo});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    FIBITMAP* result = LoadResult(outDir / "coffee.png");
    // 40 is the Square style's width, so the file now holds a framed result and not the
    // placeholder.
    EXPECT_EQ(FreeImage_GetWidth(result), 40u);
    hostkit::counting::Release(result);
    // Only the result is left: nothing used while replacing it remains in the folder.
    EXPECT_EQ(FileNames(outDir), std::set<std::string>{"coffee.png"});
}

TEST_F(CliTest, PicturesWithTheSameResultNameAreNotBothWritten) {
    AddSquareStyle("Square");
    WriteSettings({});
    fs::create_directories(temp_ / "a");
    fs::create_directories(temp_ / "b");
    // Different folders and extensions but one stem, so both pictures want framed/photo.png.
    fs::copy_file(PhotosDir() / "coffee.png", temp_ / "a" / "photo.png");
    fs::copy_file(PhotosDir() / "rocket.jpg", temp_ / "b" / "photo.jpg");
    const fs::path outDir = Out("framed");
    const RunResult run = Tovin({"frame", "--style", "Square", "-o", outDir.string(),
                                 (temp_ / "a/photo.png").string(), (temp_ / "b/photo.jpg").string()});
    // The first picture takes the name and the second is refused, so the run exits 1 and reports
    // the second.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("tovin: " + (temp_ / "b/photo.jpg").string() + ": its result"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(FileNames(outDir), std::set<std::string>{"photo.png"});

    // A result that would land on the picture itself is refused, even with --overwrite.
    const RunResult onItself = Tovin({"frame", "--style", "Square", "-o", (temp_ / "a").string(),
                                      "--overwrite", (temp_ / "a/photo.png").string()});
    EXPECT_EQ(onItself.exitCode, 1);
    EXPECT_NE(onItself.err.find("replace the picture itself"), std::string::npos) << onItself.err;
    // The picture is still byte for byte the coffee.png it was copied from.
    EXPECT_EQ(ReadWholeFile(temp_ / "a/photo.png"), ReadWholeFile(PhotosDir() / "coffee.png"));

    // Nor on another picture of the batch.
    const RunResult onAnother =
        Tovin({"frame", "--style", "Square", "-o", (temp_ / "a").string(), "--overwrite",
               (temp_ / "a/photo.png").string(), (temp_ / "b/photo.jpg").string()});
    EXPECT_EQ(onAnother.exitCode, 1);
    EXPECT_NE(onAnother.err.find((temp_ / "b/photo.jpg").string() + ": its result " +
                                 (temp_ / "a/photo.png").string() + " would replace " +
                                 (temp_ / "a/photo.png").string() + ", a picture of this batch"),
              std::string::npos)
        << onAnother.err;
    EXPECT_EQ(ReadWholeFile(temp_ / "a/photo.png"), ReadWholeFile(PhotosDir() / "coffee.png"));
}

TEST_F(CliTest, UnknownStyleIsReportedByNameAndFolder) {
    AddSquareStyle("Square");
    // Half gets a Base.png and no Wrap.png.
    fs::create_directories(StyleFolder() / "Half");
    fs::copy_file(StyleFolder() / "Square/Base.png", StyleFolder() / "Half/Base.png");
    WriteSettings({"Square"});
    const fs::path outDir = Out("framed");
    const std::string photo = (PhotosDir() / "coffee.png").string();

    const RunResult unknown = Tovin({"frame", "--style", "Nope", "-o", outDir.string(), photo});
    EXPECT_EQ(unknown.exitCode, 2);
    // A style that cannot be found ends with exit 2, and the message names both the style and the
    // folder searched.
    EXPECT_NE(unknown.err.find("tovin: style Nope not found in " + StyleFolder().string()),
              std::string::npos)
        << unknown.err;
    EXPECT_EQ(unknown.err.find("did you mean"), std::string::npos) << "nothing near Nope";
    // Letter case counts, as in the module; a name near one that exists is offered.
    const std::pair<std::string, std::string> nearNames[] = {
        {"square", "; did you mean Square?; "}, {"Sqaure", "; did you mean Square?; "}};
    // Both near names offer Square: square differs only in letter case, and Sqaure by two swapped
    // letters. The semicolons on each side of the offer show that more of the message follows it.
    for (const auto& [name, offered] : nearNames) {
        const RunResult near = Tovin({"frame", "--style", name, "-o", outDir.string(), photo});
        EXPECT_EQ(near.exitCode, 2);
        EXPECT_NE(near.err.find("style " + name + " not found in "), std::string::npos) << near.err;
        EXPECT_NE(near.err.find(offered), std::string::npos) << near.err;
    }

    // A folder with a Base.png but no Wrap.png is no style: it is reported as not found, with the
    // missing file named.
    const RunResult half = Tovin({"frame", "--style", "Half", "-o", outDir.string(), photo});
    EXPECT_EQ(half.exitCode, 2);
    EXPECT_NE(half.err.find("style Half not found"), std::string::npos) << half.err;
    EXPECT_NE(half.err.find("no Wrap.png"), std::string::npos) << half.err;
    // The refusal comes before any picture is framed.
    EXPECT_FALSE(fs::exists(outDir / "coffee.png"));
}

// Each reported on one line that names the style and the image: by frame once,
// before any picture is read where the header tells (exit 2), and by preview
// for the style's cell.
TEST_F(CliTest, StyleWhoseImagesCannotBeUsedIsReportedWithTheReason) {
    AddSquareStyle("Square");
    fs::create_directories(StyleFolder() / "Broken");
    WriteWholeFile(StyleFolder() / "Broken/Base.png", "not a png");
    WriteWholeFile(StyleFolder() / "Broken/Wrap.png", "not a png either");
    fs::create_directories(StyleFolder() / "Deep");
    // A 16-bit grey TIFF saved under the name Wrap.png. The expected reason names its depth, so
    // the image is judged by its content, not its name.
    fs::copy_file(SourceDir() / "samples/odd/chessboard_GRAY_U16.tif",
                  StyleFolder() / "Deep/Wrap.png");
    fs::copy_file(StyleFolder() / "Square/Base.png", StyleFolder() / "Deep/Base.png");
    // No preload, so these styles are read from the folder when frame starts.
    WriteSettings({});
    const std::string photo = (PhotosDir() / "coffee.png").string();
    const std::pair<std::string, std::string> cases[] = {
        {"Broken", "style Broken: Base.png is not a picture format FreeImage reads"},
        {"Deep", "style Deep: Wrap.png is a 16-bit greyscale image, which cannot be blended; "
                 "style images need 8 bits per channel"},
    };
    for (const auto& [style, reason] : cases) {
        // Two pictures per run, so the exact stderr check below proves the style is reported once,
        // not once per picture.
        const RunResult run = Tovin({"frame", "--style", style, "-o", Out("framed").string(), photo,
                                     (PhotosDir() / "rocket.jpg").string()});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "tovin: " + reason + "\n");
        // Out("framed") is shared by both cases, and neither may have created it.
        EXPECT_FALSE(fs::exists(Out("framed"))) << "no folder made for a batch that cannot run";
    }

    // Damage past the header is found by the first picture: said once, and the batch stops.
    fs::create_directories(StyleFolder() / "Cut");
    const std::string base = ReadWholeFile(StyleFolder() / "Square/Base.png");
    // The first half of a working PNG, so the damage lies past the header and shows only once the
    // whole image is needed.
    WriteWholeFile(StyleFolder() / "Cut/Base.png", base.substr(0, base.size() / 2));
    fs::copy_file(StyleFolder() / "Square/Wrap.png", StyleFolder() / "Cut/Wrap.png");
    // Four pictures at two jobs, so more than one picture could meet the damage at once, and still
    // only one line may be printed.
    std::vector<std::string> arguments{"frame", "--style", "Cut", "-j", "2", "-o",
                                       Out("cut").string()};
    for (const char* name : {"coffee.png", "chelsea.png", "rocket.jpg", "astronaut.png"})
        arguments.push_back((PhotosDir() / name).string());
    const RunResult cut = Tovin(arguments);
    EXPECT_EQ(cut.exitCode, 2);
    EXPECT_EQ(Lines(cut.err).size(), 1u) << cut.err;
    EXPECT_EQ(cut.err.rfind("tovin: style Cut: Base.png cannot be read as PNG", 0), 0u) << cut.err;
    // Cut is removed so that the preview below sees only Square, Broken and Deep.
    fs::remove_all(StyleFolder() / "Cut");

    // Without --style, preview frames the photo in the styles it finds. The two broken ones are
    // each reported once, and the sheet is still written with Square.
    const RunResult preview = Tovin({"preview", "--photo", photo, "-o", Out("sheet.png").string()});
    EXPECT_EQ(preview.exitCode, 1) << "a sheet with the styles that work, and a failure";
    // Comparing vectors also fixes the order: Broken's line comes before Deep's.
    EXPECT_EQ(Lines(preview.err),
              (std::vector<std::string>{"tovin: " + cases[0].second, "tovin: " + cases[1].second}));
    EXPECT_TRUE(fs::exists(Out("sheet.png")));
}

// As the manual says: 16-bit-per-channel colour style images are brought to 8
// bits when read from disk, and refused when preloaded.
TEST_F(CliTest, SixteenBitColourStyleImagesFrameFromDiskAndAreRefusedPreloaded) {
    fs::create_directories(StyleFolder() / "Deep");
    for (const char* name : {"Base.png", "Wrap.png"}) {
        // FIT_RGBA16 gives four 16-bit samples a pixel, so each scan line is 40 x 4 = 160 uint16_t
        // values.
        FIBITMAP* deep = FreeImage_AllocateT(FIT_RGBA16, 40, 40);
        for (unsigned y = 0; y < 40; ++y) {
            auto* samples = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(deep, y));
            // The three colour samples all get one value. Alpha is fully opaque in the base and
            // zero in the wrap: AddSquareStyle's layout at twice the depth.
            for (unsigned i = 0; i < 40 * 4; i += 4) {
                samples[i] = samples[i + 1] = samples[i + 2] = 0x8080;
                samples[i + 3] = std::string(name) == "Base.png" ? 0xffff : 0;
            }
        }
        // Saved as PNG at 16 bits per channel, so the style images really are deep on disk.
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, deep, (StyleFolder() / "Deep" / name).c_str(), 0));
        FreeImage_Unload(deep);
    }
    const std::string photo = (PhotosDir() / "coffee.png").string();
    WriteSettings({});
    // -s is the short form of --style.
    const RunResult fromDisk = Tovin({"frame", "-s", "Deep", "-o", Out("disk").string(), photo});
    EXPECT_EQ(fromDisk.exitCode, 0) << fromDisk.err;
    EXPECT_TRUE(fs::exists(Out("disk") / "coffee.png"));
    // The same style, now preloaded: the outcome turns from exit 0 to exit 2.
    WriteSettings({"Deep"});
    const RunResult preloaded = Tovin({"frame", "-s", "Deep", "-o", Out("preloaded").string(), photo});
    EXPECT_EQ(preloaded.exitCode, 2);
    EXPECT_NE(preloaded.err.find("style Deep: Base.png is a 16-bit-per-channel RGBA image, which "
                                 "cannot be blended"),
              std::string::npos)
        << preloaded.err;
}

TEST_F(CliTest, StyleNamesThatLeaveTheStyleFolderAreRefused) {
    AddSquareStyle("Square");
    fs::create_directories(StyleFolder() / "Sub");
    // The slash in the name puts the style in styles/Sub/Inner, one folder down.
    AddStyle("Sub/Inner", MakeBitmap(30, 30, 32, Grey(50)), MakeBitmap(30, 30, 32, Pixel{}));
    WriteSettings({"Sub/Inner"});
    const std::string photo = (PhotosDir() / "coffee.png").string();
    // Each name tries a way out or an oddity: a parent step, a separator either way, the parent
    // itself, a path that comes back inside, and a name of 32 bytes. Each must be refused as a
    // name, with exit 2, before any lookup.
    for (const std::string name : {"../x", "a/b", "a\\b", "..", "Sub/../Square",
                                   "a-name-of-thirty-two-bytes-long!"}) {
        const RunResult run = Tovin({"frame", "--style", name, "-o", Out("framed").string(), photo});
        EXPECT_EQ(run.exitCode, 2) << name;
        EXPECT_NE(run.err.find("tovin: style name " + name + " is "), std::string::npos)
            << run.err;
    }
    // No refused name created the output folder.
    EXPECT_FALSE(fs::exists(Out("framed")));

    // A nested name that the settings preload is the module's own choice.
    const RunResult nested =
        Tovin({"frame", "--style", "Sub/Inner", "-o", Out("nested").string(), photo});
    EXPECT_EQ(nested.exitCode, 0) << nested.err;
    EXPECT_TRUE(fs::exists(Out("nested") / "coffee.png"));
}

TEST_F(CliTest, OneJobAndEightJobsGiveIdenticalFiles) {
    AddNoiseStyle("Noise", 90, 60, 3);
    WriteSettings({"Noise"});
    std::vector<std::string> pictures;
    // Every file in PhotosDir goes into the batch, plus the six noise pictures below.
    for (const auto& entry : fs::directory_iterator(PhotosDir())) pictures.push_back(entry.path());
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        // Widths 37, 74 and so on up to 222 by seed, so the pictures differ in size as well as
        // content.
        FIBITMAP* noise = MakeNoiseBitmap(37 * static_cast<int>(seed), 50, 24, seed);
        const fs::path file = temp_ / ("noise" + std::to_string(seed) + ".png");
        SaveImage(noise, file);
        hostkit::counting::Release(noise);
        pictures.push_back(file.string());
    }

    std::map<std::string, std::set<std::string>> listings;
    // The same batch is framed with one job into j1 and with eight into j8.
    for (const std::string jobs : {"1", "8"}) {
        std::vector<std::string> arguments{"frame", "--style", "Noise", "-j", jobs,
                                           "-o", Out("j" + jobs).string()};
        arguments.insert(arguments.end(), pictures.begin(), pictures.end());
        const RunResult run = Tovin(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "") << "nothing on a stderr that is not a terminal";
        listings[jobs] = FileNames(Out("j" + jobs));
    }
    ASSERT_EQ(listings["1"].size(), pictures.size());
    // First the same names, then the same bytes in every file: eight jobs change neither which
    // results exist nor what they hold.
    ASSERT_EQ(listings["1"], listings["8"]);
    for (const std::string& name : listings["1"])
        EXPECT_EQ(ReadWholeFile(Out("j1") / name), ReadWholeFile(Out("j8") / name)) << name;
}

TEST_F(CliTest, IdenticalRunsGiveIdenticalFilesInEveryFormatWithAProfile) {
    // The embedded sRGB profile carried the time it was made (to the second),
    // so JPEG, TIFF and WebP results differed from run to run.
    AddSquareStyle("Square");
    WriteSettings({});
    const std::string photo = (PhotosDir() / "rocket.jpg").string();
    std::map<std::string, std::string> first;  // format -> the first run's bytes
    for (const std::string run : {"1", "2"}) {
        // More than a second between the two runs, so a timestamp kept to the second inside a file
        // would differ.
        if (run == "2") std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        // The first run keeps each format's bytes for the second run to match.
        for (const std::string format : {"jpg", "tiff", "webp"}) {
            const fs::path outDir = Out(format + run);
            const RunResult framed =
                Tovin({"frame", "--style", "Square", "-f", format, "-o", outDir.string(), photo});
            ASSERT_EQ(framed.exitCode, 0) << framed.err;
            const std::string bytes = ReadWholeFile(outDir / ("rocket." + format));
            ASSERT_FALSE(bytes.empty());
            if (run == "1") first[format] = bytes;
            else EXPECT_TRUE(bytes == first[format]) << format << " results differ between runs";
        }
    }
}

TEST_F(CliTest, SixteenBitGreyscaleIsFramedAsItsEightBitTwin) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path odd = SourceDir() / "samples/odd";
    // Both decoded whole: the PNG would otherwise be shrunk while decoded, the
    // TIFF not.
    ASSERT_EQ(Tovin({"frame", "--exact", "--style", "Square", "-o", Out("u16").string(),
                     (odd / "chessboard_GRAY_U16.tif").string()})
                  .exitCode,
              0);
    ASSERT_EQ(Tovin({"frame", "--exact", "--style", "Square", "-o", Out("u8").string(),
                     (odd / "chessboard_GRAY.png").string()})
                  .exitCode,
              0);
    // The 16-bit TIFF's result keeps its stem and takes .png.
    FIBITMAP* fromSixteen = LoadResult(Out("u16") / "chessboard_GRAY_U16.png");
    FIBITMAP* fromEight = LoadResult(Out("u8") / "chessboard_GRAY.png");
    EXPECT_TRUE(SameImage(fromEight, fromSixteen));
    // Two pixels five apart in one row must differ, so two blank results that matched each other
    // would still fail.
    EXPECT_NE(GetPixel(fromSixteen, 2, 2), GetPixel(fromSixteen, 7, 2)) << "the squares show";
    hostkit::counting::Release(fromSixteen);
    hostkit::counting::Release(fromEight);
}

// Formats without alpha get the composite over white; the extension is the format's.
TEST_F(CliTest, FormatsWithoutAlphaAreFlattenedOverWhite) {
    FIBITMAP* base = MakeBitmap(40, 40, 32, Grey(77));
    // One fully transparent pixel in the base's corner. The wrap is wholly transparent, so a
    // format with alpha would leave this corner see-through.
    SetPixel(base, 0, 0, Pixel{10, 20, 30, 0});  // a transparent corner
    AddStyle("Corner", base, MakeBitmap(40, 40, 32, Pixel{0, 0, 0, 0}));
    WriteSettings({});
    // A 20 x 20 picture at grey 200, half the base's size.
    FIBITMAP* small = MakeBitmap(20, 20, 24, Grey(200));
    SaveImage(small, temp_ / "small.png");
    hostkit::counting::Release(small);

    ASSERT_EQ(Tovin({"frame", "--style", "Corner", "--format", "bmp", "-o", Out("bmp").string(),
                     (temp_ / "small.png").string()})
                  .exitCode,
              0);
    FIBITMAP* flat = LoadResult(Out("bmp") / "small.bmp");
    // 24 bits: the BMP has no alpha channel.
    EXPECT_EQ(FreeImage_GetBPP(flat), 24u);
    // The transparent corner comes out pure white, not the corner's own colour, which shows the
    // composite was laid over white.
    EXPECT_EQ(GetPixel(flat, 0, 0), Grey(255));
    // Pixel 20, 20 is in the picture, so it shows grey 200, within 3 for the rescale.
    EXPECT_NEAR(GetPixel(flat, 20, 20).g, 200, 3);
    hostkit::counting::Release(flat);

    ASSERT_EQ(Tovin({"frame", "--style", "Corner", "--format", "jpeg", "-o", Out("jpg").string(),
                     (temp_ / "small.png").string()})
                  .exitCode,
              0);
    // Asked for as jpeg, the file ends .jpeg: the extension follows the spelling given.
    EXPECT_TRUE(fs::exists(Out("jpg") / "small.jpeg"));

    // No -o here: the unknown format is refused before any output folder matters.
    const RunResult unknown = Tovin({"frame", "--style", "Corner", "--format", "xyz",
                                     (temp_ / "small.png").string()});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown format \"xyz\""), std::string::npos) << unknown.err;
}

TEST_F(CliTest, StylesListsUsableStylesWithSizesAndPreloads) {
    AddStyle("Wide", MakeBitmap(60, 40, 32, Grey(1)), MakeBitmap(60, 40, 32, Pixel{}));
    // Tall's base has 24 bits and is still listed, so a base without alpha is accepted.
    AddStyle("Tall", MakeBitmap(30, 50, 24, Grey(1)), MakeBitmap(30, 50, 32, Pixel{}));
    fs::create_directories(StyleFolder() / "Unfinished");
    // Unfinished has only a Base.png, so it is left out of the listing and named on stderr.
    fs::copy_file(StyleFolder() / "Wide/Base.png", StyleFolder() / "Unfinished/Base.png");
    WriteSettings({"Wide"});

    const RunResult listing = Tovin({"styles"});
    EXPECT_EQ(listing.exitCode, 0);
    // Names are sorted and padded to the longest name plus two spaces. A style without the
    // preloaded marker ends at its size, with no trailing spaces.
    EXPECT_EQ(Lines(listing.out),
              (std::vector<std::string>{"Tall  30 x 50", "Wide  60 x 40      preloaded"}));
    EXPECT_NE(listing.err.find("Unfinished: no Wrap.png"), std::string::npos) << listing.err;

    // --names prints bare names, one a line, in the same order.
    const RunResult names = Tovin({"styles", "--names"});
    EXPECT_EQ(names.out, "Tall\nWide\n");
}

// Styles that work, or nearly, but not as meant: each warned about on a line of
// its own; names in any script line up by the columns they take.
// tovin styles promises no more than tovin frame does.
TEST_F(CliTest, StylesSaysWhatFrameWouldRefuseAndWhatIsNotSearched) {
    AddStyle("Good", MakeBitmap(30, 20, 32, Grey(1)), MakeBitmap(30, 20, 32, Pixel{}));
    fs::create_directories(StyleFolder() / "Corrupt");
    WriteWholeFile(StyleFolder() / "Corrupt/Base.png", "not a png");
    fs::copy_file(StyleFolder() / "Good/Wrap.png", StyleFolder() / "Corrupt/Wrap.png");
    // Missing names no style folder, so the settings preload something that cannot be found.
    WriteSettings({"Good", "Missing"});

    const RunResult listing = Tovin({"styles"});
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    // Corrupt is listed with ? for its size and the reason frame would give, not hidden. The
    // preload of Missing goes to stderr, not to the listing.
    EXPECT_EQ(Lines(listing.out),
              (std::vector<std::string>{
                  "Corrupt  ?  refused by frame: Base.png is not a picture format FreeImage reads",
                  "Good     30 x 20      preloaded"}));
    EXPECT_NE(listing.err.find("Tovin.setting preloads Missing, which names no style\n"),
              std::string::npos)
        << listing.err;
    const RunResult framed =
        Tovin({"frame", "-s", "Corrupt", "-o", Out("x").string(), (PhotosDir() / "coffee.png").string()});
    EXPECT_EQ(framed.exitCode, 2) << "as the listing says";

    {
        // With HOME and XDG_DATA_HOME both empty, there is no per-user folder to search.
        const ScopedVariable home("HOME", ""), data("XDG_DATA_HOME", "");
        const RunResult homeless = Tovin({"styles"});
        EXPECT_EQ(homeless.exitCode, 0);
        const std::string note =
            "tovin: HOME is not set: per-user styles (~/.local/share/tovin/styles) are not searched\n";
        EXPECT_NE(homeless.err.find(note), std::string::npos) << homeless.err;
        // find and rfind meet only when the note appears exactly once.
        EXPECT_EQ(homeless.err.find(note), homeless.err.rfind(note)) << "said once";
    }
    // Outside the block, a normal run prints nothing about HOME.
    EXPECT_EQ(Tovin({"styles"}).err.find("HOME"), std::string::npos);

    // No style folder at all, or a settings file that cannot be read: no
    // styles either way, and the same exit status.
    WriteWholeFile(moduleDir_ / "Tovin.setting",
                   "<Tovin><TovinFolderPath>nowhere</TovinFolderPath></Tovin>");
    // This run must come between the two writes, as each run reads the file as it stands. The
    // second file leaves TovinFolderPath unclosed, so it is not well-formed.
    const RunResult missing = Tovin({"styles"});
    WriteWholeFile(moduleDir_ / "Tovin.setting", "<Tovin><TovinFolderPath>styles</Tovin");
    const RunResult malformed = Tovin({"styles"});
    EXPECT_EQ(malformed.exitCode, 2) << malformed.err;
    EXPECT_EQ(missing.exitCode, malformed.exitCode) << missing.err;
}

TEST_F(CliTest, StylesWarnsAboutNearMissesAndAlignsNamesByTheirWidth) {
    // Ünïcode takes 7 columns but more bytes. 写真 takes 4 columns in two characters. The listing's
    // padding below depends on both.
    AddStyle("Ünïcode", MakeBitmap(40, 30, 32, Grey(1)), MakeBitmap(40, 30, 32, Pixel{}));
    AddStyle("写真", MakeBitmap(40, 30, 32, Grey(1)), MakeBitmap(40, 30, 32, Pixel{}));
    // Odd's wrap is 30 wide under a 40-wide base: usable, but warned about.
    AddStyle("Odd", MakeBitmap(40, 30, 32, Grey(1)), MakeBitmap(30, 30, 32, Pixel{}));
    AddStyle("Lower", MakeBitmap(40, 30, 32, Grey(1)), MakeBitmap(40, 30, 32, Pixel{}));
    // Lower's images are renamed to other letter cases. The module does not see them, so Lower is
    // neither listed nor framed.
    fs::rename(StyleFolder() / "Lower/Base.png", StyleFolder() / "Lower/base.png");
    fs::rename(StyleFolder() / "Lower/Wrap.png", StyleFolder() / "Lower/WRAP.PNG");
    // Odd preloaded twice gives the duplicate warning. 写真's preload shows as its marker.
    WriteSettings({"Odd", "写真", "Odd"});

    const RunResult listing = Tovin({"styles"});
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    // Padding goes by columns, not bytes. The widest name, Ünïcode, is 7 columns, so every name is
    // padded to 9: Odd takes 6 spaces and 写真, 4 columns wide, takes 5.
    EXPECT_EQ(Lines(listing.out), (std::vector<std::string>{
                                      "Odd      40 x 30      preloaded",
                                      "Ünïcode  40 x 30",
                                      "写真     40 x 30      preloaded",
                                  }));
    std::vector<std::string> warnings = Lines(listing.err);
    // Sorted, since the order of the warnings is not part of the check.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "tovin: " + (moduleDir_ / "Tovin.setting").string() +
                      " preloads Odd 2 times; once is enough",
                  "tovin: " + (StyleFolder() / "Lower/WRAP.PNG").string() +
                      ": the module looks for Wrap.png (names are case-sensitive), so it does "
                      "not see this file",
                  "tovin: " + (StyleFolder() / "Lower/base.png").string() +
                      ": the module looks for Base.png (names are case-sensitive), so it does "
                      "not see this file",
                  "tovin: style Odd: Wrap.png is 30 x 30, Base.png is 40 x 30; the wrap is laid "
                  "over the base's top-left corner as it is",
              }));

    const RunResult lower = Tovin({"frame", "--style", "Lower", "-o", Out("framed").string(),
                                   (PhotosDir() / "coffee.png").string()});
    EXPECT_EQ(lower.exitCode, 2);
    EXPECT_NE(lower.err.find("(its folder has no Base.png; base.png is not it: names are "
                             "case-sensitive)"),
              std::string::npos)
        << lower.err;
}

TEST_F(CliTest, PreviewLabelsEveryStyleOnOneSheet) {
    AddSquareStyle("Square");
    // Two styles, so the sheet has two cells.
    AddNoiseStyle("Noise", 90, 60, 5);
    WriteSettings({});
    const fs::path sheetFile = Out("sheet.png");
    const std::string photo = (PhotosDir() / "coffee.png").string();
    const RunResult run = Tovin({"preview", "--photo", photo, "-o", sheetFile.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    FIBITMAP* sheet = LoadResult(sheetFile);
    ASSERT_NE(sheet, nullptr);
    // Two cells side by side, each with its label's dark pixels below it.
    const int width = static_cast<int>(FreeImage_GetWidth(sheet));
    const int height = static_cast<int>(FreeImage_GetHeight(sheet));
    EXPECT_GT(width, height);
    int darkLeft = 0, darkRight = 0;
    // The bottom 40 rows hold the labels. Green below 100 counts as label ink, and each dark pixel
    // is counted for the left or right half by its column.
    for (int y = height - 40; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (GetPixel(sheet, x, y).g < 100) ++(x < width / 2 ? darkLeft : darkRight);
    // More than 20 dark pixels in each half means each cell has a label.
    EXPECT_GT(darkLeft, 20);
    EXPECT_GT(darkRight, 20);
    hostkit::counting::Release(sheet);

    // The same -o again: the existing sheet is kept and the run exits 2.
    const RunResult again = Tovin({"preview", "--photo", photo, "-o", sheetFile.string()});
    EXPECT_EQ(again.exitCode, 2) << "an existing sheet is kept";
}

// Each mistake comes with a style that exists and a picture that frames, so that
// only the option is wrong: a parser that let it pass would frame and exit 0.
// The message names the option and the values it takes.
TEST_F(CliTest, CommandLineMistakesAreUsageErrors) {
    AddSquareStyle("Square");
    WriteSettings({});
    const std::string photo = (PhotosDir() / "coffee.png").string();
    const fs::path outDir = Out("framed");
    // The style and -o come first, then the options under test, then the photo last.
    const auto frame = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"frame", "--style", "Square", "-o", outDir.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(photo);
        return Tovin(arguments);
    };
    // Every option first takes a valid value, so in the rows below only the mistaken value is
    // wrong.
    ASSERT_EQ(frame({"-j", "1", "--quality", "100", "--png-compression", "9", "--align-h", "left",
                     "--filter", "box", "--fail-on", "none"})
                  .exitCode,
              0)
        << "the rows' style and picture frame";
    // Removed, so the "nothing done" check below sees only what a mistaken run left.
    fs::remove_all(outDir);

    struct Mistake {
        std::vector<std::string> options;
        std::vector<std::string> said;
    };
    const std::string filters = "box, bilinear, bspline, bicubic, catmullrom or lanczos3";
    // Values just outside each range (0 and 101 for --quality, 10 for --png-compression), a
    // negative in the = form, another option's value (top for --align-h, left for --align-v) and
    // misspellings. The --max-pixels rows check the message's start and the echoed value apart.
    const Mistake mistakes[] = {
        {{"-j", "0"}, {"--jobs takes a number from 1 to 4096, not \"0\""}},
        {{"--jobs=-2"}, {"--jobs takes a number from 1 to 4096, not \"-2\""}},
        {{"--quality", "0"}, {"--quality takes a number from 1 to 100, not \"0\""}},
        {{"--quality", "101"}, {"--quality takes a number from 1 to 100, not \"101\""}},
        {{"--quality", "1000"}, {"--quality takes a number from 1 to 100, not \"1000\""}},
        {{"--png-compression", "10"},
         {"--png-compression takes fast, default, best, none or a level from 0 to 9, not \"10\""}},
        {{"--filter", "sharp"}, {"--filter takes " + filters + ", not \"sharp\""}},
        {{"--filter", "lanczos2"}, {"--filter takes " + filters + ", not \"lanczos2\""}},
        {{"--align-h", "middle"}, {"--align-h takes left, center or right, not \"middle\""}},
        {{"--align-h", "top"}, {"--align-h takes left, center or right, not \"top\""}},
        {{"--align-v", "left"}, {"--align-v takes top, middle or bottom, not \"left\""}},
        {{"--fail-on", "sometimes"},
         {"--fail-on takes none, truncated, error or warning, not \"sometimes\""}},
        {{"--max-pixels", "lots"}, {"--max-pixels takes a number of pixels", "\"lots\""}},
        {{"--max-pixels", "-5"}, {"--max-pixels takes a number of pixels", "\"-5\""}},
        {{"--max-pixels", "M"}, {"--max-pixels takes a number of pixels", "\"M\""}},
        {{"--qualty", "80"}, {"unknown option --qualty; did you mean --quality?"}},
        {{"--recursiv"}, {"unknown option --recursiv; did you mean --recursive?"}},
        {{"--colour"}, {"unknown option --colour (tovin frame --help lists them)"}},
        {{"--quiet=yes"}, {"--quiet takes no value"}},
        {{"--format", "jpgg"}, {"unknown format \"jpgg\"; did you mean jpg"}},
        {{"--fit", "--fill"}, {"--fit and --fill cannot both be given"}},
    };
    for (const Mistake& mistake : mistakes) {
        SCOPED_TRACE(::testing::PrintToString(mistake.options));
        const RunResult run = frame(mistake.options);
        // Each mistake gives exit 2 and one line that starts with the tovin: prefix, and every
        // expected phrase appears somewhere in that line.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("tovin: ", 0), 0u) << run.err;
        for (const std::string& words : mistake.said)
            EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(outDir)) << "nothing done";
    }

    // Mistakes in the command rather than an option: a missing style or picture, an extra
    // argument, a photo given to preview by position, and a near and a far unknown command.
    const std::pair<std::vector<std::string>, std::string> commandMistakes[] = {
        {{"frame", photo}, "tovin frame needs --style NAME"},
        {{"frame", "--style", "Square"}, "tovin frame needs at least one picture"},
        {{"styles", "extra"}, "tovin styles takes no arguments, not \"extra\""},
        {{"preview", photo}, "tovin preview takes its photo as --photo FILE"},
        {{"fame"}, "unknown command \"fame\"; did you mean frame?"},
        {{"paint"}, "unknown command \"paint\" (tovin --help lists them)"},
    };
    for (const auto& [arguments, said] : commandMistakes) {
        const RunResult run = Tovin(arguments);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run.err.rfind("tovin: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    }
}

// Every option of the manual's frame table is in tovin frame --help, and every
// option there is in the table.
TEST_F(CliTest, ManualOptionTableListsTheOptionsOfFrameHelp) {
    const RunResult help = Tovin({"frame", "--help"});
    ASSERT_EQ(help.exitCode, 0);
    std::set<std::string> inHelp;
    // Matches two spaces then a short and a long form, or six spaces then a long form alone. Only
    // the groups that matched are taken: 1 and 2, or 3.
    const std::regex helpLine(R"(^ {2}(-[A-Za-z0-9]), (--[a-z0-9-]+)| {6}(--[a-z0-9-]+))");
    for (const std::string& line : Lines(help.out)) {
        std::smatch match;
        if (!std::regex_search(line, match, helpLine)) continue;
        for (size_t group = 1; group < match.size(); ++group)
            if (match[group].matched) inHelp.insert(match[group]);
    }
    // Help's own options are dropped from the help side, so the manual's table need not list them.
    inHelp.erase("-h");
    inHelp.erase("--help");

    std::set<std::string> inManual;
    bool inTable = false;
    // An option must follow the line start, whitespace, a backtick or a comma, so a hyphen inside
    // a word is not taken for one. Group 2 is the option itself.
    const std::regex optionName(R"((^|[\s`,])(--?[a-z0-9][a-z0-9-]*))");
    for (const std::string& line : Lines(ReadWholeFile(SourceDir() / "docs" / "manual.md"))) {
        // The table begins after its header row. Each following line that starts with | is a row,
        // and the first line that does not ends the table.
        if (line.rfind("| option |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.rfind("|", 0) != 0) break;
        // The first cell lies between the leading | and the next one.
        const std::string firstCell = line.substr(1, line.find('|', 1) - 1);
        for (auto it = std::sregex_iterator(firstCell.begin(), firstCell.end(), optionName);
             it != std::sregex_iterator(); ++it)
            inManual.insert((*it)[2]);
    }
    // More than ten options read from help, so a help pattern that matched nothing cannot pass
    // unnoticed.
    ASSERT_GT(inHelp.size(), 10u) << help.out;
    EXPECT_EQ(inManual, inHelp);
}

// Per channel (blue, green, red, alpha), the mean and largest absolute
// difference of two pictures of one size, as 32-bit pictures.
struct ChannelDifferences {
    double mean[4] = {};
    int largest[4] = {};
};

// Both are converted to 32 bits first, so 24- and 32-bit pictures compare. Width and height come
// from the first alone, so both must be the same size.
ChannelDifferences CompareChannels(FIBITMAP* first, FIBITMAP* second) {
    ChannelDifferences result;
    FIBITMAP* a = FreeImage_ConvertTo32Bits(first);
    FIBITMAP* b = FreeImage_ConvertTo32Bits(second);
    const double width = FreeImage_GetWidth(a), height = FreeImage_GetHeight(a);
    double total[4] = {};
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* lineA = FreeImage_GetScanLine(a, y);
        const BYTE* lineB = FreeImage_GetScanLine(b, y);
        // Four bytes a pixel: i % 4 picks each byte's channel, and the largest difference is kept
        // per channel.
        for (unsigned i = 0; i < 4 * width; ++i) {
            const int difference = std::abs(lineA[i] - lineB[i]);
            total[i % 4] += difference;
            result.largest[i % 4] = std::max(result.largest[i % 4], difference);
        }
    }
    // Each channel's mean is its total over width x height pixels.
    for (int channel = 0; channel < 4; ++channel) result.mean[channel] = total[channel] / (width * height);
    // Only the converted copies are unloaded; the two inputs stay the caller's.
    FreeImage_Unload(a);
    FreeImage_Unload(b);
    return result;
}

// The sample photo upscaled with light grain and saved as a JPEG (or a PNG, by
// the name), so that it decodes like a camera's.
bool SaveGrainyPhoto(const fs::path& path, unsigned width, unsigned height) {
    const fs::path sample = PhotosDir() / "rocket.jpg";
    // Decoded with JPEG_ACCURATE, then rescaled with catmullrom to the size asked for.
    FIBITMAP* photo = FreeImage_Load(FIF_JPEG, sample.c_str(), JPEG_ACCURATE);
    FIBITMAP* upscaled = FreeImage_Rescale(photo, width, height, FILTER_CATMULLROM);
    uint32_t seed = 1;
    for (unsigned y = 0; y < FreeImage_GetHeight(upscaled); ++y) {
        BYTE* line = FreeImage_GetScanLine(upscaled, y);
        // Three bytes a pixel: the grain is added to all three channels of the 24-bit upscaled
        // picture.
        for (unsigned i = 0; i < 3 * FreeImage_GetWidth(upscaled); ++i) {
            // A linear congruential step per byte from a fixed seed of 1, so every call makes the
            // same grain. seed >> 28 gives 0 to 15, minus 8 gives -8 to +7, clamped to 0 to 255.
            seed = seed * 1664525u + 1013904223u;
            line[i] = static_cast<BYTE>(std::clamp(line[i] + int(seed >> 28) - 8, 0, 255));
        }
    }
    // PNG at the fastest compression, else JPEG at quality 92. Any extension but .png makes a
    // JPEG.
    const bool saved = path.extension() == ".png"
                           ? FreeImage_Save(FIF_PNG, upscaled, path.c_str(), PNG_Z_BEST_SPEED)
                           : FreeImage_Save(FIF_JPEG, upscaled, path.c_str(), 92);
    FreeImage_Unload(upscaled);
    FreeImage_Unload(photo);
    return saved;
}

// A large JPEG or PNG is decoded reduced unless --exact is given: with --exact
// the result is byte for byte the module's composite of the whole picture (with
// FreeImage's own rescale); without it, it differs from that by less than 1 on
// average in every channel. The large pictures are the sample photo upscaled
// with light grain, as a camera's would decode; the sample photo itself is
// smaller than the bases of 600 x 400, never reduced: without --exact it is the
// module's composite with tovin's faster rescale. The PNG is shrunk in boxes of
// 2 while decoded; the JPEGs, under six times the 600 x 400 bases, are decoded
// whole and reduced by the area filter; into the 60 x 40 style, at 1/8 first.
TEST_F(CliTest, ExactDecodesEveryPixelAndTheReducedDecodeStaysClose) {
    const fs::path sample = PhotosDir() / "rocket.jpg";
    const fs::path large = temp_ / "large.jpg";  // 2000 x 1334
    // 2400 x 1603: reduced to a size the module scales to 600 x 400 as it does
    // the whole picture (1200 x 802, half of it rounded up, would give 600 x 401).
    const fs::path odd = temp_ / "odd.jpg";
    const fs::path png = temp_ / "big.png";  // 3000 x 2000: boxes of 2 for 600 x 400
    // All three pictures are saved before any run, and a failed save stops the test.
    for (const auto& [path, width, height] :
         {std::tuple{large, 2000u, 1334u}, std::tuple{odd, 2400u, 1603u},
          std::tuple{png, 3000u, 2000u}})
        ASSERT_TRUE(SaveGrainyPhoto(path, width, height));
    // Soft is preloaded, while Opaque and Tiny are read from disk. Opaque's base is fully opaque
    // under a transparent wrap, so its composite has no transparency.
    AddNoiseStyle("Soft", 600, 400, 5);
    AddStyle("Opaque", MakeBitmap(600, 400, 32, Grey(77)),
             MakeBitmap(600, 400, 32, Pixel{0, 0, 0, 0}));
    AddNoiseStyle("Tiny", 60, 40, 9);
    WriteSettings({"Soft"});
    // direct keeps the default table, FreeImage's own rescale, to match --exact. fast is given
    // tovin's faster rescale, to match the default mode.
    DirectModule direct(temp_ / "direct", (moduleDir_ / "Tovin.setting").string());
    fs::create_directories(temp_ / "direct" / "styles");
    fs::copy(StyleFolder(), temp_ / "direct" / "styles", fs::copy_options::recursive);
    DirectModule fast(temp_ / "fast", (moduleDir_ / "Tovin.setting").string(),
                      hostkit::counting::FastRescaleTable());
    fs::create_directories(temp_ / "fast" / "styles");
    fs::copy(StyleFolder(), temp_ / "fast" / "styles", fs::copy_options::recursive);

    for (const std::string style : {"Soft", "Opaque", "Tiny"}) {
        for (const bool fit : {false, true}) {
            const std::string mode = fit ? "--fit" : "--fill";
            // Each style and mode gets two folders: one for the --exact run and one for the
            // default run.
            const fs::path exactDir = Out(style + mode + "exact"), reducedDir = Out(style + mode);
            const RunResult exact = Tovin({"frame", "-s", style, mode, "--exact", "-o",
                                           exactDir.string(), sample.string(), large.string(),
                                           odd.string(), png.string()});
            ASSERT_EQ(exact.exitCode, 0) << exact.err;
            const RunResult reduced = Tovin({"frame", "-s", style, mode, "-o", reducedDir.string(),
                                             sample.string(), large.string(), odd.string(),
                                             png.string()});
            ASSERT_EQ(reduced.exitCode, 0) << reduced.err;
            for (const fs::path& photo : {sample, large, odd, png}) {
                SCOPED_TRACE(style + " " + mode + " " + photo.filename().string());
                const std::string name = photo.stem().string() + ".png";
                hostkit::HostJob job;
                if (fit) job.SetFit('C', 'M');
                std::string reason;
                // The expected composite starts from tovincli's loader with the whole picture.
                // Adopt hands the bitmap to the counting host, so it is released like the host's
                // other bitmaps.
                FIBITMAP* whole = hostkit::counting::Adopt(
                    tovincli::LoadPicture(photo.string(), 0, reason).release());
                FIBITMAP* expected = direct.FrameBitmap(whole, style, job);
                FIBITMAP* exactResult = LoadResult(exactDir / name);
                FIBITMAP* reducedResult = LoadResult(reducedDir / name);
                if (FreeImage_GetBPP(exactResult) != FreeImage_GetBPP(expected)) {
                    // an opaque composite is written without its alpha channel
                    FIBITMAP* stored = hostkit::counting::Adopt(FreeImage_ConvertTo24Bits(expected));
                    hostkit::counting::Release(expected);
                    expected = stored;
                }
                EXPECT_TRUE(SameImage(expected, exactResult));
                // Into the 600 x 400 styles the sample is never reduced, so its default result
                // must equal the module's with the faster rescale exactly. With Tiny the sample
                // too is reduced, so it goes to the closeness check instead.
                if (photo == sample && style != "Tiny") {
                    hostkit::HostJob fastJob;
                    if (fit) fastJob.SetFit('C', 'M');
                    FIBITMAP* scaledFast = fast.FrameBitmap(
                        hostkit::counting::Adopt(
                            tovincli::LoadPicture(photo.string(), 0, reason).release()),
                        style, fastJob);
                    if (FreeImage_GetBPP(reducedResult) != FreeImage_GetBPP(scaledFast)) {
                        FIBITMAP* stored = hostkit::counting::Adopt(FreeImage_ConvertTo24Bits(scaledFast));
                        hostkit::counting::Release(scaledFast);
                        scaledFast = stored;
                    }
                    EXPECT_TRUE(SameImage(scaledFast, reducedResult));
                    hostkit::counting::Release(scaledFast);
                } else {
                    // Every other case is reduced before the module sees it. It must differ from
                    // --exact, yet by less than 1 on average in each channel.
                    EXPECT_FALSE(SameImage(exactResult, reducedResult)) << "decoded whole";
                    const ChannelDifferences differences = CompareChannels(exactResult, reducedResult);
                    for (int channel = 0; channel < 4; ++channel) {
                        EXPECT_LT(differences.mean[channel], 1.0) << "channel " << channel;
                        // RecordProperty writes each mean and largest difference into the test
                        // report, so the margin under the limit can be read even after a pass.
                        RecordProperty(style + mode + photo.stem().string() + "_channel" +
                                           std::to_string(channel),
                                       std::to_string(differences.mean[channel]) + " max " +
                                           std::to_string(differences.largest[channel]));
                    }
                }
                hostkit::counting::Release(expected);
                hostkit::counting::Release(exactResult);
                hostkit::counting::Release(reducedResult);
            }
        }
    }
}

// The quality rule of the default mode, for every bundled style at its own
// size: a large photo (decoded at 6/8 for the landscape styles, whole for the
// portrait one) framed with shrink-on-load and tovin's faster rescale stays
// within 1 on average per channel of --exact.
TEST_F(CliTest, EveryBundledStyleStaysWithinOneOfExact) {
    // One large grainy photo, framed in every bundled style.
    const fs::path photo = temp_ / "photo.jpg";
    ASSERT_TRUE(SaveGrainyPhoto(photo, 4000, 2668));
    WriteSettings({});
    const std::string bundled = (SourceDir() / "styles").string();
    // The bundled folder comes in through --styles, with settings that preload nothing.
    for (const std::string style : {"Film", "Instant", "Postcard", "Rounded", "Vignette"}) {
        SCOPED_TRACE(style);
        const fs::path exactDir = Out(style + "-exact"), defaultDir = Out(style);
        const RunResult exact = Tovin({"frame", "--styles", bundled, "-s", style, "--exact", "-o",
                                       exactDir.string(), photo.string()});
        ASSERT_EQ(exact.exitCode, 0) << exact.err;
        const RunResult fast = Tovin({"frame", "--styles", bundled, "-s", style, "-o",
                                      defaultDir.string(), photo.string()});
        ASSERT_EQ(fast.exitCode, 0) << fast.err;
        FIBITMAP* exactResult = LoadResult(exactDir / "photo.png");
        FIBITMAP* defaultResult = LoadResult(defaultDir / "photo.png");
        // The default result must differ from --exact, or the limit below would test nothing.
        EXPECT_FALSE(SameImage(exactResult, defaultResult));
        const ChannelDifferences differences = CompareChannels(exactResult, defaultResult);
        for (int channel = 0; channel < 4; ++channel) {
            EXPECT_LT(differences.mean[channel], 1.0) << "channel " << channel;
            RecordProperty(style + "_channel" + std::to_string(channel),
                           std::to_string(differences.mean[channel]) + " max " +
                               std::to_string(differences.largest[channel]));
        }
        hostkit::counting::Release(exactResult);
        hostkit::counting::Release(defaultResult);
    }
}

// Fine patterns a photographer frames (fabric, a mesh, a façade, a
// screenshot): 1-pixel stripes across, or a zone plate (rings whose frequency
// rises from nothing at the centre to 1/2 cycle a pixel at the corners).
double ZonePlateRate(unsigned width, unsigned height) {
    // For 1500 x 1000 the corner lies hypot(750, 500) ≈ 901.4 from the centre, so the rate is 0.5
    // / 901.4 ≈ 0.000555. The phase pi x rate x r² grows by 2 pi x rate x r per pixel outward,
    // which is rate x r cycles a pixel: 0.5 at the corners.
    return 0.5 / std::hypot(width / 2.0, height / 2.0);  // cycles a pixel per pixel from the centre
}

FIBITMAP* FinePattern(unsigned width, unsigned height, bool zonePlate) {
    // A 24-bit picture, three equal bytes a pixel.
    FIBITMAP* picture = FreeImage_Allocate(width, height, 24);
    const double rate = ZonePlateRate(width, height), pi = 3.14159265358979323846;
    for (unsigned y = 0; y < height; ++y) {
        // FreeImage keeps rows bottom up, so row y from the top is scan line height - 1 - y.
        BYTE* line = FreeImage_GetScanLine(picture, height - 1 - y);
        for (unsigned x = 0; x < width; ++x) {
            // Distances run from the picture's centre to each pixel's centre, hence the 0.5, which
            // keeps the pattern symmetric.
            const double dx = x + 0.5 - width / 2.0, dy = y + 0.5 - height / 2.0;
            // cos runs from -1 to 1, so the levels run from 0 to 255 after rounding. Stripes are 0
            // on even columns and 255 on odd ones.
            const uint8_t level =
                zonePlate ? static_cast<uint8_t>(std::lround(127.5 + 127.5 * std::cos(pi * rate * (dx * dx + dy * dy))))
                          : (x % 2 ? 255 : 0);
            line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = level;
        }
    }
    return picture;
}

void SavePattern(FIBITMAP* picture, const fs::path& path) {
    const std::string extension = path.extension().string();
    // HEIC goes through WriteHeif with HEVC, and the return skips the FreeImage path.
    if (extension == ".heic") {
        WriteHeif(picture, heif_compression_HEVC, 1, path);
        return;
    }
    // Any extension other than .png and .tif becomes JPEG.
    const FREE_IMAGE_FORMAT format = extension == ".png" ? FIF_PNG : extension == ".tif" ? FIF_TIFF : FIF_JPEG;
    // PNG at the fastest compression, JPEG at quality 95, TIFF with its defaults.
    const int flags = format == FIF_PNG ? PNG_Z_BEST_SPEED : format == FIF_JPEG ? 95 : TIFF_DEFAULT;
    // An ASSERT inside a void helper ends only the helper; the calling test goes on.
    ASSERT_TRUE(FreeImage_Save(format, picture, path.c_str(), flags)) << path;
}

// The standard deviation of the grey levels of a framed result (less those of
// `reference` where given), over its pixels that `counts` takes (column, row
// from the top).
double Spread(FIBITMAP* result, const std::function<bool(unsigned, unsigned)>& counts,
              FIBITMAP* reference = nullptr) {
    // Sum and sum of squares in one pass. count is a double, so the divisions below are in
    // floating point.
    double sum = 0, squares = 0, count = 0;
    const unsigned width = FreeImage_GetWidth(result), height = FreeImage_GetHeight(result);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // counts picks pixels by column and row from the top, the same order GetPixel is
            // called with.
            if (!counts(x, y)) continue;
            const double level = GetPixel(result, int(x), int(y)).g -
                                 (reference ? GetPixel(reference, int(x), int(y)).g : 0);
            sum += level;
            squares += level * level;
            ++count;
        }
    // Guards against a predicate that selects almost nothing, where a spread would mean little.
    EXPECT_GT(count, 100) << "pixels counted";
    const double mean = sum / count;
    // Variance as the mean of squares less the squared mean. Rounding can push it just below zero,
    // and max keeps sqrt off a negative.
    return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

// Where the default mode reduces a picture by a ratio that is not a whole
// number (1500 x 1000 framed 225 x 300 is left 900 x 600 for the module's
// rescale, 5:3), fine patterns come out as --exact makes them, in every format
// with shrink-on-load: 1-pixel stripes as flat over the whole result, and the
// zone plate, where its rings are finer than the result's pixels can show, no
// further from --exact's than a standard deviation of 1.5. A JPEG 6.4 times
// the scaled size is decoded at 3/8 by libjpeg-turbo's scaled inverse DCTs
// first, then reduced by area to 900 x 600.
TEST_F(CliTest, FinePatternsComeOutAsFlatAsExact) {
    // An opaque grey base under a transparent wrap, 225 x 300, so the result shows the picture
    // wherever it lies.
    AddStyle("Pane", MakeBitmap(225, 300, 32, Grey(77)), MakeBitmap(225, 300, 32, Pixel{0, 0, 0, 0}));
    WriteSettings({});
    // The result less a 4-pixel margin on every side, so the edges stay out of the measurements.
    const auto inside = [](unsigned x, unsigned y) { return x >= 4 && x + 4 < 225 && y >= 4 && y + 4 < 300; };
    // Four formats at 1500 x 1000 and one JPEG at 2880 x 1920. 1920 / 300 = 6.4, the ratio the
    // test's comment names.
    const struct {
        const char* extension;
        unsigned width, height;
    } pictures[] = {{".png", 1500, 1000}, {".tif", 1500, 1000}, {".jpg", 1500, 1000},
                    {".heic", 1500, 1000}, {".jpg", 2880, 1920}};
    for (const bool zonePlate : {false, true}) {
        for (const auto& p : pictures) {
            const std::string name = std::string(zonePlate ? "zone" : "stripes") + std::to_string(p.width);
            SCOPED_TRACE(name + p.extension);
            // The result's pixel x, y from the picture's centre, in the picture's
            // pixels: scaled to 450 x 300, cropped to 225 x 300 about the centre.
            const double scale = double(p.height) / 300, rate = ZonePlateRate(p.width, p.height);
            // scale is picture pixels per result pixel: 1000 / 300 ≈ 3.33 for the smaller
            // pictures, 1920 / 300 = 6.4 for the large JPEG. Fill goes by height here because the
            // pictures are wider than the pane.
            const auto beyondResultNyquist = [&](unsigned x, unsigned y) {
                // 112.5 and 150 are the result's centre, and times scale the offset is in picture
                // pixels from the picture's centre. The rings' local frequency is rate x r cycles
                // a picture pixel. For 1500 x 1000 the limit 0.5 / 3.33 = 0.15 is passed beyond r
                // ≈ 0.15 / 0.000555 ≈ 270, about 81 result pixels out.
                const double dx = (x + 0.5 - 112.5) * scale, dy = (y + 0.5 - 150) * scale;
                // Rings finer than the result's half cycle a pixel.
                return rate * std::hypot(dx, dy) > 0.5 / scale && inside(x, y);
            };
            FIBITMAP* pattern = FinePattern(p.width, p.height, zonePlate);
            const fs::path picture = temp_ / (name + p.extension);
            SavePattern(pattern, picture);
            FreeImage_Unload(pattern);
            const fs::path exactDir = Out("exact-" + name + p.extension),
                           defaultDir = Out("default-" + name + p.extension);
            const RunResult exact = Tovin({"frame", "-s", "Pane", "--exact", "-o", exactDir.string(), picture.string()});
            ASSERT_EQ(exact.exitCode, 0) << exact.err;
            const RunResult fast = Tovin({"frame", "-s", "Pane", "-o", defaultDir.string(), picture.string()});
            ASSERT_EQ(fast.exitCode, 0) << fast.err;
            FIBITMAP* exactResult = LoadResult(exactDir / (name + ".png"));
            FIBITMAP* defaultResult = LoadResult(defaultDir / (name + ".png"));
            if (zonePlate) {
                // The spread of the default result less the exact one measures how far the two
                // differ pixel by pixel, not how busy either is.
                const double apart = Spread(defaultResult, beyondResultNyquist, exactResult);
                EXPECT_LE(apart, 1.5) << "from --exact";
                RecordProperty(name + p.extension, std::to_string(apart) + " from --exact");
            } else {
                // For the stripes, each result's own spread is taken, and the default one may
                // exceed --exact's by at most 1.5.
                const double exactSpread = Spread(exactResult, inside);
                const double defaultSpread = Spread(defaultResult, inside);
                EXPECT_LE(defaultSpread, exactSpread + 1.5) << "--exact " << exactSpread;
                RecordProperty(name + p.extension, std::to_string(defaultSpread) + " against --exact " +
                                                       std::to_string(exactSpread));
            }
            hostkit::counting::Release(exactResult);
            hostkit::counting::Release(defaultResult);
        }
    }
}

// The same in a bundled style at its own size: 1-pixel stripes of 6000 x 4000
// framed into Instant's 900 x 1200 window stay within 1.5 on average of
// --exact there.
TEST_F(CliTest, FinePatternsInABundledStyleStayCloseToExact) {
    WriteSettings({});
    const std::string bundled = (SourceDir() / "styles").string();
    // The window: where a black and a white picture framed differ.
    FIBITMAP* black = MakeBitmap(60, 40, 24, Grey(0));
    FIBITMAP* white = MakeBitmap(60, 40, 24, Grey(255));
    SaveImage(black, temp_ / "black.png");
    SaveImage(white, temp_ / "white.png");
    hostkit::counting::Release(black);
    hostkit::counting::Release(white);
    // Black and white 60 x 40 pictures are framed with --exact. Wherever their results match,
    // Instant's frame covers the picture, so the pixels that differ are its window.
    ASSERT_EQ(Tovin({"frame", "--styles", bundled, "-s", "Instant", "--exact", "-o", Out("flat").string(),
                     (temp_ / "black.png").string(), (temp_ / "white.png").string()})
                  .exitCode,
              0);
    FIBITMAP* blackFramed = LoadResult(Out("flat") / "black.png");
    FIBITMAP* whiteFramed = LoadResult(Out("flat") / "white.png");
    // The 6000 x 4000 stripes are made once, then saved as PNG and as JPEG in turn.
    FIBITMAP* stripes = FinePattern(6000, 4000, false);
    for (const std::string extension : {".png", ".jpg"}) {
        SCOPED_TRACE(extension);
        const fs::path picture = temp_ / ("stripes" + extension);
        SavePattern(stripes, picture);
        const fs::path exactDir = Out(extension + "-exact"), defaultDir = Out(extension);
        const RunResult exact = Tovin({"frame", "--styles", bundled, "-s", "Instant", "--exact", "-o",
                                       exactDir.string(), picture.string()});
        ASSERT_EQ(exact.exitCode, 0) << exact.err;
        const RunResult fast = Tovin({"frame", "--styles", bundled, "-s", "Instant", "-o",
                                      defaultDir.string(), picture.string()});
        ASSERT_EQ(fast.exitCode, 0) << fast.err;
        FIBITMAP* exactResult = LoadResult(exactDir / "stripes.png");
        FIBITMAP* defaultResult = LoadResult(defaultDir / "stripes.png");
        double sum = 0, count = 0;
        for (int y = 0; y < int(FreeImage_GetHeight(exactResult)); ++y)
            for (int x = 0; x < int(FreeImage_GetWidth(exactResult)); ++x) {
                // Pixels where the black and white results agree lie outside the window and are
                // skipped.
                if (GetPixel(blackFramed, x, y) == GetPixel(whiteFramed, x, y)) continue;
                const Pixel a = GetPixel(exactResult, x, y), b = GetPixel(defaultResult, x, y);
                // Differences are summed over red, green and blue; alpha is not compared.
                sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
                count += 3;
            }
        // More than 100000 pixels, three samples each, so the window was found.
        ASSERT_GT(count, 3 * 100000.0) << "the window";
        EXPECT_LT(sum / count, 1.5);
        RecordProperty("Instant" + extension, std::to_string(sum / count));
        hostkit::counting::Release(exactResult);
        hostkit::counting::Release(defaultResult);
    }
    FreeImage_Unload(stripes);
    hostkit::counting::Release(blackFramed);
    hostkit::counting::Release(whiteFramed);
}

// Styles of one's own without root, from the per-user folder: they frame beside
// the module's styles, a same-named one of one's own is used in place of the
// module's, the listing says where each lies, and neither the installed
// settings nor the module's folder change.
TEST_F(CliTest, PerUserStylesFrameBesideTheModulesOwn) {
    AddSquareStyle("Square");
    // Shared lies both in the module's folder and in the user's, the user's one 24 x 16.
    AddSquareStyle("Shared");
    WriteSettings({"Square", "Shared"});
    const fs::path mine = temp_ / "data/tovin/styles";
    // WriteStyle writes into data/tovin/styles, the per-user folder under the XDG_DATA_HOME set
    // below.
    WriteStyle(mine, "Mine", MakeBitmap(50, 30, 32, Grey(10)), MakeBitmap(50, 30, 32, Pixel{}));
    WriteStyle(mine, "Shared", MakeBitmap(24, 16, 32, Grey(10)), MakeBitmap(24, 16, 32, Pixel{}));
    const ScopedVariable data("XDG_DATA_HOME", (temp_ / "data").string());
    const ScopedVariable cache("XDG_CACHE_HOME", (temp_ / "cache").string());
    const ScopedVariable runtime("XDG_RUNTIME_DIR", "");  // so the cache folder is the one used
    // The settings bytes and the module folder's listing are kept, to compare after the runs.
    const std::string settings = ReadWholeFile(moduleDir_ / "Tovin.setting");
    const std::set<std::string> moduleFiles = FileNames(moduleDir_);
    FIBITMAP* picture = MakeBitmap(30, 20, 24, Ramp);
    SaveImage(picture, temp_ / "small.png");
    hostkit::counting::Release(picture);

    // Mine at 50 comes from the user's folder. Shared at 24 shows the user's copy used instead of
    // the module's, which is 40. Square at 40 is the module's own.
    for (const auto& [style, width] : {std::pair{"Mine", 50u}, {"Shared", 24u}, {"Square", 40u}}) {
        const fs::path out = Out(std::string("framed-") + style);
        const RunResult run =
            Tovin({"frame", "--style", style, "-o", out.string(), (temp_ / "small.png").string()});
        ASSERT_EQ(run.exitCode, 0) << style << ": " << run.err;
        FIBITMAP* result = LoadResult(out / "small.png");
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(result), width) << style;
        hostkit::counting::Release(result);
    }
    EXPECT_EQ(ReadWholeFile(moduleDir_ / "Tovin.setting"), settings);
    EXPECT_EQ(FileNames(moduleDir_), moduleFiles);
    // is_empty throws when the folder is missing, so this also requires that cache/tovin/modules
    // was made.
    EXPECT_TRUE(fs::is_empty(temp_ / "cache/tovin/modules")) << "each run removes its folder";

    const RunResult listing = Tovin({"styles"});
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    const std::string ownFolder = mine.string(), moduleFolder = StyleFolder().string();
    // A third column names the folder each style lies in. Mine has no marker, so its spaces keep
    // the column aligned.
    EXPECT_EQ(Lines(listing.out),
              (std::vector<std::string>{"Mine    50 x 30                 " + ownFolder,
                                        "Shared  24 x 16      preloaded  " + ownFolder,
                                        "Square  40 x 40      preloaded  " + moduleFolder}));
    // The module's Shared is reported as not used, and the user's same-named style is named.
    EXPECT_NE(listing.err.find((StyleFolder() / "Shared").string() + " is not used: " +
                               (mine / "Shared").string() + " has the same name"),
              std::string::npos)
        << listing.err;
    EXPECT_EQ(Tovin({"styles", "--names"}).out, "Mine\nShared\nSquare\n");
}

// --styles DIR: its styles come before the per-user folder's and the module's.
TEST_F(CliTest, StylesOptionAddsAFolderOfStyles) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path extra = temp_ / "extra";
    WriteStyle(extra, "Extra", MakeBitmap(36, 12, 32, Grey(10)), MakeBitmap(36, 12, 32, Pixel{}));
    const ScopedVariable data("XDG_DATA_HOME", (temp_ / "data").string());
    const ScopedVariable cache("XDG_CACHE_HOME", (temp_ / "cache").string());
    const ScopedVariable runtime("XDG_RUNTIME_DIR", "");  // so the cache folder is the one used
    FIBITMAP* picture = MakeBitmap(30, 20, 24, Ramp);
    SaveImage(picture, temp_ / "small.png");
    hostkit::counting::Release(picture);

    const RunResult run = Tovin({"frame", "--styles", extra.string(), "--style", "Extra", "-o",
                                 Out("out").string(), (temp_ / "small.png").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    FIBITMAP* result = LoadResult(Out("out") / "small.png");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(result), 36u);
    hostkit::counting::Release(result);

    const RunResult names = Tovin({"styles", "--names", "--styles", extra.string()});
    EXPECT_EQ(names.out, "Extra\nSquare\n") << names.err;
    // A --styles folder that does not exist gives exit 2, and the message names it.
    const RunResult missing =
        Tovin({"frame", "--styles", (temp_ / "nowhere").string(), "--style", "Square",
               (temp_ / "small.png").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("nowhere"), std::string::npos) << missing.err;
}

// Inputs that are no files are refused from what stat says, never opened (a
// pipe without a writer would block the run); each failure in the system's words.
TEST_F(CliTest, InputsThatAreNoReadableFilesAreRefusedWithTheSystemsReason) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path fifo = temp_ / "pipe.png";
    // A pipe with no writer, whose open for reading would block. A run that finishes shows the
    // check came from stat alone.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const fs::path locked = temp_ / "locked.png";
    fs::copy_file(PhotosDir() / "coffee.png", locked);
    // No permission bits, so reading fails for the owner too, except as root; hence the run
    // without root.
    fs::permissions(locked, fs::perms::none);
    fs::create_directories(temp_ / "folder");
    const fs::path outDir = Out("open");
    fs::create_directories(outDir);
    // The output folder is opened to all, so that nobody can write the results into it.
    fs::permissions(outDir, fs::perms::all);
    const std::string photo = (PhotosDir() / "chelsea.png").string();

    // Six inputs at two jobs: a pipe, a device, a folder, a missing file, the unreadable copy and
    // one good photo.
    const auto run = TovinWithoutRoot({"frame", "--style", "Square", "-o", outDir.string(), "-j",
                                       "2", fifo.string(), "/dev/null", (temp_ / "folder").string(),
                                       (temp_ / "missing.png").string(), locked.string(), photo});
    if (!run) GTEST_SKIP() << "running as root, and setpriv is missing to run tovin as nobody";
    EXPECT_EQ(run->exitCode, 1) << run->err;
    EXPECT_EQ(FileNames(outDir), std::set<std::string>{"chelsea.png"});
    std::vector<std::string> lines = Lines(run->err);
    // Both sides are sorted, since two jobs report in any order.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected{
        "tovin: " + fifo.string() + ": is a named pipe, not a file",
        "tovin: /dev/null: is a device, not a file",
        "tovin: " + (temp_ / "folder").string() +
            ": is a folder (-r frames the pictures in it and below it)",
        "tovin: " + (temp_ / "missing.png").string() + ": No such file or directory",
        "tovin: " + locked.string() + ": Permission denied",
        "tovin: 5 of 6 pictures failed",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// A phone's folder: sidecar files and a picture tovin cannot read share their
// names with JPEGs. Only a picture that decodes takes a result's name.
TEST_F(CliTest, AFileThatFailsTakesNoResultNameFromOneThatWorks) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path dcim = temp_ / "DCIM";
    fs::create_directories(dcim);
    WriteWholeFile(dcim / "IMG_0001.AAE", "<?xml version=\"1.0\"?><plist></plist>\n");
    // Text with a HEIC name, so it cannot decode.
    WriteWholeFile(dcim / "IMG_0002.HEIC", "not really a HEIC picture");
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"})
        fs::copy_file(PhotosDir() / "rocket.jpg", dcim / name);
    std::vector<std::string> arguments{"frame", "--style", "Square", "-o", Out("framed").string()};
    // This order puts each failing file just before the JPEG that shares its stem, so a failed
    // file would be first to claim the name.
    for (const char* name : {"IMG_0001.AAE", "IMG_0001.JPG", "IMG_0002.HEIC", "IMG_0002.JPG",
                             "IMG_0003.JPG"})  // as the shell sorts DCIM/*
        arguments.push_back((dcim / name).string());

    const RunResult run = Tovin(arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(FileNames(Out("framed")),
              (std::set<std::string>{"IMG_0001.png", "IMG_0002.png", "IMG_0003.png"}));
    std::vector<std::string> lines = Lines(run.err);
    // Three lines: the two failures and the summary, whose wording is not checked.
    ASSERT_EQ(lines.size(), 3u) << run.err;
    std::sort(lines.begin(), lines.begin() + 2);  // the pictures' lines, in the order they failed
    EXPECT_EQ(lines[0].rfind("tovin: " + (dcim / "IMG_0001.AAE").string() + ": ", 0), 0u) << run.err;
    EXPECT_EQ(lines[1].rfind("tovin: " + (dcim / "IMG_0002.HEIC").string() + ": ", 0), 0u)
        << run.err;
    // No JPEG was refused over a name that a failed file had claimed.
    EXPECT_EQ(run.err.find("already the result"), std::string::npos) << run.err;

    // Run again: every result is there and kept; the pictures that share a
    // result's name are read again, so the run fails as the first did: its
    // outcome comes from the pictures, not from which results exist.
    const RunResult again = Tovin(arguments);
    EXPECT_EQ(again.exitCode, 1) << again.err;
    lines = Lines(again.err);
    // Four lines now: the two failures, the skip notice, and the summary.
    ASSERT_EQ(lines.size(), 4u) << again.err;
    std::sort(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines[0].rfind("tovin: " + (dcim / "IMG_0001.AAE").string() + ": ", 0), 0u) << again.err;
    EXPECT_EQ(lines[1].rfind("tovin: " + (dcim / "IMG_0002.HEIC").string() + ": ", 0), 0u)
        << again.err;
    EXPECT_EQ(lines[2], "3 skipped: results exist; --overwrite replaces them");
    EXPECT_EQ(FileNames(Out("framed")),
              (std::set<std::string>{"IMG_0001.png", "IMG_0002.png", "IMG_0003.png"}));
}

TEST_F(CliTest, ARunAgainSkipsWhatExistsAndAFileNamedTwiceIsFramedOnce) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path outDir = Out("framed");
    const std::string coffee = (PhotosDir() / "coffee.png").string();
    // The same file by a longer path, as long as PhotosDir's last part is photos. coffee is named
    // three times in all.
    const std::string coffeeAgain = (PhotosDir() / ".." / "photos" / "coffee.png").string();
    const std::vector<std::string> arguments{"frame", "--style", "Square", "-o", outDir.string(),
                                             coffee, (PhotosDir() / "chelsea.png").string(),
                                             coffee, coffeeAgain};
    const RunResult first = Tovin(arguments);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // One coffee.png, no clash and no error: all three names counted as one picture.
    EXPECT_EQ(FileNames(outDir), (std::set<std::string>{"chelsea.png", "coffee.png"}));

    // With chelsea removed, the second run writes it again and skips only coffee. "1 skipped"
    // shows coffee was counted once.
    fs::remove(outDir / "chelsea.png");
    const RunResult second = Tovin(arguments);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err, "1 skipped: results exist; --overwrite replaces them\n");
    EXPECT_EQ(FileNames(outDir), (std::set<std::string>{"chelsea.png", "coffee.png"}));
}

TEST_F(CliTest, AnOutputFolderThatCannotBeWrittenIsSaidOnceBeforeAnyPicture) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path outDir = Out("locked");
    fs::create_directories(outDir);
    // Read and execute for all but no write: the folder can be entered and listed, but not
    // written.
    fs::permissions(outDir, fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // notes.png would fail when read. Since only the folder's line is printed, the folder check
    // comes before any picture.
    WriteWholeFile(temp_ / "notes.png", "text, which would fail as soon as it was read");
    const auto run = TovinWithoutRoot({"frame", "--style", "Square", "-o", outDir.string(),
                                       (temp_ / "notes.png").string(),
                                       (PhotosDir() / "coffee.png").string()});
    if (!run) GTEST_SKIP() << "running as root, and setpriv is missing to run tovin as nobody";
    EXPECT_EQ(run->exitCode, 2);
    EXPECT_EQ(run->err, "tovin: cannot write into the output folder " + outDir.string() +
                            ": Permission denied\n");
}

TEST_F(CliTest, NoEmptyOutputFolderIsLeftWhenNothingIsFramed) {
    AddSquareStyle("Square");
    WriteSettings({});
    WriteWholeFile(temp_ / "notes.png", "not a picture");
    // Neither a nor a/b exists beforehand.
    const RunResult run = Tovin({"frame", "--style", "Square", "-o", Out("a/b").string(),
                                 (temp_ / "notes.png").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(fs::exists(Out("a"))) << "the folders made for the run are gone again";

    // kept exists before the run, so a failed run must leave it standing.
    fs::create_directories(Out("kept"));
    EXPECT_EQ(Tovin({"frame", "--style", "Square", "-o", Out("kept").string(),
                     (temp_ / "notes.png").string()})
                  .exitCode,
              1);
    EXPECT_TRUE(fs::exists(Out("kept"))) << "a folder that was there stays";
}

// Only what tovin itself left: its own names (".NAME.tovin-unfinished-" and
// twelve letters or digits), a regular file of the user with no other name,
// reached without following a link, and last written well before the run
// (another run may be writing now). A user's file that looks alike stays.
TEST_F(CliTest, StaleTemporaryFilesOfAnInterruptedRunAreRemovedAndNothingElse) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path outDir = Out("framed");
    fs::create_directories(outDir);
    // An hour back: old enough to count as left by an earlier run.
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const std::string kept = (temp_ / "kept.txt").string();
    WriteWholeFile(kept, "the user's");
    struct Stale {
        std::string name;
        bool removed;
        std::function<void(const fs::path&)> make;
    };
    auto plain = [](const fs::path& file) { WriteWholeFile(file, "partial"); };
    // Two well-formed names, which are removed. Then lookalikes, which are kept: a wrong word, no
    // leading dot, eleven characters, an added extension, a symbolic link, and a second hard link
    // to kept.txt. Last, a file handed to another owner.
    const std::vector<Stale> files{
        {".old.png.tovin-unfinished-ab12cd34ef56", true, plain},
        {".older.png.tovin-unfinished-zz99zz99zz99", true, plain},
        {".notes.tovin-backup", false, plain},
        {".old.png.tovin-Ab12Cd", false, plain},
        {"old.png.tovin-unfinished-ab12cd34ef56", false, plain},
        {".old.png.tovin-unfinished-ab12cd34ef5", false, plain},
        {".old.png.tovin-unfinished-ab12cd34ef56.png", false, plain},
        {".link.png.tovin-unfinished-ab12cd34ef56", false,
         [&](const fs::path& file) { fs::create_symlink(kept, file); }},
        {".twice.png.tovin-unfinished-ab12cd34ef56", false,
         [&](const fs::path& file) { fs::create_hard_link(kept, file); }},
        {".others.png.tovin-unfinished-ab12cd34ef56", geteuid() != 0,
         [](const fs::path& file) {
             // As root the chown succeeds and the file belongs to uid 1001, so it stays. Otherwise
             // the chown fails, the file stays the runner's own, and it is removed: hence removed
             // = geteuid() != 0.
             WriteWholeFile(file, "another user's");
             (void)!chown(file.c_str(), 1001, 1001);
         }},
    };
    for (const Stale& file : files) {
        file.make(outDir / file.name);
        std::error_code ignored;
        // For the symbolic link, last_write_time sets the time of the file it points to. Any
        // failure is taken by the error_code rather than thrown.
        fs::last_write_time(outDir / file.name, anHourAgo, ignored);
    }
    // A well-formed name, but written now: too recent to touch, so it must survive.
    WriteWholeFile(outDir / ".new.png.tovin-unfinished-xy34zw56ab78", "written now");
    const RunResult run = Tovin({"frame", "--style", "Square", "-o", outDir.string(),
                                 (PhotosDir() / "coffee.png").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Three files are marked removed when not root, two as root.
    const auto removed = std::count_if(files.begin(), files.end(),
                                       [](const Stale& file) { return file.removed; });
    // Plural files here, since the count is 2 or 3.
    EXPECT_EQ(run.err, "tovin: removed " + std::to_string(removed) +
                           " temporary files left by an interrupted run\n");
    // symlink_status sees the link itself rather than kept.txt, so a removed link reads as gone.
    for (const Stale& file : files)
        EXPECT_EQ(fs::exists(fs::symlink_status(outDir / file.name)), !file.removed) << file.name;
    EXPECT_TRUE(fs::exists(outDir / ".new.png.tovin-unfinished-xy34zw56ab78"));
    EXPECT_EQ(ReadWholeFile(kept), "the user's");
}

// libfaketime, which gives a program a clock that runs ahead or behind while
// the file system keeps the real time: as a node whose clock is off writes into
// a folder on a file server. Empty when it is not installed.
fs::path FakeTimeLibrary() {
    std::error_code error;
    // Each folder directly in /usr/lib is tried for faketime/libfaketimeMT.so.1. With the
    // error_code overloads, a missing /usr/lib ends the search quietly with an empty path.
    for (const auto& entry : fs::directory_iterator("/usr/lib", error)) {
        const fs::path library = entry.path() / "faketime" / "libfaketimeMT.so.1";
        if (fs::exists(library, error)) return library;
    }
    return {};
}

// The sweep of temporary files keeps to the folder's clock, not the machine's:
// a run whose clock is two hours ahead keeps a file another run is writing now,
// and one whose clock is two hours behind still removes a file an hour old.
TEST_F(CliTest, TheSweepOfTemporaryFilesGoesByTheFoldersClockNotTheMachines) {
    const fs::path library = FakeTimeLibrary();
    // A missing library fails the test rather than skipping it.
    ASSERT_FALSE(library.empty())
        << "libfaketime is not installed (scripts/install-deps.sh installs faketime)";
    AddSquareStyle("Square");
    WriteSettings({});
    const std::string photo = (PhotosDir() / "coffee.png").string();
    // At +2h, a run judging age by its own clock would see the live file as two hours old and
    // remove it. At -2h, the hour-old file would seem to lie in the future and stay.
    for (const char* offset : {"+2h", "-2h"}) {
        const fs::path outDir = Out(std::string("framed") + offset);
        fs::create_directories(outDir);
        const fs::path live = outDir / ".live.png.tovin-unfinished-ab12cd34ef56";
        const fs::path left = outDir / ".left.png.tovin-unfinished-zz99zz99zz99";
        WriteWholeFile(live, "being written now");
        WriteWholeFile(left, "left an hour ago");
        // One hour before the real now, which the file system keeps.
        fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
        const char* asan = std::getenv("ASAN_OPTIONS");
        // These variables are set before the run below, so the tovin process starts with the clock
        // library preloaded and its clock offset.
        ScopedVariable preload("LD_PRELOAD", library.string());
        ScopedVariable fake("FAKETIME", offset);
        ScopedVariable realStat("NO_FAKE_STAT", "1");  // files keep their real times
        // libfaketime comes before the sanitizer's runtime in a sanitized build.
        ScopedVariable order("ASAN_OPTIONS",
                             std::string(asan ? asan : "") + ":verify_asan_link_order=0");
        const RunResult run = Tovin({"frame", "--style", "Square", "-o", outDir.string(), photo});
        EXPECT_EQ(run.exitCode, 0) << offset << ": " << run.err;
        // Singular: exactly one file, the left one, is removed at either offset.
        EXPECT_EQ(run.err, "tovin: removed 1 temporary file left by an interrupted run\n") << offset;
        EXPECT_TRUE(fs::exists(live)) << "clock " << offset << ": a live file was removed";
        EXPECT_FALSE(fs::exists(left)) << "clock " << offset << ": a stale file was kept";
    }
}

TEST_F(CliTest, StandardInputAndOutputCarryOnePicture) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path photo = PhotosDir() / "coffee.png";
    // The photo comes in on standard input and the result goes out on standard output.
    const RunResult piped =
        Tovin({"frame", "--style", "Square", "-o", "-", "-"}, {}, photo);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    const RunResult named = Tovin({"frame", "--style", "Square", "-o", Out("framed").string(),
                                   photo.string()});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    // The bytes through the pipe equal the named run's result.
    EXPECT_EQ(piped.out, ReadWholeFile(Out("framed") / "coffee.png"));

    const RunResult fromStdin =
        Tovin({"frame", "--style", "Square", "-o", Out("in").string(), "-"}, {}, photo);
    EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    // Read from standard input and written to a folder, the result is named stdin.png.
    EXPECT_EQ(FileNames(Out("in")), std::set<std::string>{"stdin.png"});

    // Two pictures cannot share one standard output: exit 2, with nothing written there.
    const RunResult twoOut = Tovin({"frame", "--style", "Square", "-o", "-", photo.string(),
                                    (PhotosDir() / "chelsea.png").string()});
    EXPECT_EQ(twoOut.exitCode, 2);
    EXPECT_EQ(twoOut.out, "");
    // Standard input named beside a file and no -o: exit 2 as well.
    EXPECT_EQ(Tovin({"frame", "--style", "Square", "-", photo.string()}).exitCode, 2);
}

// A file is what its name says: Netpbm's names are honoured (PBM 1-bit black
// and white, PGM grey levels), and the contact sheet takes the format of its
// file's extension or is refused before any work.
TEST_F(CliTest, TheFileIsTheFormatItsNameSays) {
    // A white base, so that the corner a 1-bit PBM keeps reads 255.
    AddStyle("White", MakeBitmap(40, 40, 32, Grey(255)), MakeBitmap(40, 40, 32, Pixel{0, 0, 0, 0}));
    AddSquareStyle("Square");
    WriteSettings({});
    FIBITMAP* dark = MakeBitmap(40, 4, 24, Grey(20));
    SaveImage(dark, temp_ / "strip.png");
    hostkit::counting::Release(dark);
    const struct {
        std::string format, style, magic;
        unsigned bitsPerPixel;
        uint8_t corner;  // the base where the fitted strip leaves it
    } cases[] = {{"pbm", "White", "P4", 1, 255}, {"pgm", "Square", "P5", 8, 77},
                 {"ppm", "Square", "P6", 24, 77}};
    for (const auto& c : cases) {
        const fs::path outDir = Out("netpbm-" + c.format);
        const RunResult run = Tovin({"frame", "--style", c.style, "--fit", "-f", c.format, "-o",
                                     outDir.string(), (temp_ / "strip.png").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const fs::path result = outDir / ("strip." + c.format);
        // The first two bytes are the magic of the Netpbm variant written.
        EXPECT_EQ(ReadWholeFile(result).substr(0, 2), c.magic) << c.format;
        FIBITMAP* read = LoadResult(result);
        EXPECT_EQ(FreeImage_GetBPP(read), c.bitsPerPixel) << c.format;
        EXPECT_EQ(GetPixel(read, 0, 0), Grey(c.corner)) << c.format;
        // The 40 x 4 strip fits at rows 18 to 21, since (40 - 4) / 2 = 18, so pixel 20, 20 lies in
        // it.
        EXPECT_EQ(GetPixel(read, 20, 20).r < 128, true) << c.format << ": the dark strip";
        hostkit::counting::Release(read);
    }

    // A format FreeImage cannot write at the style's size (icons end at 256 x 256) is
    // refused once, before any picture is read.
    AddStyle("Banner", MakeBitmap(300, 20, 32, Grey(9)), MakeBitmap(300, 20, 32, Pixel{}));
    // 300 x 20 is beyond the 256 x 256 icons allow. Two pictures are given, and still a single
    // line.
    const RunResult icon = Tovin({"frame", "--style", "Banner", "-f", "ico", "-o",
                                  Out("icons").string(), (temp_ / "strip.png").string(),
                                  (PhotosDir() / "coffee.png").string()});
    EXPECT_EQ(icon.exitCode, 2);
    EXPECT_EQ(Lines(icon.err).size(), 1u) << icon.err;
    EXPECT_EQ(icon.err.rfind("tovin: results of 300 x 20 pixels cannot be written as ico: ", 0), 0u)
        << icon.err;
    EXPECT_FALSE(fs::exists(Out("icons")));

    const std::string photo = (PhotosDir() / "coffee.png").string();
    const RunResult jpeg = Tovin({"preview", "--photo", photo, "-o", Out("sheet.jpg").string()});
    ASSERT_EQ(jpeg.exitCode, 0) << jpeg.err;
    // The leading bytes are checked, so the sheet takes JPEG from its .jpg name.
    EXPECT_EQ(ReadWholeFile(Out("sheet.jpg")).substr(0, 3), "\xff\xd8\xff");
    for (const std::string name : {"sheet", "sheet.xyz"}) {
        // The module path does not exist, so the bad sheet name must be caught before the module
        // is loaded.
        const RunResult refused = Tovin({"preview", "--module", (temp_ / "no-module.so").string(),
                                         "--photo", photo, "-o", Out(name).string()});
        EXPECT_EQ(refused.exitCode, 2) << name;
        EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
        EXPECT_NE(refused.err.find(Out(name).string()), std::string::npos)
            << "the name is refused before the missing module is noticed: " << refused.err;
        EXPECT_FALSE(fs::exists(Out(name)));
    }
}

// All files below a folder, as "sub/name" paths.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> names;
    // Recursive and regular files only, so empty folders add nothing. Paths are relative to the
    // folder given.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

TEST_F(CliTest, AFolderWithRIsFramedWholeIntoAMirroredTree) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path album = temp_ / "album";
    fs::create_directories(album / "2024" / "summer");
    fs::create_directories(album / "empty");
    fs::copy_file(PhotosDir() / "coffee.png", album / "coffee.png");
    fs::copy_file(PhotosDir() / "rocket.jpg", album / "2024" / "rocket.jpg");
    fs::copy_file(PhotosDir() / "chelsea.png", album / "2024" / "summer" / "chelsea.png");
    WriteWholeFile(album / "2024" / "notes.txt", "not a picture, and not taken for one");
    // The output folder lies inside the album.
    const fs::path outDir = album / "framed";  // inside the tree, and not framed again

    const std::vector<std::string> arguments{"frame", "--style", "Square", "-r", "-o",
                                             outDir.string(), album.string()};
    const RunResult run = Tovin(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The tree is mirrored: sub-folders are kept, the empty folder and notes.txt produce nothing,
    // and framed itself is not walked.
    EXPECT_EQ(FilesBelow(outDir), (std::set<std::string>{"coffee.png", "2024/rocket.png",
                                                         "2024/summer/chelsea.png"}));
    const RunResult again = Tovin(arguments);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err, "3 skipped: results exist; --overwrite replaces them\n");

    // The same folder without -r is refused as a folder, exit 1.
    const RunResult withoutR =
        Tovin({"frame", "--style", "Square", "-o", Out("flat").string(), album.string()});
    EXPECT_EQ(withoutR.exitCode, 1);
    EXPECT_NE(withoutR.err.find(album.string() + ": is a folder (-r"), std::string::npos)
        << withoutR.err;
}

// A link planted in the output tree (by someone who may write to a shared
// output folder) leads no result out of it, and with --overwrite replaces no
// file there: that picture is refused, the others are framed.
TEST_F(CliTest, WithRALinkPlantedInTheOutputTreeIsNotFollowed) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path album = temp_ / "album";
    fs::create_directories(album / "trip" / "day");
    fs::create_directories(album / "home");
    fs::copy_file(PhotosDir() / "coffee.png", album / "trip" / "day" / "coffee.png");
    fs::copy_file(PhotosDir() / "rocket.jpg", album / "home" / "rocket.jpg");
    const fs::path elsewhere = temp_ / "elsewhere";
    fs::create_directories(elsewhere / "day");
    WriteWholeFile(elsewhere / "day" / "coffee.png", "not tovin's to replace");
    const fs::path outDir = Out("framed");
    fs::create_directories(outDir);
    // outDir/trip is a link to elsewhere, so the result for trip/day/coffee.png would pass through
    // it.
    fs::create_directory_symlink(elsewhere, outDir / "trip");

    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "--overwrite" : "");
        std::vector<std::string> arguments{"frame", "--style", "Square", "-r", "-o", outDir.string(),
                                           album.string()};
        // --overwrite is placed after the folder argument, and it still applies.
        if (overwrite) arguments.push_back("--overwrite");
        const RunResult run = Tovin(arguments);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find((outDir / "trip").string() +
                               " is a symbolic link; tovin follows no link inside the output folder"),
                  std::string::npos)
            << run.err;
        // elsewhere is untouched and nothing was added to it, on either pass.
        EXPECT_EQ(ReadWholeFile(elsewhere / "day" / "coffee.png"), "not tovin's to replace");
        EXPECT_EQ(FilesBelow(elsewhere), std::set<std::string>{"day/coffee.png"});
        EXPECT_TRUE(fs::exists(outDir / "home" / "rocket.png")) << "the batch goes on";
    }
}

TEST_F(CliTest, NameTemplateNamesTheResultsByEachField) {
    AddSquareStyle("Square");
    WriteSettings({});
    const std::string photo = (PhotosDir() / "rocket.jpg").string();
    // {name} is the stem, {style} the style's name and {ext} the format's extension. A literal
    // .tif matches -f tiff.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--name", "{name}-{style}.{ext}"}, "rocket-Square.png"},
        {{"--name", "{style}_{name}.{ext}", "-f", "jpg"}, "Square_rocket.jpg"},
        {{"--name", "framed-{name}.tif", "-f", "tiff"}, "framed-rocket.tif"},
    };
    int number = 0;
    for (const auto& [options, name] : cases) {
        const fs::path outDir = Out("named" + std::to_string(number++));
        std::vector<std::string> arguments{"frame", "--style", "Square", "-o", outDir.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(photo);
        const RunResult run = Tovin(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(FileNames(outDir), std::set<std::string>{name});
    }
    // Refused: a .jpg ending with PNG results, an unknown field, and a parent step.
    for (const std::string pattern : {"{name}.jpg", "{name}-{colour}.{ext}", "../{name}.{ext}"}) {
        const RunResult run = Tovin({"frame", "--style", "Square", "--name", pattern, "-o",
                                     Out("refused").string(), photo});
        EXPECT_EQ(run.exitCode, 2) << pattern;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_FALSE(fs::exists(Out("refused")));
    }
    // Every picture named alike: the first takes the name, the others are refused naming it.
    const RunResult clash = Tovin({"frame", "--style", "Square", "--name", "same.{ext}", "-o",
                                   Out("same").string(), photo,
                                   (PhotosDir() / "coffee.png").string()});
    // same.{ext} gives every picture one name: rocket takes it, and coffee is refused.
    EXPECT_EQ(clash.exitCode, 1);
    EXPECT_EQ(FileNames(Out("same")), std::set<std::string>{"same.png"});
    EXPECT_NE(clash.err.find((PhotosDir() / "coffee.png").string() + ": its result " +
                             (Out("same") / "same.png").string() + " is already the result of " +
                             photo),
              std::string::npos)
        << clash.err;
}

TEST_F(CliTest, DirAndSrcextKeepBothPicturesThatWantOneName) {
    AddSquareStyle("Square");
    WriteSettings({});
    // Paths below are relative to temp_, which becomes the working directory of these runs.
    for (const char* folder : {"DCIM", "a", "b"}) fs::create_directories(temp_ / folder);
    fs::copy_file(PhotosDir() / "rocket.jpg", temp_ / "DCIM/IMG_0001.JPG");
    fs::copy_file(PhotosDir() / "coffee.png", temp_ / "DCIM/IMG_0001.PNG");
    fs::copy_file(PhotosDir() / "rocket.jpg", temp_ / "a/x.jpg");
    fs::copy_file(PhotosDir() / "coffee.png", temp_ / "b/x.jpg");
    // ./b/x.jpg is given with a leading ./ and still comes out under b.
    const std::vector<std::string> pictures{"DCIM/IMG_0001.JPG", "DCIM/IMG_0001.PNG", "a/x.jpg",
                                            "./b/x.jpg"};
    // {dir} is the picture's folder as given and {srcext} its extension as given, so the
    // upper-case JPG and PNG stay apart.
    std::vector<std::string> arguments{"frame", "-s", "Square", "-o", "out", "--name",
                                       "{dir}/{name}-{srcext}.{ext}"};
    arguments.insert(arguments.end(), pictures.begin(), pictures.end());
    const RunResult kept = Tovin(arguments, temp_.path());
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(FilesBelow(temp_ / "out"),
              (std::set<std::string>{"DCIM/IMG_0001-JPG.png", "DCIM/IMG_0001-PNG.png", "a/x-jpg.png",
                                     "b/x-jpg.png"}));

    // Without them, the second of each pair is refused, naming the field.
    arguments = {"frame", "-s", "Square", "-o", "flat"};
    arguments.insert(arguments.end(), pictures.begin(), pictures.end());
    const RunResult clashed = Tovin(arguments, temp_.path());
    EXPECT_EQ(clashed.exitCode, 1);
    EXPECT_NE(clashed.err.find("DCIM/IMG_0001.PNG: its result flat/IMG_0001.png is already the "
                               "result of DCIM/IMG_0001.JPG; --name with {srcext} keeps both"),
              std::string::npos)
        << clashed.err;
    EXPECT_NE(clashed.err.find("./b/x.jpg: its result flat/x.png is already the result of a/x.jpg; "
                               "--name with {dir} keeps both"),
              std::string::npos)
        << clashed.err;

    // {dir} never leads out of the output folder.
    const RunResult outside = Tovin({"frame", "-s", "Square", "-o", "up", "--name", "{dir}/{name}.{ext}",
                                     "../" + temp_.path().filename().string() + "/a/x.jpg"},
                                    temp_.path());
    // The path comes back into temp_, but its folder as given starts with .., which {dir} refuses.
    // Nothing is made.
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_NE(outside.err.find("cannot be {dir}"), std::string::npos) << outside.err;
    EXPECT_FALSE(fs::exists(temp_ / "up"));
}

TEST_F(CliTest, DryRunListsWhatWouldBeDoneAndWritesNothing) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path outDir = Out("framed");
    fs::create_directories(outDir);
    WriteWholeFile(outDir / "coffee.png", "precious");
    WriteWholeFile(temp_ / "rocket.AAE", "<plist/>");
    fs::copy_file(PhotosDir() / "rocket.jpg", temp_ / "rocket.jpg");
    // Four inputs: a result that exists, a sidecar, a picture and a missing file.
    const RunResult run = Tovin({"frame", "--style", "Square", "--dry-run", "-o", outDir.string(),
                                 (PhotosDir() / "coffee.png").string(),
                                 (temp_ / "rocket.AAE").string(), (temp_ / "rocket.jpg").string(),
                                 (temp_ / "missing.png").string()});
    EXPECT_EQ(run.exitCode, 1) << "as the run would, for the refusals it lists: " << run.err;
    // Exactly these four lines, in this order.
    EXPECT_EQ(Lines(run.out),
              (std::vector<std::string>{
                  "refuse " + (temp_ / "rocket.AAE").string() + ": not a picture format tovin reads",
                  "write " + (outDir / "rocket.png").string() + "  (from " +
                      (temp_ / "rocket.jpg").string() + ")",
                  "skip " + (outDir / "coffee.png").string() + ": exists  (from " +
                      (PhotosDir() / "coffee.png").string() + ")",
                  "refuse " + (temp_ / "missing.png").string() + ": No such file or directory",
              }));
    EXPECT_EQ(FileNames(outDir), std::set<std::string>{"coffee.png"});
    EXPECT_EQ(ReadWholeFile(outDir / "coffee.png"), "precious");
    // A dry run makes no folder, even one it would need.
    const RunResult elsewhere = Tovin({"frame", "--style", "Square", "--dry-run", "-o",
                                       Out("new/folder").string(), (temp_ / "rocket.jpg").string()});
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    EXPECT_FALSE(fs::exists(Out("new")));
    const RunResult piped = Tovin({"frame", "--style", "Square", "--dry-run", "-o", "-",
                                   (temp_ / "rocket.jpg").string()});
    EXPECT_EQ(piped.out,
              "write standard output  (from " + (temp_ / "rocket.jpg").string() + ")\n");
    // A name with a line break and a terminal's escape code is listed on one
    // line, neutralised as error messages show it.
    fs::copy_file(PhotosDir() / "rocket.jpg", temp_ / "odd\x1b[2J\nname.jpg");
    // The file name holds a terminal escape code and a newline.
    const RunResult odd = Tovin({"frame", "--style", "Square", "--dry-run", "-o", outDir.string(),
                                 (temp_ / "odd\x1b[2J\nname.jpg").string()});
    EXPECT_EQ(odd.exitCode, 0) << odd.err;
    // Each control character is shown as ?, on the output path and the source path alike.
    EXPECT_EQ(odd.out, "write " + (outDir / "odd?[2J?name.png").string() + "  (from " +
                           (temp_ / "odd?[2J?name.jpg").string() + ")\n");
}

// The installed layout: bin/tovin finds lib/tovin/Tovin.so, its settings and the
// bundled styles on its own.
TEST_F(CliTest, InstalledProgramFindsItsModuleAndStyles) {
    if (!fs::exists(SourceDir() / "styles/Tovin.setting")) GTEST_SKIP() << "no bundled styles";
    const fs::path prefix = temp_ / "prefix";
    // The build is installed into a fresh prefix with cmake --install.
    const RunResult install = RunProgram(
        TOVIN_CMAKE_COMMAND, {"--install", TOVIN_BINARY_DIR, "--prefix", prefix.string()},
        temp_.path());
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    const std::string program = (prefix / "bin/tovin").string();

    // RunProgram directly, without --module: the installed program must find its module on its
    // own.
    const RunResult styles = RunProgram(program, {"styles", "--names"}, temp_.path());
    ASSERT_EQ(styles.exitCode, 0) << styles.err;
    const std::vector<std::string> names = Lines(styles.out);
    ASSERT_FALSE(names.empty());
    // Each listed name must have its Base.png under prefix/lib/tovin/styles.
    for (const std::string& name : names)
        EXPECT_TRUE(fs::exists(prefix / "lib/tovin/styles" / name / "Base.png")) << name;

    // No -o, and temp_ as working directory, so the default ./framed lands there.
    const RunResult frame = RunProgram(
        program, {"frame", "--style", names.front(), (PhotosDir() / "chelsea.png").string()},
        temp_.path(), temp_.path());
    EXPECT_EQ(frame.exitCode, 0) << frame.err;
    EXPECT_TRUE(fs::exists(temp_ / "framed/chelsea.png")) << "./framed is the default folder";
}

#ifdef TOVIN_PICTURES_LIBRARY
// What a photo carries goes into its result (upright, and said to be sRGB)
// unless --strip is given; a damaged photo is refused unless --fail-on none.
TEST_F(CliTest, ResultsKeepThePhotosMetadataAndDamagedPhotosAreRefused) {
    AddSquareStyle("Square");
    WriteSettings({"Square"});
    const fs::path photo = temp_ / "photo.jpg";
    fs::copy_file(PhotosDir() / "rocket.jpg", photo);
    {
        // Exiv2 adds a make, orientation 6 and a GPS latitude to a copy of the sample.
        auto image = Exiv2::ImageFactory::open(photo.string());
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = "Tovin Camera Works";
        image->exifData()["Exif.Image.Orientation"] = uint16_t{6};
        image->exifData()["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2964/100";
        image->writeMetadata();
    }
    for (const bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "--strip" : "kept");
        const fs::path outDir = Out(strip ? "stripped" : "kept");
        std::vector<std::string> arguments{"frame", "-s", "Square", "-o", outDir.string(),
                                           photo.string()};
        if (strip) arguments.push_back("--strip");
        const RunResult run = Tovin(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string bytes = ReadWholeFile(outDir / "photo.png");
        // A PNG chunk is a four-byte length followed by its type, so this finds an sRGB chunk of
        // length 1, present with or without --strip.
        EXPECT_NE(bytes.find(std::string("\0\0\0\1sRGB", 8)), std::string::npos);
        // The eXIf chunk, read as Exiv2 reads a JPEG's EXIF block.
        Exiv2::ExifData exif;
        // at >= 4 keeps the four length bytes inside the file. The length is read big-endian, and
        // the data begins after the four type bytes.
        if (const size_t at = bytes.find("eXIf"); at != std::string::npos && at >= 4) {
            const auto* length = reinterpret_cast<const uint8_t*>(bytes.data() + at - 4);
            const uint32_t size = uint32_t{length[0]} << 24 | uint32_t{length[1]} << 16 |
                                  uint32_t{length[2]} << 8 | length[3];
            Exiv2::ExifParser::decode(exif, reinterpret_cast<const uint8_t*>(bytes.data() + at + 4),
                                      size);
        }
        const auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
        const auto gps = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
        // With --strip the EXIF is empty, whether there is no eXIf chunk or one that holds
        // nothing.
        if (strip) {
            EXPECT_TRUE(exif.empty());
        } else {
            ASSERT_TRUE(make != exif.end() && gps != exif.end());
            EXPECT_EQ(make->toString(), "Tovin Camera Works");
            // Orientation 1: the result is upright, the rotation applied rather than recorded.
            EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 1);
        }
    }

    const std::string whole = ReadWholeFile(PhotosDir() / "rocket.jpg");
    // Only the first 60 percent of the JPEG is kept.
    WriteWholeFile(temp_ / "cut.jpg", whole.substr(0, whole.size() * 6 / 10));
    const RunResult refused = Tovin({"frame", "-s", "Square", "-o", Out("damaged").string(),
                                     (temp_ / "cut.jpg").string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Premature end of JPEG file"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Out("damaged") / "cut.png"));
    // --fail-on none frames the damaged photo anyway.
    const RunResult framed = Tovin({"frame", "-s", "Square", "-o", Out("damaged").string(),
                                    "--fail-on", "none", (temp_ / "cut.jpg").string()});
    EXPECT_EQ(framed.exitCode, 0) << framed.err;
    EXPECT_TRUE(fs::exists(Out("damaged") / "cut.png"));
}
// The resolution a result states: the picture's own without --dpi (the
// composite comes with the style's, which must not win), the one asked for
// with it, in the format's own field (FreeImage reads JFIF, pHYs and TIFF's
// tags) and in the EXIF, even with --strip.
TEST_F(CliTest, ResultsStateThePicturesResolutionOrTheOneDpiAsksFor) {
    AddSquareStyle("Square");  // its base says 72 dpi
    WriteSettings({});
    // Returns 0, 0 when the file does not load.
    const auto dotsPerMetre = [](const fs::path& file) {
        FIBITMAP* result = LoadResult(file);
        const unsigned x = result ? FreeImage_GetDotsPerMeterX(result) : 0;
        const unsigned y = result ? FreeImage_GetDotsPerMeterY(result) : 0;
        if (result) FreeImage_Unload(result);
        return std::make_pair(x, y);
    };
    const auto exifResolution = [](const fs::path& file) {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
        const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
        // "none" unless both the resolution and its unit are present.
        return x == exif.end() || unit == exif.end() ? std::string("none")
                                                     : x->toString() + " unit " + unit->toString();
    };

    // astronaut.png states 300 dpi in its pHYs, rocket.jpg 72.
    const std::string astronaut = (PhotosDir() / "astronaut.png").string();
    const std::string rocket = (PhotosDir() / "rocket.jpg").string();
    // TIFF's resolution tags are its EXIF's (FreeImage's TIFF reader is left
    // out: it reads freed memory for a TIFF with a profile, under ASan).
    for (const char* format : {"png", "tiff"}) {
        SCOPED_TRACE(format);
        const RunResult own = Tovin({"frame", "-s", "Square", "-o", Out("own").string(), "-f",
                                     format, astronaut});
        ASSERT_EQ(own.exitCode, 0) << own.err;
        const fs::path result = Out("own") / (std::string("astronaut.") + format);
        // 11811 dots a metre is 300 dpi: 300 / 0.0254 ≈ 11811.
        if (std::string(format) == "png")
            EXPECT_EQ(dotsPerMetre(result), std::make_pair(11811u, 11811u));
        else
            EXPECT_EQ(exifResolution(result), "300/1 unit 2");
    }

    // --dpi 300 with --strip: the resolution is written although the rest of the metadata is
    // dropped.
    for (const char* format : {"png", "jpg", "tiff"}) {
        SCOPED_TRACE(format);
        const RunResult asked = Tovin({"frame", "-s", "Square", "-o", Out("asked").string(), "-f",
                                       format, "--dpi", "300", "--strip", rocket});
        ASSERT_EQ(asked.exitCode, 0) << asked.err;
        const fs::path result = Out("asked") / (std::string("rocket.") + format);
        if (std::string(format) != "tiff") {
            EXPECT_EQ(dotsPerMetre(result), std::make_pair(11811u, 11811u));
        }
        if (std::string(format) != "png") {  // PNG's EXIF is in eXIf, which Exiv2 0.27 does not read
            EXPECT_EQ(exifResolution(result), "300/1 unit 2");
        }
    }
    // --dpi 0 is refused with exit 2; no -o is needed for that.
    const RunResult refused = Tovin({"frame", "-s", "Square", "--dpi", "0", rocket});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--dpi"), std::string::npos) << refused.err;
}

// AVIF and HEIC results of a bundled style match its PNG result within what
// the codec costs at quality 90, and keep its transparency; a name template
// that ends otherwise is refused before any picture.
TEST_F(CliTest, AvifAndHeicResultsMatchThePngResult) {
    WriteSettings({});
    const std::string styles = (SourceDir() / "styles").string();
    const std::string photo = (PhotosDir() / "rocket.jpg").string();
    // The Rounded style's PNG result is the reference for the other two formats.
    const RunResult png =
        Tovin({"frame", "-s", "Rounded", "--styles", styles, "-o", Out("png").string(), photo});
    ASSERT_EQ(png.exitCode, 0) << png.err;
    FIBITMAP* expected = LoadResult(Out("png") / "rocket.png");
    ASSERT_NE(expected, nullptr);
    for (const char* format : {"avif", "heic"}) {
        SCOPED_TRACE(format);
        const RunResult run = Tovin({"frame", "-s", "Rounded", "--styles", styles, "-f", format,
                                     "-o", Out(format).string(), photo});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string reason;
        const tovincli::Bitmap result = tovincli::LoadPicture(
            (Out(format) / (std::string("rocket.") + format)).string(), 0, reason);
        ASSERT_TRUE(result) << reason;
        ASSERT_EQ(FreeImage_GetWidth(result.get()), FreeImage_GetWidth(expected));
        // 32 bits: the result keeps an alpha channel.
        ASSERT_EQ(FreeImage_GetBPP(result.get()), 32u);  // the rounded corners stay transparent
        const ChannelDifferences differences = CompareChannels(expected, result.get());
        // Within 3 on average per channel, alpha included.
        for (int channel = 0; channel < 4; ++channel) EXPECT_LT(differences.mean[channel], 3.0);

        // A --name ending .png with an avif or heic format is refused with exit 2.
        const RunResult misnamed = Tovin({"frame", "-s", "Rounded", "--styles", styles, "-f", format,
                                          "--name", "{name}.png", "-o", Out("misnamed").string(),
                                          photo});
        EXPECT_EQ(misnamed.exitCode, 2);
        EXPECT_NE(misnamed.err.find(std::string("do not end in .") + format), std::string::npos)
            << misnamed.err;
    }
    FreeImage_Unload(expected);
}
#endif  // TOVIN_PICTURES_LIBRARY

// A settings file that is no small regular file (another user's named pipe, a
// link to /dev/zero, a file of gigabytes) stops neither the module nor tovin:
// each returns at once, and the usage error says what the file is.
TEST_F(CliTest, ASettingsFileThatIsNoSmallFileIsNamedNotRead) {
    AddSquareStyle("Square");
    const fs::path settings = moduleDir_ / "Tovin.setting";
    const fs::path photo = temp_ / "photo.png";
    SaveImage(MakeBitmap(8, 8, 24, Grey(50)), photo);
    // Each case makes the settings file into something other than a small regular file.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0); }, "is a named pipe, not a file"},
        {[&] { fs::create_symlink("/dev/zero", settings); }, "is a device, not a file"},
        {[&] { fs::resize_file((WriteWholeFile(settings, ""), settings), uintmax_t{2} << 30); },
         "is larger than 1 MiB, far beyond any settings file, and is not read"},
    };
    for (const auto& [make, problem] : cases) {
        SCOPED_TRACE(problem);
        // Removed first, so each case starts with no settings file. On the first pass none exists,
        // and remove just returns false.
        fs::remove(settings);
        make();
        const RunResult run = Tovin({"frame", "--style", "Square", "-o", Out("framed").string(),
                                     photo.string()});
        EXPECT_EQ(run.exitCode, 2);
        // Each message names the file, says what it is, and ends ", so none is set".
        EXPECT_NE(run.err.find(settings.string() + " " + problem + ", so none is set"),
                  std::string::npos)
            << run.err;
    }
}

// Different names of one file (a hard link, a symbolic link) each get their
// result, in a dry run too; the same name given twice is framed once.
TEST_F(CliTest, EveryNameOfAPictureGetsItsResult) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path in = temp_ / "in";
    fs::create_directories(in);
    SaveImage(MakeBitmap(8, 8, 24, Grey(50)), in / "a.png");
    // b.png is a hard link and c.png a symbolic link to a.png.
    fs::create_hard_link(in / "a.png", in / "b.png");
    fs::create_symlink("a.png", in / "c.png");
    // in/./a.png is a second spelling of a.png's path.
    const std::vector<std::string> names = {(in / "a.png").string(), (in / "." / "a.png").string(),
                                            (in / "b.png").string(), (in / "c.png").string()};
    std::vector<std::string> dryRun = {"frame", "--style", "Square", "--dry-run", "-o",
                                       Out("framed").string()};
    dryRun.insert(dryRun.end(), names.begin(), names.end());
    const RunResult listed = Tovin(dryRun);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // Three writes: the ./ spelling collapses into a.png, while the hard link and the symbolic
    // link each get a result under their own name.
    EXPECT_EQ(Lines(listed.out),
              (std::vector<std::string>{
                  "write " + (Out("framed") / "a.png").string() + "  (from " + names[0] + ")",
                  "write " + (Out("framed") / "b.png").string() + "  (from " + names[2] + ")",
                  "write " + (Out("framed") / "c.png").string() + "  (from " + names[3] + ")",
              }));

    std::vector<std::string> frame = {"frame", "--style", "Square", "-o", Out("framed").string()};
    frame.insert(frame.end(), names.begin(), names.end());
    const RunResult run = Tovin(frame);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FileNames(Out("framed")), (std::set<std::string>{"a.png", "b.png", "c.png"}));
}

// -o naming the folder that -r frames would frame nothing (the output folder is
// left out of the walk): a usage error that says why.
TEST_F(CliTest, OutputFolderThatIsTheFolderFramedIsAUsageError) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path in = temp_ / "in";
    fs::create_directories(in);
    SaveImage(MakeBitmap(8, 8, 24, Grey(50)), in / "a.png");
    // Three spellings of the same folder, each refused.
    for (const std::string& output : {in.string(), in.string() + "/", (in / ".").string()}) {
        SCOPED_TRACE(output);
        const RunResult run = Tovin({"frame", "--style", "Square", "-r", in.string(), "-o", output});
        EXPECT_EQ(run.exitCode, 2);
        // The message repeats -o as given, then the -r folder.
        EXPECT_EQ(run.err, "tovin: the output folder " + output + " is the folder -r frames (" +
                               in.string() +
                               "): results would lie among the pictures; give -o another folder\n");
        EXPECT_EQ(FileNames(in), std::set<std::string>{"a.png"});
    }
}

#ifdef TOVIN_PICTURES_LIBRARY
// A profile that cannot be used is one warning line for the picture, naming the
// reason; --fail-on warning refuses the picture.
TEST_F(CliTest, APictureWhoseColoursCannotBeConvertedIsWarnedAbout) {
    AddSquareStyle("Square");
    WriteSettings({});
    // An Adobe RGB profile cut in half, as a damaged file carries it.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    // One gamma curve serves all three channels.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsHPROFILE adobe = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size; the second fills the buffer.
    cmsSaveProfileToMem(adobe, nullptr, &size);
    std::vector<uint8_t> profile(size);
    cmsSaveProfileToMem(adobe, profile.data(), &size);
    cmsCloseProfile(adobe);
    FIBITMAP* picture = FreeImage_Allocate(8, 8, 24);
    // Only the first half of the profile's bytes is attached.
    FreeImage_CreateICCProfile(picture, profile.data(), static_cast<long>(profile.size() / 2));
    const fs::path photo = temp_ / "damaged-profile.tif";
    // Saved as an uncompressed TIFF carrying the cut profile.
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, picture, photo.c_str(), TIFF_NONE));
    FreeImage_Unload(picture);

    const std::string warning = "its colour profile cannot be used";
    const RunResult run =
        Tovin({"frame", "--style", "Square", "-o", Out("framed").string(), photo.string()});
    // Exit 0 with a warning: the picture is framed, and its colours are not managed.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "tovin: " + photo.string() + ": warning: " + warning +
                           ", so its colours are not colour-managed and may be off (--fail-on "
                           "warning refuses it)\n");
    EXPECT_TRUE(fs::exists(Out("framed") / "damaged-profile.png"));

    // --fail-on warning turns the same problem into a refusal, exit 1, with no result.
    const RunResult strict = Tovin({"frame", "--style", "Square", "--fail-on", "warning", "-o",
                                    Out("strict").string(), photo.string()});
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_NE(strict.err.find("tovin: " + photo.string() + ": " + warning +
                              ", so its colours cannot be brought to sRGB (refused by --fail-on "
                              "warning)"),
              std::string::npos)
        << strict.err;
    EXPECT_FALSE(fs::exists(Out("strict") / "damaged-profile.png"));

    // The contact sheet says it too.
    const RunResult sheet =
        Tovin({"preview", "--photo", photo.string(), "-o", Out("sheet.png").string()});
    EXPECT_EQ(sheet.exitCode, 0) << sheet.err;
    // The preview gives the warning without the --fail-on hint.
    EXPECT_EQ(sheet.err, "tovin: " + photo.string() + ": warning: " + warning +
                             ", so its colours are not colour-managed and may be off\n");
}
#endif  // TOVIN_PICTURES_LIBRARY

// A batch of small noise pictures below temp_/folder, for runs that split it.
// names may hold sub-folders; each is a PNG of its own content.
std::vector<std::string> NoisePictures(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    uint32_t seed = 1;
    for (const std::string& name : names) {
        const fs::path file = folder / name;
        // Parent folders are made, so names may hold sub-folders.
        fs::create_directories(file.parent_path());
        // Widths 16 + seed % 7, height 12. Each file has its own seed, so no two files have the
        // same bytes.
        FIBITMAP* noise = MakeNoiseBitmap(16 + static_cast<int>(seed % 7), 12, 24, seed);
        SaveImage(noise, file);
        hostkit::counting::Release(noise);
        ++seed;
        paths.push_back(file.string());
    }
    return paths;
}

// Every file below a folder, by its path below it, with its bytes.
std::map<std::string, std::string> FileBytesBelow(const fs::path& folder) {
    // Keyed by path below the folder and holding the bytes, so two maps compare content as well as
    // names.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).string()] = ReadWholeFile(entry.path());
    return files;
}

// Shares run one after another give the one run's files, each framed by one
// share; each share says its count even with -q; a clash pair is refused in
// the one share that holds both pictures, and again on a second run (the
// refusal comes from the pictures, not from which result exists).
TEST_F(CliTest, SharesOfABatchGiveTheFilesOfOneRunAndRefuseAClashInOneShare) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path pictures = temp_ / "pictures";
    // Ten names, among them a.png and a.tif, which want the same result, plus spaces, non-ASCII
    // bytes and sub-folders.
    NoisePictures(pictures, {"a.png", "a.tif", "b.png", "photo one.png", "\xc3\xa9t\xc3\xa9.png",
                             "sub/c.png", "sub/d e.png", "sub/deeper/f.png", "g.png", "h.png"});
    const RunResult whole = Tovin({"frame", "-s", "Square", "-r", "-q", "-o",
                                   Out("whole").string(), pictures.string()});
    EXPECT_EQ(whole.exitCode, 1) << "a.png and a.tif want one result: " << whole.err;
    const auto expected = FileBytesBelow(Out("whole"));
    // Nine results: the clash leaves one result for two pictures.
    ASSERT_EQ(expected.size(), 9u);

    // 1, 3 and 4 shares, each count into a folder of its own, each share given as index/count.
    for (const unsigned count : {1u, 3u, 4u}) {
        const fs::path out = Out("shares" + std::to_string(count));
        size_t refusals = 0, counted = 0;
        // Two passes, and on the second every result already exists.
        for (const bool again : {false, true}) {
            for (unsigned index = 0; index < count; ++index) {
                const std::string shard = std::to_string(index) + "/" + std::to_string(count);
                const RunResult run = Tovin({"frame", "-s", "Square", "-r", "-q", "--shard", shard,
                                             "-o", out.string(), pictures.string()});
                const std::vector<std::string> lines = Lines(run.err);
                ASSERT_GE(lines.size(), 2u) << run.err;
                const std::string prefix = "shard " + shard + ": ";
                EXPECT_EQ(lines.front().rfind(prefix, 0), 0u) << run.err;
                EXPECT_TRUE(lines.front().ends_with(" of 10 pictures")) << run.err;
                // The first line gives how many of the 10 pictures the share takes. Summed over
                // shares and both passes, the counts must reach 20.
                counted += std::stoul(lines.front().substr(prefix.size()));
                // The last line begins with the framed count, which must be 0 on the second pass.
                EXPECT_EQ(lines.back().rfind(prefix + (again ? "framed 0, " : "framed "), 0), 0u)
                    << run.err;
                // Only the share holding both a.png and a.tif reports the clash and exits 1; the
                // others exit 0.
                const bool refuses = run.err.find("is already the result of") != std::string::npos;
                refusals += refuses;
                EXPECT_EQ(run.exitCode, refuses ? 1 : 0) << run.err;
            }
            // After each pass, the shares together made exactly the files of the one run.
            EXPECT_EQ(FileBytesBelow(out), expected) << count << " shares";
        }
        EXPECT_EQ(refusals, 2u) << "the clash is refused by one share, on each run";
        EXPECT_EQ(counted, 20u) << "the shares' counts add up to the batch, on each run";
    }
    // Without shares, a second run says the clash again too.
    const RunResult again = Tovin({"frame", "-s", "Square", "-r", "-o", Out("whole").string(),
                                   pictures.string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("a.tif: its result " + Out("whole").string() +
                             "/a.png is already the result of"),
              std::string::npos)
        << again.err;
}

// --shard auto reads the array job's variables before anything else: a set
// it cannot map is a usage error, and no picture is looked at.
TEST_F(CliTest, ShardAutoRefusesVariablesItCannotMapBeforeReadingAPicture) {
    AddSquareStyle("Square");
    WriteSettings({});
    const std::string missing = (temp_ / "missing.png").string();
    // The ScopedVariables live in set until the lambda returns, after the run.
    const auto run = [&](const std::vector<std::pair<const char*, const char*>>& variables) {
        std::vector<std::unique_ptr<ScopedVariable>> set;
        for (const auto& [name, value] : variables)
            set.push_back(std::make_unique<ScopedVariable>(name, value));
        // missing.png does not exist, so a run that reached the pictures would report it. The
        // single-line check shows none was looked at.
        return Tovin({"frame", "-s", "Square", "--shard", "auto", "-o", Out("out").string(), missing});
    };
    // Min 0, max 9 and step 1 would give ten ids, while the count says 3, so no evenly stepped
    // range fits both.
    const RunResult list = run({{"SLURM_JOB_ID", "5"}, {"SLURM_ARRAY_TASK_ID", "5"},
                                {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "9"},
                                {"SLURM_ARRAY_TASK_STEP", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}});
    EXPECT_EQ(list.exitCode, 2);
    EXPECT_EQ(list.err.rfind("tovin: --shard auto: the Slurm array's task ids are not one evenly "
                             "stepped range", 0),
              0u)
        << list.err;
    EXPECT_EQ(Lines(list.err).size(), 1u) << "nothing else is said: " << list.err;
    EXPECT_FALSE(fs::exists(Out("out")));
    // JOB_COMPLETION_INDEX alone, with no count: the message names the variable the count needs.
    const RunResult kubernetes = run({{"JOB_COMPLETION_INDEX", "3"}});
    EXPECT_EQ(kubernetes.exitCode, 2);
    EXPECT_NE(kubernetes.err.find("$JOB_COMPLETION_INDEX/COMPLETIONS"), std::string::npos)
        << kubernetes.err;

    // Index 2 of a size 4 is taken as shard 2/4.
    const RunResult mapped = run({{"AWS_BATCH_JOB_ARRAY_INDEX", "2"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "4"}});
    EXPECT_EQ(mapped.err.rfind("shard 2/4: ", 0), 0u) << mapped.err;
}

// --files-from: names one a line or ended by NUL bytes (-0), from a file or
// standard input, beside the names given; relative names from the current folder.
TEST_F(CliTest, FilesFromReadsNamesByLineOrNulFromAFileOrStandardInput) {
    AddSquareStyle("Square");
    WriteSettings({});
    const fs::path pictures = temp_ / "pictures";
    // Names with a space, a newline, non-ASCII bytes, a sub-folder, and one named -.
    NoisePictures(pictures, {"a b.png", "new\nline.png", "\xc3\xa9t\xc3\xa9.png", "sub/c.png", "-"});
    const auto outputs = [](const fs::path& out) { return FilesBelow(out); };
    // The empty middle line names nothing and is passed over, since only three results come.
    WriteWholeFile(temp_ / "lines.txt", "pictures/a b.png\n\npictures/\xc3\xa9t\xc3\xa9.png\n");
    // Relative names are read from the working directory temp_. The list's names join the one
    // given on the command line.
    const RunResult lines = Tovin({"frame", "-s", "Square", "-o", Out("lines").string(),
                                   "--files-from", "lines.txt", (pictures / "sub/c.png").string()},
                                  temp_.path());
    EXPECT_EQ(lines.exitCode, 0) << lines.err;
    EXPECT_EQ(outputs(Out("lines")),
              (std::set<std::string>{"a b.png", "\xc3\xa9t\xc3\xa9.png", "c.png"}));

    // 33 bytes: "pictures/new\nline.png" is 21, then a NUL, "pictures/-" 10, then a NUL. The
    // length is given because the literal holds NUL bytes.
    WriteWholeFile(temp_ / "nul.list", std::string("pictures/new\nline.png\0pictures/-\0", 33));
    // -0 with --files-from - reads the NUL-ended list from standard input.
    const RunResult nul = Tovin({"frame", "-s", "Square", "-o", Out("nul").string(), "-0",
                                 "--files-from", "-"},
                                temp_.path(), temp_ / "nul.list");
    EXPECT_EQ(nul.exitCode, 0) << nul.err;
    // A - inside the list is a file named -, not standard input, so its result is -.png.
    EXPECT_EQ(outputs(Out("nul")), (std::set<std::string>{"new\nline.png", "-.png"}));

    const RunResult withoutNul = Tovin({"frame", "-s", "Square", "-o", Out("bad").string(),
                                        "--files-from", "nul.list"},
                                       temp_.path());
    EXPECT_EQ(withoutNul.exitCode, 2);
    EXPECT_EQ(withoutNul.err, "tovin: --files-from: nul.list: line 2 holds a NUL byte; a list "
                              "whose names end in NUL bytes needs -0\n");
    // A folder given as the list is refused.
    const RunResult folder = Tovin({"frame", "-s", "Square", "-o", Out("bad").string(),
                                    "--files-from", temp_.path().string()});
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_NE(folder.err.find("is not a file or a pipe"), std::string::npos) << folder.err;
    const RunResult absent = Tovin({"frame", "-s", "Square", "-o", Out("bad").string(),
                                    "--files-from", (temp_ / "absent").string()});
    EXPECT_EQ(absent.exitCode, 2);
    // -0 without --files-from is a usage error.
    const RunResult noList = Tovin({"frame", "-s", "Square", "-0", "x.png"});
    EXPECT_EQ(noList.exitCode, 2);
    EXPECT_FALSE(fs::exists(Out("bad")));
}

#endif  // TOVIN_CLI_FILE

}  // namespace
}  // namespace tovintest
