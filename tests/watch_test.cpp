// tovin frame --watch: a hot folder run as a user runs it, the built program in
// the background, fed the way cameras and copy tools feed a folder; and the
// watch's own parts (its schedule of files, what names it takes, its status
// line) called directly.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "test_support.h"

#ifdef TOVIN_CLI_FILE
#include "due_by_path.h"
#include "hot_folder.h"
#include "watch_report.h"
#endif

extern char** environ;

namespace tovintest {
namespace {

#ifdef TOVIN_CLI_FILE

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void AppendToFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

// Whether the condition came true within the time, looked at every 10 ms.
bool Within(Clock::duration limit, const std::function<bool()>& condition) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;
         std::this_thread::sleep_for(10ms))
        if (condition()) return true;
    return condition();
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Every file below the folder, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder).string());
    return files;
}

// tovin running in the background, its output caught in files.
class Running {
public:
    Running(const std::vector<std::string>& arguments, const fs::path& scratch)
        : Running(TOVIN_CLI_FILE, arguments, scratch, "watch") {}
    Running(const std::string& program, const std::vector<std::string>& arguments,
            const fs::path& scratch, const std::string& tag)
        : out_(scratch / (tag + "-stdout.txt")), err_(scratch / (tag + "-stderr.txt")) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Running() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    int Signal(int signal) const { return kill(pid_, signal); }
    std::string Out() const { return ReadWholeFile(out_); }
    std::string Err() const { return ReadWholeFile(err_); }
    bool Exited() {
        if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return exited_;
    }

