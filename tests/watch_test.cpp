// tovin frame --watch: a hot folder run as a user runs it, the built program in
// the background, fed the way cameras and copy tools feed a folder; and the
// watch's own parts (its schedule of files, what names it takes, its status
// line) called directly.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
        : out_(scratch / "watch-stdout.txt"), err_(scratch / "watch-stderr.txt") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv{const_cast<char*>(TOVIN_CLI_FILE)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, TOVIN_CLI_FILE, &actions, nullptr, argv.data(), environ), 0);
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

// The promises of a release build: a picture framed within two seconds of
// arriving, a stop within five. A sanitizer build runs many times slower, and
// is given far longer: there the tests show what is done, not how soon.
#ifdef TOVIN_SANITIZED_BUILD
constexpr auto kPromptLimit = 20s;
constexpr auto kStopLimit = 60s;
#else
constexpr auto kPromptLimit = 2s;
constexpr auto kStopLimit = 5s;
#endif
// Long enough for a picture to be framed on a busy machine, short enough that
// a watch that missed it fails the test soon.
constexpr auto kArrivalLimit = kPromptLimit + 3s;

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
    auto arrived = Clock::now();
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "slow.png"); })) << watch->Err();
    EXPECT_LT(Clock::now() - arrived, kPromptLimit);
    EXPECT_TRUE(ReadWholeFile(out / "slow.png") == expected) << out / "slow.png";

    // Written elsewhere and moved in whole.
    WriteWholeFile(temp_ / "elsewhere" / "moved.jpg", photo);
    fs::rename(temp_ / "elsewhere" / "moved.jpg", In() / "moved.jpg");
    arrived = Clock::now();
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "moved.png"); })) << watch->Err();
    EXPECT_LT(Clock::now() - arrived, kPromptLimit);
    EXPECT_TRUE(ReadWholeFile(out / "moved.png") == expected) << out / "moved.png";

    const auto stopping = Clock::now();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_LT(Clock::now() - stopping, kStopLimit);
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
    auto watch = Watch({"--fail-on", "none", "-o", out.string(), In().string()});
    std::this_thread::sleep_for(300ms);  // watching by now
    // A machine so busy that this writer stood still for the settle time
    // shows nothing about it.
    if (AppendInPieces(In() / "pieces.jpg", photo, 0, photo.size() / 4) > 300ms)
        GTEST_SKIP() << "the writer was held up between its pieces";
    ASSERT_TRUE(Within(kArrivalLimit, [&] { return Exists(out / "pieces.png"); })) << watch->Err();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0);
    EXPECT_TRUE(ReadWholeFile(out / "pieces.png") == expected) << out / "pieces.png";
    EXPECT_EQ(CountOf(watch->Out(), "framed "), 1u) << watch->Out();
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
    auto watch = Watch({"--fail-on", "none", "-o", out.string(), In().string()});
    if (AppendInPieces(In() / "early.jpg", photo, piece, piece) > 300ms)
        GTEST_SKIP() << "the writer was held up between its pieces";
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
    const auto stopping = Clock::now();
    EXPECT_EQ(watch->StopWith(SIGINT, kStopLimit), 0) << watch->Err();
    EXPECT_LT(Clock::now() - stopping, kStopLimit);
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