    // Sends the signal; the exit status once it ended within the time, else -1.
    int StopWith(int signal, Clock::duration limit) {
        kill(pid_, signal);
        if (!Within(limit, [&] { return Exited(); })) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

// How long a test waits for what it expects before it fails saying so: long
// enough for a sanitizer build on a busy machine, and no cost when things go
// right, as every wait ends once its condition holds. How soon a picture is
// taken is a rule of the watch's own, tested on a clock moved by hand.
constexpr auto kArrivalLimit = 120s;
constexpr auto kStopLimit = 60s;
// Long enough that a writer's 50 ms pauses stay far inside it on a busy machine.
constexpr auto kSlowSettle = 3s;
const std::string kSlowSettleArgument = "3";

// Fails the test, saying why, when a writer meant to pause briefly was held up
// as long as the watch waits for a file to settle: what followed shows nothing.
void ExpectWriterKeptPace(Clock::duration longestPause) {
    if (longestPause >= kSlowSettle)
        ADD_FAILURE() << "the machine held the writer up for "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(longestPause).count()
                      << " ms between pieces, longer than the settle time given to the watch";
}

class WatchTest : public CountingTest {
protected:
    void SetUp() override {
        CountingTest::SetUp();
        moduleDir_ = temp_ / "module";
        fs::create_directories(moduleDir_ / "styles");
        fs::copy_file(ModuleFile(), moduleDir_ / "Tovin.so");
        // Preloaded: the module keeps its images, so a changed one must reach it.
        WriteWholeFile(moduleDir_ / "Tovin.setting",
                       "<Tovin><TovinFolderPath>styles</TovinFolderPath><Preload>Booth</Preload>"
                       "</Tovin>");
        WriteBoothStyle(7);
        fs::create_directories(In());
        fs::create_directories(temp_ / "elsewhere");
    }

    void WriteBoothStyle(uint32_t seed) {
        WriteStyle(moduleDir_ / "styles", "Booth", MakeNoiseBitmap(120, 90, 32, seed),
                   MakeNoiseBitmap(120, 90, 32, seed + 1));
    }

    fs::path In() const { return temp_ / "in"; }
    std::string Photo() const { return ReadWholeFile(PhotosDir() / "rocket.jpg"); }

    // Appends bytes from `from` on to the file in pieces 50 ms apart, the file
    // closed after each, as a camera writes; the longest a piece and its pause took.
    static Clock::duration AppendInPieces(const fs::path& file, const std::string& bytes,
                                          size_t from, size_t piece) {
        Clock::duration longest{};
        for (size_t at = from; at < bytes.size(); at += piece) {
            const auto before = Clock::now();
            AppendToFile(file, bytes.substr(at, piece));
            std::this_thread::sleep_for(50ms);
            longest = std::max(longest, Clock::now() - before);
        }
        return longest;
    }
    std::string OtherPhoto() const { return ReadWholeFile(PhotosDir() / "chelsea.png"); }

    std::vector<std::string> WithModule(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(),
                         {"frame", "--module", (moduleDir_ / "Tovin.so").string(), "-s", "Booth"});
        return arguments;
    }

    std::unique_ptr<Running> Watch(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = WithModule({"--watch"});
        all.insert(all.end(), arguments.begin(), arguments.end());
        return std::make_unique<Running>(all, temp_.path());
    }

    // The result plain tovin frame gives for the picture's bytes, named as
    // given, with these options as well.
    std::string PlainResult(const std::string& bytes, const std::string& name,
                            const std::vector<std::string>& options = {}) {
        const fs::path folder = temp_ / ("plain-" + std::to_string(plainRuns_++));
        fs::create_directories(folder);
        WriteWholeFile(folder / name, bytes);
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-q", "-o", (folder / "out").string(), (folder / name).string()});
        Running plain(WithModule(arguments), folder);
        EXPECT_TRUE(Within(60s, [&] { return plain.Exited(); }));
        return ReadWholeFile(folder / "out" / (fs::path(name).stem().string() + ".png"));
    }

    static bool Exists(const fs::path& path) { return fs::exists(path); }

    // Whether the watch is under way: a picture put in before it is framed.
    bool WatchesBy(const fs::path& out) {
        WriteWholeFile(In() / "ready.jpg", Photo());
        const bool ready = Within(kArrivalLimit, [&] { return Exists(out / "ready.png"); });
        fs::remove(In() / "ready.jpg");
        fs::remove(out / "ready.png");
        return ready;
    }

    TempDir temp_;
    fs::path moduleDir_;
    int plainRuns_ = 0;
};

TEST_F(WatchTest, PicturesThereWrittenInPiecesAndMovedInAreEachFramedOnceWhole) {
    const std::string photo = Photo();
    const std::string expected = PlainResult(photo, "rocket.jpg");
    ASSERT_FALSE(expected.empty());
    WriteWholeFile(In() / "first.jpg", photo);
    const fs::path out = temp_ / "out";
    auto watch = Watch({"-o", out.string(), In().string()});
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "first.png"); })) << watch->Err();
    EXPECT_TRUE(ReadWholeFile(out / "first.png") == expected) << out / "first.png";

    // Other tools' files being written are no pictures.
    WriteWholeFile(In() / ".first.jpg.part", photo);
    WriteWholeFile(In() / "first.jpg~", photo);
    WriteWholeFile(In() / "~second.jpg", photo);

    // A camera writing in two pieces, closing the file between them and
    // pausing for longer than the watch waits after a close: the first piece
    // is read and cannot be decoded, and no failure is said for it.
    const size_t half = photo.size() / 2;
    WriteWholeFile(In() / "slow.jpg", photo.substr(0, half));
    std::this_thread::sleep_for(800ms);
    AppendToFile(In() / "slow.jpg", photo.substr(half));
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "slow.png"); })) << watch->Err();
    EXPECT_TRUE(ReadWholeFile(out / "slow.png") == expected) << out / "slow.png";

    // Written elsewhere and moved in whole.
    WriteWholeFile(temp_ / "elsewhere" / "moved.jpg", photo);
    fs::rename(temp_ / "elsewhere" / "moved.jpg", In() / "moved.jpg");
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "moved.png"); })) << watch->Err();
    EXPECT_TRUE(ReadWholeFile(out / "moved.png") == expected) << out / "moved.png";

    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_EQ(FilesBelow(out), (std::set<std::string>{"first.png", "slow.png", "moved.png"}));
    const std::string err = watch->Err();
    EXPECT_EQ(err.find("tovin:"), std::string::npos) << err;  // no failure said
    EXPECT_NE(err.find("framed 3 pictures"), std::string::npos) << err;
    // Under a pipe, one line per result.
    EXPECT_EQ(CountOf(watch->Out(), "framed "), 3u) << watch->Out();
}

// A camera that closes the file between pieces and opens it again at once: the
// watch waits for it to settle, so even --fail-on none, which would frame
// what a piece holds, frames the whole picture.
TEST_F(WatchTest, AFileWrittenInQuickPiecesIsReadOnceWhole) {
    const std::string photo = Photo();
    const std::string expected = PlainResult(photo, "rocket.jpg");
    const fs::path out = temp_ / "out";
    auto watch = Watch({"--settle", kSlowSettleArgument, "--fail-on", "none", "-o", out.string(),
                        In().string()});
    ASSERT_TRUE(WatchesBy(out));
    ExpectWriterKeptPace(AppendInPieces(In() / "pieces.jpg", photo, 0, photo.size() / 4));
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "pieces.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0);
    EXPECT_TRUE(ReadWholeFile(out / "pieces.png") == expected) << out / "pieces.png";
    EXPECT_EQ(CountOf(watch->Out(), "pieces.jpg"), 1u) << watch->Out();
}

// A picture a camera began writing before the watch started is found by its
// first look at the folder: it waits for the file to settle like any other,
// where taken at once --fail-on none would frame what the file held then.
TEST_F(WatchTest, APictureBeingWrittenWhenTheWatchStartsIsFramedOnceWhole) {
    const std::string photo = Photo();
    const std::string expected = PlainResult(photo, "rocket.jpg");
    const fs::path out = temp_ / "out";
    // Sixty pieces 50 ms apart: the writing goes on well past the watch's start.
    const size_t piece = photo.size() / 60 + 1;
    AppendToFile(In() / "early.jpg", photo.substr(0, piece));
    auto watch = Watch({"--settle", kSlowSettleArgument, "--fail-on", "none", "-o", out.string(),
                        In().string()});
    ExpectWriterKeptPace(AppendInPieces(In() / "early.jpg", photo, piece, piece));
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "early.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0);
    EXPECT_TRUE(ReadWholeFile(out / "early.png") == expected) << out / "early.png";
    EXPECT_EQ(CountOf(watch->Out(), "framed "), 1u) << watch->Out();
}

TEST_F(WatchTest, APictureThatFailsIsSaidOnceAndTheWatchGoesOn) {
    const fs::path out = temp_ / "out";
    auto watch = Watch({"-o", out.string(), In().string()});
    fs::copy_file(SourceDir() / "samples/odd/truncated.jpg", temp_ / "elsewhere" / "broken.jpg");
    fs::rename(temp_ / "elsewhere" / "broken.jpg", In() / "broken.jpg");
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return watch->Err().find("broken.jpg") != std::string::npos; }));
    WriteWholeFile(In() / "good.jpg", Photo());
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "good.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGTERM, kStopLimit), 0);
    const std::string err = watch->Err();
    EXPECT_EQ(CountOf(err, "tovin: "), 1u) << err;
    EXPECT_NE(err.find("tovin: " + (In() / "broken.jpg").string() + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("framed 1 pictures"), std::string::npos) << err;
    EXPECT_NE(err.find("1 failed"), std::string::npos) << err;
    EXPECT_EQ(FilesBelow(out), std::set<std::string>{"good.png"});
}

// The watch reads pictures with the options a plain run takes: here the
// rendering intent, which for ink patches in CMYK (read through the default
// CMYK profile) moves the paper's white.
TEST_F(WatchTest, PicturesAreReadWithTheIntentAskedFor) {
    FIBITMAP* inks = MakeBitmap(64, 48, 32, [](int x, int) {
        return x < 32 ? Pixel{0, 0, 0, 0} : Pixel{90, 60, 40, 20};  // as C, M, Y, K
    });
    FreeImage_SetTransparent(inks, FALSE);
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, inks, (temp_ / "inks.tif").c_str(), TIFF_CMYK));
    hostkit::counting::Release(inks);
    const std::string picture = ReadWholeFile(temp_ / "inks.tif");
    const std::string absolute = PlainResult(picture, "inks.tif", {"--intent", "absolute"});
    ASSERT_FALSE(absolute.empty());
    ASSERT_NE(absolute, PlainResult(picture, "inks.tif")) << "the intents give the same colours";
    const fs::path out = temp_ / "out";
    auto watch = Watch({"--intent", "absolute", "-o", out.string(), In().string()});
    WriteWholeFile(temp_ / "elsewhere" / "inks.tif", picture);
    fs::rename(temp_ / "elsewhere" / "inks.tif", In() / "inks.tif");
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "inks.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGTERM, kStopLimit), 0);
    EXPECT_TRUE(ReadWholeFile(out / "inks.png") == absolute);
}

// The results lie inside the watched folder: they are never taken for pictures.
TEST_F(WatchTest, WithRFoldersMadeLaterAreWatchedAndResultsInsideAreNotFramedAgain) {
    const std::string photo = Photo();
    const std::string expected = PlainResult(photo, "rocket.jpg");
    fs::create_directories(In() / "day1");
    WriteWholeFile(In() / "day1" / "a.jpg", photo);
    const fs::path out = In() / "framed";
    auto watch = Watch({"-r", "-o", out.string(), In().string()});
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "day1" / "a.png"); }))
        << watch->Err();
    fs::create_directories(In() / "day2" / "booth");
    WriteWholeFile(In() / "day2" / "booth" / "b.jpg", photo);
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "day2" / "booth" / "b.png"); }))
        << watch->Err();
    // A folder moved in with a picture in it.
    fs::create_directories(temp_ / "elsewhere" / "day3");
    WriteWholeFile(temp_ / "elsewhere" / "day3" / "c.jpg", photo);
    fs::rename(temp_ / "elsewhere" / "day3", In() / "day3");
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "day3" / "c.png"); }))
        << watch->Err();
    std::this_thread::sleep_for(700ms);  // past the settle time, for a wrong re-framing to show
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0);
    EXPECT_EQ(FilesBelow(out),
              (std::set<std::string>{"day1/a.png", "day2/booth/b.png", "day3/c.png"}));
    EXPECT_TRUE(ReadWholeFile(out / "day2" / "booth" / "b.png") == expected);
    EXPECT_EQ(watch->Err().find("tovin:"), std::string::npos) << watch->Err();
}

// A picture replaced under its name is framed again only with --overwrite.
TEST_F(WatchTest, AReplacedPictureIsFramedAgainOnlyWithOverwrite) {
    const std::string first = PlainResult(Photo(), "p.jpg");
    const std::string second = PlainResult(OtherPhoto(), "p.png");
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "--overwrite" : "without --overwrite");
        const fs::path out = temp_ / (overwrite ? "out-overwrite" : "out");
        fs::remove_all(In());
        fs::create_directories(In());
        WriteWholeFile(In() / "p.jpg", Photo());
        std::vector<std::string> arguments{"-o", out.string(), In().string()};
        if (overwrite) arguments.insert(arguments.begin(), "--overwrite");
        auto watch = Watch(arguments);
        ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "p.png"); }));
        WriteWholeFile(temp_ / "elsewhere" / "p.png", OtherPhoto());
        fs::rename(temp_ / "elsewhere" / "p.png", In() / "p.png");
        ASSERT_TRUE(Within(kArrivalLimit, [&] { return CountOf(watch->Out(), "\n") == 2; }))
            << watch->Out();
        EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0);
        EXPECT_TRUE(ReadWholeFile(out / "p.png") == (overwrite ? second : first));
        EXPECT_NE(watch->Out().find(overwrite ? "framed " + (In() / "p.png").string()
                                              : "skipped " + (In() / "p.png").string()),
                  std::string::npos)
            << watch->Out();
    }
}

// The style is preloaded: the module keeps its images, and the watch must load
// them again for the next picture.
TEST_F(WatchTest, AStyleImageChangedOnDiskIsUsedFromTheNextPictureOn) {
    const fs::path out = temp_ / "out";
    const std::string photo = Photo();
    const std::string before = PlainResult(photo, "x.jpg");
    auto watch = Watch({"-o", out.string(), In().string()});
    WriteWholeFile(In() / "a.jpg", photo);
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "a.png"); })) << watch->Err();
    WriteBoothStyle(99);
    const std::string after = PlainResult(photo, "x.jpg");
    ASSERT_NE(before, after);
    WriteWholeFile(In() / "b.jpg", photo);
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "b.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0);
    EXPECT_TRUE(ReadWholeFile(out / "a.png") == before) << out / "a.png";
    EXPECT_TRUE(ReadWholeFile(out / "b.png") == after) << out / "b.png";
}

// Stopped while pictures are being framed and more wait: each result is whole
// or absent, and no temporary file is left (--overwrite writes through named ones).
TEST_F(WatchTest, StoppedInTheMiddleLeavesWholeResultsAndNoTemporaryFile) {
    // Large enough that a picture takes a while to decode.
    const fs::path large = temp_ / "elsewhere" / "large.png";
    SaveImage(MakeNoiseBitmap(2400, 1600, 24, 5), large);
    const std::string photo = ReadWholeFile(large);
    const std::string expected = PlainResult(photo, "large.png");
    constexpr int kPictures = 24;
    for (int i = 0; i < kPictures; ++i)
        WriteWholeFile(In() / std::string("p").append(std::to_string(i)).append(".png"), photo);
    const fs::path out = temp_ / "out";
    auto watch = Watch({"--overwrite", "-j", "2", "-o", out.string(), In().string()});
    ASSERT_TRUE(Within(30s, [&] { return fs::exists(out) && !fs::is_empty(out); }));
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    const std::set<std::string> results = FilesBelow(out);
    EXPECT_LT(results.size(), static_cast<size_t>(kPictures));  // those waiting were dropped
    for (const std::string& name : results) {
        EXPECT_NE(name[0], '.') << name;  // a temporary file left
        EXPECT_TRUE(ReadWholeFile(out / name) == expected) << out / name;
    }
    EXPECT_NE(watch->Err().find("framed " + std::to_string(results.size()) + " pictures"),
              std::string::npos)
        << watch->Err();
}

// The watch paused while more happens than the kernel's event queue holds: the
// queue overflows, events are lost, and the folder is looked through again.
TEST_F(WatchTest, AnOverflowedEventQueueIsMadeGoodByLookingAgain) {
    size_t queueLimit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLimit;
    if (queueLimit > 200'000) GTEST_SKIP() << "the event queue holds " << queueLimit;
    const fs::path out = temp_ / "out";
    WriteWholeFile(In() / "before.jpg", Photo());
    auto watch = Watch({"-o", out.string(), In().string()});
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "before.png"); })) << watch->Err();
    ASSERT_EQ(watch->Signal(SIGSTOP), 0);
    {
        // Two files in turn, so that the kernel cannot merge their events.
        std::ofstream first(In() / "notes-1.txt"), second(In() / "notes-2.txt");
        for (size_t i = 0; i <= queueLimit / 2 + 100; ++i) {
            first << 'x' << std::flush;
            second << 'x' << std::flush;
        }
    }
    WriteWholeFile(In() / "lost.jpg", Photo());  // its events find the queue full
    ASSERT_EQ(watch->Signal(SIGCONT), 0);
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "lost.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0);
    EXPECT_EQ(FilesBelow(out), (std::set<std::string>{"before.png", "lost.png"}));
}

TEST_F(WatchTest, WhatCannotBeWatchedIsAUsageError) {
    WriteWholeFile(temp_ / "photo.jpg", Photo());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{(temp_ / "photo.jpg").string()}, "takes folders"},
        {{"--dry-run", In().string()}, "--dry-run"},
        {{"-o", "-", In().string()}, "standard output"},
        {{"-o", In().string(), In().string()}, "is the watched folder"},
    };
    for (const auto& [arguments, says] : cases) {
        auto watch = Watch(arguments);
        ASSERT_TRUE(Within(30s, [&] { return watch->Exited(); }));
        EXPECT_NE(watch->Err().find(says), std::string::npos) << watch->Err();
        EXPECT_EQ(watch->StopWith(0, 1s), 2);
    }
}

// A named pipe put in a picture's place after the watch saw the picture
// arrive: refused without blocking a framing thread, and the watch goes on
// and stops at the first SIGINT.
TEST_F(WatchTest, ANamedPipeInAPicturesPlaceIsRefusedAndTheWatchGoesOn) {
    const fs::path out = temp_ / "out";
    auto watch = Watch({"-j", "1", "--settle", "1", "-o", out.string(), In().string()});
    ASSERT_TRUE(WatchesBy(out)) << watch->Err();
    WriteWholeFile(In() / "pic.jpg", Photo());
    ASSERT_EQ(mkfifo((temp_ / "elsewhere" / "pipe").c_str(), 0600), 0);
    fs::rename(temp_ / "elsewhere" / "pipe", In() / "pic.jpg");
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return watch->Err().find("named pipe") != std::string::npos; }))
        << watch->Err();
    WriteWholeFile(In() / "after.jpg", Photo());
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "after.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_FALSE(Exists(out / "pic.png"));
    EXPECT_NE(watch->Err().find("tovin: " + (In() / "pic.jpg").string() + ": is a named pipe"),
              std::string::npos)
        << watch->Err();
}

// The camera folder renamed by the operator: said in one line; what arrives in
// the renamed folder is not taken, and a folder made under the old name is
// watched, what it holds already included.
TEST_F(WatchTest, ACameraFolderRenamedAndMadeAgainIsWatchedAgain) {
    const fs::path out = temp_ / "out";
    auto watch = Watch({"-o", out.string(), In().string()});
    ASSERT_TRUE(WatchesBy(out)) << watch->Err();
    fs::rename(In(), temp_ / "in-old");
    ASSERT_TRUE(Within(kArrivalLimit, [&] {
        return watch->Err().find(In().string() + ": moved or deleted") != std::string::npos;
    })) << watch->Err();
    WriteWholeFile(temp_ / "in-old" / "late.jpg", Photo());
    fs::create_directories(temp_ / "elsewhere" / "in");
    WriteWholeFile(temp_ / "elsewhere" / "in" / "waiting.jpg", Photo());
    fs::rename(temp_ / "elsewhere" / "in", In());
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "waiting.png"); })) << watch->Err();
    WriteWholeFile(In() / "new.jpg", Photo());
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "new.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_EQ(FilesBelow(out), (std::set<std::string>{"waiting.png", "new.png"}));
    EXPECT_EQ(CountOf(watch->Err(), "moved or deleted"), 1u) << watch->Err();
}

// The print folder renamed, then deleted: said each time; no result goes into
// the renamed folder; pictures wait and are framed once the operator makes the
// folder again; and tovin leaves the folder the operator made at its exit.
TEST_F(WatchTest, APrintFolderRenamedOrDeletedIsWrittenIntoOnceMadeAgain) {
    const fs::path out = temp_ / "out";
    auto watch = Watch({"-o", out.string(), In().string()});
    ASSERT_TRUE(WatchesBy(out)) << watch->Err();
    WriteWholeFile(In() / "a.jpg", Photo());
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "a.png"); })) << watch->Err();

    struct Step {
        const char* what;
        std::function<void()> takeAway;
        const char* picture;
        const char* result;
    };
    const std::vector<Step> steps = {
        {"renamed", [&] { fs::rename(out, temp_ / "out-old"); }, "b.jpg", "b.png"},
        {"deleted", [&] { fs::remove_all(out); }, "c.jpg", "c.png"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].what);
        steps[i].takeAway();
        ASSERT_TRUE(Within(kArrivalLimit, [&] {
            return CountOf(watch->Err(), out.string() + ": moved or deleted") == i + 1;
        })) << watch->Err();
        WriteWholeFile(In() / steps[i].picture, Photo());
        fs::create_directories(out);  // by hand
        ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / steps[i].result); }))
            << watch->Err();
    }
    EXPECT_EQ(FilesBelow(temp_ / "out-old"), std::set<std::string>{"a.png"});
    fs::remove(out / "c.png");
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_TRUE(fs::is_directory(out));  // made by hand, empty, and left
    EXPECT_EQ(CountOf(watch->Err(), "tovin: " + (In()).string()), 0u) << watch->Err();
    // ready.jpg, a.jpg, b.jpg and c.jpg.
    EXPECT_NE(watch->Err().find("framed 4 pictures"), std::string::npos) << watch->Err();
}

// A printer's script waiting on the print folder for the usual events sees
// each result arrive under its own name, moved in whole.
TEST_F(WatchTest, AScriptWaitingForMovedToSeesEveryResultByName) {
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    Running waiter("inotifywait", {"-m", "-e", "moved_to,close_write", "--format", "%e %f",
                                   out.string()},
                   temp_.path(), "inotifywait");
    ASSERT_TRUE(Within(kArrivalLimit, [&] {
        return waiter.Err().find("Watches established") != std::string::npos;
    })) << waiter.Err();
    auto watch = Watch({"-o", out.string(), In().string()});
    const std::vector<std::string> names = {"one", "two", "three"};
    for (const std::string& name : names) WriteWholeFile(In() / (name + ".jpg"), Photo());
    for (const std::string& name : names)
        ASSERT_TRUE(Within(kArrivalLimit, [&] {
            return waiter.Out().find("MOVED_TO " + name + ".png\n") != std::string::npos;
        })) << waiter.Out() << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    waiter.StopWith(SIGTERM, kStopLimit);
    for (const std::string& name : names)
        EXPECT_EQ(CountOf(waiter.Out(), " " + name + ".png\n"), 1u) << waiter.Out();
}

// Tests that act as the system's administrator does: mounting, and a second
// user made for the test. They fail, saying so, where not run as root.
class RootWatchTest : public WatchTest {
protected:
    void SetUp() override {
        WatchTest::SetUp();
        ASSERT_EQ(geteuid(), 0u) << "this test needs root: it makes a second user with useradd "
                                    "and mounts a file system (run the tests as root)";
    }
};

// A second user, made for the test and removed with it; commands run as that
// user through setpriv.
class OtherUser {
public:
    OtherUser() : name_("tovinw" + std::to_string(getpid())) {
        made_ = std::system(("useradd --system --no-create-home --user-group --shell "
                             "/usr/sbin/nologin " + name_).c_str()) == 0;
        EXPECT_TRUE(made_) << "useradd " << name_;
    }
    ~OtherUser() {
        if (made_) std::system(("userdel " + name_ + " 2>/dev/null").c_str());
    }
    const std::string& Name() const { return name_; }
    // Runs the shell command as the user; whether it succeeded.
    bool Run(const std::string& command) const {
        const std::string line = "setpriv --reuid=" + name_ + " --regid=" + name_ +
                                 " --clear-groups -- sh -ec '" + command + "'";
        return std::system(line.c_str()) == 0;
    }

private:
    std::string name_;
    bool made_ = false;
};

class SharedDropTest : public RootWatchTest {
protected:
    void SetUp() override {
        RootWatchTest::SetUp();
        fs::permissions(temp_.path(), fs::perms(0755));
        // A drop folder everybody may write to, as /tmp, and a private photo of the watching user.
        fs::create_directories(Drop());
        fs::permissions(Drop(), fs::perms(01777));
        fs::create_directories(Private());
        fs::permissions(Private(), fs::perms(0700));
        WriteWholeFile(Private() / "secret.jpg", OtherPhoto());
        fs::permissions(Private() / "secret.jpg", fs::perms(0600));
        WriteWholeFile(temp_ / "elsewhere" / "theirs.jpg", Photo());
        fs::permissions(temp_ / "elsewhere", fs::perms(0755));
        fs::permissions(temp_ / "elsewhere" / "theirs.jpg", fs::perms(0644));
    }
    fs::path Drop() const { return temp_ / "drop"; }
    fs::path Private() const { return temp_ / "private"; }

    // No result of the private photo anywhere in the output.
    void ExpectNothingPrivateIn(const fs::path& out) {
        const std::string secret = PlainResult(OtherPhoto(), "secret.png");
        ASSERT_FALSE(secret.empty());
        for (const std::string& name : FilesBelow(out))
            EXPECT_FALSE(ReadWholeFile(out / name) == secret) << out / name << " is the private photo";
    }

    OtherUser other_;
};

// Another user's link to the watching user's private photo, in a drop folder
// everybody writes to: refused with a line naming its owner; their own
// pictures are framed.
TEST_F(SharedDropTest, AnotherUsersLinkInTheDropFolderIsRefused) {
    const fs::path out = temp_ / "out";
    auto watch = Watch({"-o", out.string(), Drop().string()});
    ASSERT_TRUE(other_.Run("ln -s " + (Private() / "secret.jpg").string() + " " +
                           (Drop() / "holiday.jpg").string()));
    ASSERT_TRUE(other_.Run("cp " + (temp_ / "elsewhere" / "theirs.jpg").string() + " " +
                           (Drop() / "theirs.jpg").string()));
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "theirs.png"); })) << watch->Err();
    ASSERT_TRUE(Within(kArrivalLimit, [&] {
        return watch->Err().find("holiday.jpg: a symbolic link of uid ") != std::string::npos;
    })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_NE(watch->Err().find("(" + other_.Name() + ")"), std::string::npos) << watch->Err();
    EXPECT_EQ(FilesBelow(out), std::set<std::string>{"theirs.png"});
    ExpectNothingPrivateIn(out);
}

// With -r, another user's sub-folder renamed away and replaced by a link to a
// private folder, a picture then written into the renamed one: its events are
// not turned into a path through the old name (and so through the link).
TEST_F(SharedDropTest, ASubFolderSwappedForALinkLeadsNowhere) {
    const fs::path out = temp_ / "out";
    auto watch = Watch({"-r", "-o", out.string(), Drop().string()});
    ASSERT_TRUE(other_.Run("mkdir " + (Drop() / "day").string()));
    ASSERT_TRUE(other_.Run("cp " + (temp_ / "elsewhere" / "theirs.jpg").string() + " " +
                           (Drop() / "day" / "first.jpg").string()));
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "day" / "first.png"); }))
        << watch->Err();
    for (int round = 0; round < 3; ++round) {
        // The link stays until the next round: a read through the old name would reach it.
        const std::string old = "day-" + std::to_string(round);
        ASSERT_TRUE(other_.Run("cd " + Drop().string() + "; if [ -L day ]; then rm day; mkdir day; fi; mv day " +
                               old + "; ln -s " + Private().string() + " day; cp " +
                               (temp_ / "elsewhere" / "theirs.jpg").string() + " " + old +
                               "/secret.jpg"));
        ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / old / "secret.png"); }))
            << watch->Err();
    }
    // Pictures in flight are finished before the watch exits.
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_FALSE(Exists(out / "day" / "secret.png"));
    ExpectNothingPrivateIn(out);
}

// The watched folder itself renamed and replaced by a link to a private
// folder: said in one line, and the link is not watched in its place.
TEST_F(SharedDropTest, TheWatchedFolderSwappedForALinkIsNotFollowed) {
    const fs::path camera = Drop() / "camera";
    ASSERT_TRUE(other_.Run("mkdir -m 777 " + camera.string()));
    const fs::path out = temp_ / "out";
    auto watch = Watch({"-o", out.string(), camera.string()});
    ASSERT_TRUE(other_.Run("cp " + (temp_ / "elsewhere" / "theirs.jpg").string() + " " +
                           (camera / "first.jpg").string()));
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "first.png"); })) << watch->Err();
    ASSERT_TRUE(other_.Run("cd " + Drop().string() + "; mv camera camera-old; ln -s " +
                           Private().string() + " camera; cp " +
                           (temp_ / "elsewhere" / "theirs.jpg").string() + " camera-old/secret.jpg"));
    ASSERT_TRUE(Within(kArrivalLimit, [&] {
        return watch->Err().find(camera.string() + ": moved or deleted") != std::string::npos;
    })) << watch->Err();
    // Long enough for the watch to look at the name twice and find the link there.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(other_.Run("cd " + Drop().string() + "; rm camera; mkdir camera; cp " +
                           (temp_ / "elsewhere" / "theirs.jpg").string() + " camera/last.jpg"));
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "last.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_EQ(FilesBelow(out), (std::set<std::string>{"first.png", "last.png"}));
    ExpectNothingPrivateIn(out);
}

// A print folder on a file system that is full: the pictures fail for want
// of room, are tried again once room is made, and are framed; no failure said.
TEST_F(RootWatchTest, PicturesThatFoundTheDiskFullAreFramedOnceRoomIsMade) {
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    ASSERT_EQ(std::system(("mount -t tmpfs -o size=256k tovin-test " + out.string()).c_str()), 0);
    struct Unmount {
        fs::path at;
        ~Unmount() { std::system(("umount " + at.string()).c_str()); }
    } unmount{out};
    {
        std::ofstream filler(out / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    auto watch = Watch({"-o", out.string(), In().string()});
    WriteWholeFile(In() / "a.jpg", Photo());
    WriteWholeFile(In() / "b.jpg", Photo());
    // Tried once and held (nothing is said for a failure that can pass).
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(Exists(out / "a.png"));
    fs::remove(out / "filler");
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "a.png") && Exists(out / "b.png"); }))
        << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_EQ(watch->Err().find("tovin:"), std::string::npos) << watch->Err();
    EXPECT_NE(watch->Err().find("framed 2 pictures"), std::string::npos) << watch->Err();
}

// The schedule: a file closed is due after the settle time, one written to
// again waits for its next close, and a file's last entry is the one kept.
TEST(DueByPathTest, AFileWrittenAgainWaitsForItsNextClose) {
    using tovincli::DueByPath;
    using tovincli::WatchClock;
    DueByPath<std::string> due;
    const WatchClock::time_point start{};
    due.Put("in/a.jpg", "a closed", start + 400ms);
    due.Put("in/b.jpg", "b closed", start + 100ms);
    due.Put("in/a.jpg", "a written again", std::nullopt);
    EXPECT_EQ(due.NextDue(), start + 100ms);
    EXPECT_EQ(due.TakeDue(start + 1s), std::vector<std::string>{"b closed"});
    EXPECT_EQ(due.NextDue(), std::nullopt);
    EXPECT_TRUE(due.Has("in/a.jpg"));
    due.Put("in/a.jpg", "a closed again", start + 1400ms);
    EXPECT_TRUE(due.TakeDue(start + 1399ms).empty());
    EXPECT_EQ(due.TakeDue(start + 1400ms), std::vector<std::string>{"a closed again"});

    for (const char* file : {"in/day", "in/day/x.jpg", "in/day/sub/y.jpg", "in/day2/z.jpg",
                             "in/da.jpg", "in/day!.jpg"})
        due.Put(file, file, start);
    due.DropBelow("in/day");
    EXPECT_EQ(due.TakeDue(start),
              (std::vector<std::string>{"in/da.jpg", "in/day!.jpg", "in/day2/z.jpg"}));
}

TEST(WatchNamesTest, OtherToolsTemporaryFilesAreNoPictures) {
    hostkit::InitialiseFreeImage();
    const std::vector<std::pair<std::string, bool>> cases = {
        {"IMG_1.jpg", true},        {"IMG_1.JPG", true},        {"shot.png", true},
        {"shot.heic", true},        {".IMG_1.jpg.part", false}, {"IMG_1.jpg.part", false},
        {"IMG_1.jpg~", false},      {"~IMG_1.jpg", false},      {".IMG_1.jpg", false},
        {"IMG_1.jpg.crdownload", false}, {"notes.txt", false},
    };
    for (const auto& [name, picture] : cases)
        EXPECT_EQ(tovincli::IsWatchedPictureName(name), picture) << name;
}

TEST(WatchStatusLineTest, SaysWhatWasFramedAndWhatWaitsWithinTheTerminal) {
    const tovincli::WatchCounts counts{12, 1, 0, 3};
    EXPECT_EQ(tovincli::WatchStatusLine("camera/", counts, "camera/IMG_12.jpg", 200),
              "watching camera/: 12 framed, 1 failed, 3 waiting; last camera/IMG_12.jpg");
    for (int columns : {1, 20, 40})
        EXPECT_LE(tovincli::WatchStatusLine("camera/", counts, "camera/IMG_12.jpg", columns).size(),
                  static_cast<size_t>(columns - 1));
    EXPECT_EQ(tovincli::WatchStatusLine("in\n/", {}, "", 80), "watching in?/: 0 framed, 0 waiting");
}

#endif

}  // namespace
}  // namespace tovintest
