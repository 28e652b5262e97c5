// The hot folder's decisions, with the events and the time handed to it: when a
// picture is due, what is tried again and when, what a lost queue or a folder
// moved away does, and how each picture is counted. Real files in a scratch
// folder, a table of events, a clock moved by hand, and a framing step that
// does what each case says instead of decoding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <utility>

#include "test_support.h"

#ifdef TOVIN_CLI_FILE
#include "folder_events.h"
#include "hot_folder.h"
#include "input_file.h"
#endif

namespace tovintest {
namespace {

#ifdef TOVIN_CLI_FILE

using namespace tovincli;
using namespace std::chrono_literals;

// Events as a test hands them over; watches numbered in the order asked for.
class TableEvents : public EventSource {
public:
    int Descriptor() const override { return -1; }
    int Watch(int folder, bool, std::string&) override {
        struct stat info;
        fstat(folder, &info);
        inodes_[next_] = info.st_ino;
        return next_++;
    }
    void Forget(int watch) override { inodes_.erase(watch); }
    std::vector<FolderEvent> Read() override { return std::exchange(pending_, {}); }

    // The watch on the folder now at this path; -1 when none.
    int WatchOf(const fs::path& folder) const {
        struct stat info;
        if (stat(folder.c_str(), &info) != 0) return -1;
        for (const auto& [watch, inode] : inodes_)
            if (inode == info.st_ino) return watch;
        return -1;
    }
    void Add(FolderEvent event) { pending_.push_back(std::move(event)); }
    // For a watch started afresh: a folder made again may have an old one's inode.
    void Clear() {
        inodes_.clear();
        pending_.clear();
    }

private:
    int next_ = 1;
    std::map<int, ino_t> inodes_;
    std::vector<FolderEvent> pending_;
};

class WatchRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(In());
        fs::create_directories(Out());
        settings_.folders = {In()};
        settings_.naming = {Out(), "", "Booth", "png", false};
        settings_.quiet = true;
        hooks_.frame = [this](const PictureTask& task) {
            const std::string name = fs::path(task.input).filename().string();
            ++tries_[name];
            InputFile input;
            std::string reason;
            EXPECT_TRUE(OpenInput(task.source, input, reason)) << reason;
            read_.push_back(ReadWholeFile(PathOfOpenFile(input)));
            std::vector<FramedPicture>& planned = script_[name];
            if (planned.empty()) return FramedPicture{PictureOutcome::Written, {}};
            FramedPicture outcome = planned.front();
            planned.erase(planned.begin());
            return outcome;
        };
        hooks_.styleChanged = [] { return std::string(); };
        // Held open as tovin's output tree holds it: a deleted folder stays open.
        hooks_.outputFolder = [this] {
            if (outputGone_) return Descriptor();
            if (!output_.valid()) output_ = Descriptor(open(Out().c_str(), O_PATH | O_DIRECTORY));
            return Descriptor(fcntl(output_.get(), F_DUPFD_CLOEXEC, 0));
        };
        hooks_.outputGone = [this] {
            outputGone_ = true;
            output_.Reset();
        };
        hooks_.outputBack = [this](bool& back) -> std::string {
            back = false;
            if (!fs::is_directory(fs::symlink_status(Out()))) return {};
            if (!outputRefusal_.empty()) return outputRefusal_;
            outputGone_ = false;
            back = true;
            return {};
        };
    }

    fs::path In() const { return temp_ / "in"; }
    fs::path Out() const { return temp_ / "out"; }

    // A fresh start for the next case of a table.
    void Reset() {
        watch_.reset();
        output_.Reset();
        outputGone_ = false;
        events_.Clear();
        for (const fs::path& folder : {In(), Out()}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        tries_.clear();
        read_.clear();
    }

    HotFolder& Start() {
        watch_ = std::make_unique<HotFolder>(settings_, hooks_, events_, [this] { return now_; });
        watch_->Start();
        Drain();
        return *watch_;
    }

    // Takes the events in, then frames what is due, as often as framing makes
    // more due (a result written brings held pictures forward).
    void Drain() {
        watch_->ReadEvents();
        for (std::vector<WatchJob> jobs = watch_->TakeDue(); !jobs.empty(); jobs = watch_->TakeDue())
            for (WatchJob& job : jobs) watch_->Collect(FrameWatchJob(std::move(job), hooks_));
    }
    void Advance(std::chrono::milliseconds by) {
        now_ += by;
        Drain();
    }
    void Event(FolderChange change, const fs::path& folder, const std::string& name) {
        events_.Add({change, events_.WatchOf(folder), name});
        Drain();
    }
    // A picture written whole and closed.
    void Arrive(const std::string& name) {
        WriteWholeFile(In() / name, "picture " + name);
        Event(FolderChange::FileComplete, In(), name);
    }
    size_t Tries(const std::string& name) { return tries_[name]; }

    static void ExpectSummary(const HotFolderSummary& summary, size_t framed, size_t failed,
                              size_t skipped) {
        EXPECT_EQ(summary.framed, framed);
        EXPECT_EQ(summary.failed, failed);
        EXPECT_EQ(summary.skipped, skipped);
    }

    TempDir temp_;
    HotFolderSettings settings_;
    HotFolderHooks hooks_;
    TableEvents events_;
    WatchClock::time_point now_ = WatchClock::time_point() + 1h;
    std::unique_ptr<HotFolder> watch_;
    std::map<std::string, std::vector<FramedPicture>> script_;  // outcomes in turn; then Written
    std::map<std::string, size_t> tries_;
    std::vector<std::string> read_;  // what each try read
    bool outputGone_ = false;
    std::string outputRefusal_;  // why a folder of the output folder's name is not taken back
    Descriptor output_;
};

// When a picture is taken: the settle time after its last close, however it
// came; a file written to again waits for its next close.
TEST_F(WatchRulesTest, APictureIsTakenOnceLeftAloneForTheSettleTime) {
    struct Step {
        std::chrono::milliseconds after;  // since the step before
        std::optional<FolderChange> event;
        size_t triesBy;  // framing tries once the step is taken
    };
    struct Case {
        const char* what;
        std::chrono::milliseconds settle;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"closed once", 400ms,
         {{0ms, FolderChange::FileComplete, 0}, {399ms, {}, 0}, {1ms, {}, 1}}},
        {"written to again after its close",
         400ms,
         {{0ms, FolderChange::FileComplete, 0},
          {300ms, FolderChange::FileChanging, 0},
          {5000ms, {}, 0},  // held while it is being written, however long
          {0ms, FolderChange::FileComplete, 0},
          {399ms, {}, 0},
          {1ms, {}, 1}}},
        {"closed again before it settled", 400ms,
         {{0ms, FolderChange::FileComplete, 0}, {300ms, FolderChange::FileComplete, 0},
          {300ms, {}, 0}, {100ms, {}, 1}}},
        {"a longer settle", 2500ms,
         {{0ms, FolderChange::FileComplete, 0}, {2499ms, {}, 0}, {1ms, {}, 1}}},
        {"no settle", 0ms, {{0ms, FolderChange::FileComplete, 1}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Reset();
        settings_.settle = test.settle;
        Start();
        WriteWholeFile(In() / "a.jpg", "picture");
        for (const Step& step : test.steps) {
            Advance(step.after);
            if (step.event) Event(*step.event, In(), "a.jpg");
            EXPECT_EQ(Tries("a.jpg"), step.triesBy) << "after " << step.after.count() << " ms";
        }
    }
}

TEST_F(WatchRulesTest, PicturesThereAtTheStartWaitTheSettleTimeToo) {
    WriteWholeFile(In() / "early.jpg", "picture");
    Start();
    Advance(399ms);
    EXPECT_EQ(Tries("early.jpg"), 0u);
    Advance(1ms);
    EXPECT_EQ(Tries("early.jpg"), 1u);
}

// A picture failed for a reason that can pass is tried again when a result
// was written (room was made) or after a while, a few times, then said once.
TEST_F(WatchRulesTest, FailuresThatCanPassAreTriedAgainThenSaidOnce) {
    const FramedPicture noRoom{PictureOutcome::FailedForNow, "No space left on device"};
    struct Case {
        const char* what;
        std::vector<FramedPicture> outcomes;
        bool anotherWritten;  // another picture framed after the first failure
        std::chrono::milliseconds waited;
        size_t tries;
        size_t framed, failed;
    };
    const std::vector<Case> cases = {
        // Said when the watch stops before its next try.
        {"held, not yet tried again", {noRoom}, false, 1999ms, 1, 0, 1},
        {"tried again after the retry time", {noRoom}, false, 2000ms, 2, 1, 0},
        {"tried again as soon as another result is written", {noRoom}, true, 0ms, 2, 2, 0},
        {"the retry time doubles", {noRoom, noRoom}, false, 2000ms + 3999ms, 2, 0, 1},
        {"tried a few times, then failed",
         {noRoom, noRoom, noRoom, noRoom, noRoom},
         false,
         60s,
         kAttemptsForNow,
         0,
         1},
        {"a failure that cannot pass is said at once",
         {{PictureOutcome::Failed, "FreeImage could not write it"}},
         false,
         60s,
         1,
         0,
         1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Reset();
        script_ = {{"a.jpg", test.outcomes}};
        Start();
        Arrive("a.jpg");
        Advance(settings_.settle);
        ASSERT_EQ(Tries("a.jpg"), 1u);
        if (test.anotherWritten) {
            Arrive("b.jpg");
            Advance(settings_.settle);
        }
        // In steps, as a watch wakes for each time due.
        for (auto waited = 0ms; waited < test.waited;) {
            const auto step = std::min<std::chrono::milliseconds>(test.waited - waited, 1ms * 500);
            Advance(step);
            waited += step;
        }
        EXPECT_EQ(Tries("a.jpg"), test.tries);
        ExpectSummary(watch_->Finish(), test.framed, test.failed, 0);
    }
}

// Lost events make the watch look through every folder again: what it framed,
// skipped or failed and is unchanged is not taken again, nor counted twice.
TEST_F(WatchRulesTest, EachPictureIsTakenAndCountedOnceWhateverTheEventsSay) {
    script_ = {{"bad.jpg", {{PictureOutcome::Failed, "not a picture"}}},
               {"half.jpg", {{PictureOutcome::Unreadable, "truncated"}}}};
    WriteWholeFile(Out() / "old.png", "a result from before");
    for (const char* name : {"a.jpg", "b.jpg", "bad.jpg", "half.jpg", "old.jpg"})
        WriteWholeFile(In() / name, name);
    Start();
    Advance(settings_.settle);
    Advance(settings_.retry);  // half.jpg was not written again: said to have failed
    ExpectSummary(watch_->Summary(), 2, 2, 1);
    for (int i = 0; i < 3; ++i) {
        events_.Add({FolderChange::Overflow, -1, {}});
        Advance(settings_.settle + settings_.retry);
    }
    // Events that say a file is complete when it did not change since.
    for (const char* name : {"a.jpg", "bad.jpg", "old.jpg"}) Event(FolderChange::FileComplete, In(), name);
    Advance(settings_.settle + settings_.retry);
    for (const char* name : {"a.jpg", "b.jpg", "bad.jpg", "half.jpg"}) EXPECT_EQ(Tries(name), 1u) << name;
    ExpectSummary(watch_->Summary(), 2, 2, 1);

    // Written again, a picture is taken again; counted once still, by its last outcome.
    WriteWholeFile(In() / "bad.jpg", "mended");
    Event(FolderChange::FileComplete, In(), "bad.jpg");
    Advance(settings_.settle);
    EXPECT_EQ(Tries("bad.jpg"), 2u);
    ExpectSummary(watch_->Finish(), 3, 1, 1);
}

// A new file made while events were lost is found by the look that follows.
TEST_F(WatchRulesTest, APictureWhoseEventsWereLostIsFoundByLookingAgain) {
    settings_.recursive = true;
    Start();
    fs::create_directories(In() / "day" / "booth");
    WriteWholeFile(In() / "day" / "booth" / "lost.jpg", "picture");
    events_.Add({FolderChange::Overflow, -1, {}});
    Drain();
    EXPECT_EQ(Tries("lost.jpg"), 0u);  // found, and left to settle as any other
    Advance(settings_.settle);
    EXPECT_EQ(Tries("lost.jpg"), 1u);
    EXPECT_NE(events_.WatchOf(In() / "day" / "booth"), -1);
}

// The output folder moved away or deleted: pictures wait, nothing goes into
// the folder it was, and once a folder of its name is made again they are framed.
// A folder deleted while held open gets no event from inotify until let go.
TEST_F(WatchRulesTest, PicturesWaitWhileTheOutputFolderIsGone) {
    const std::vector<std::pair<const char*, bool>> cases = {{"renamed", true}, {"deleted", false}};
    for (const auto& [what, renamed] : cases) {
        SCOPED_TRACE(what);
        Reset();
        script_ = {{"inflight.jpg", {{PictureOutcome::FailedForNow, "No such file or directory"}}}};
        Start();
        const int outputWatch = events_.WatchOf(Out());
        ASSERT_NE(outputWatch, -1);
        Arrive("inflight.jpg");  // its write finds the folder gone
        Advance(settings_.settle);
        if (renamed) {
            fs::rename(Out(), temp_ / "out-moved");
            events_.Add({FolderChange::SelfGone, outputWatch, {}});
        } else {
            fs::remove_all(Out());
        }
        Advance(settings_.lookAgain);
        EXPECT_TRUE(outputGone_);
        Arrive("waits.jpg");
        Advance(30s);  // however long
        EXPECT_EQ(Tries("waits.jpg"), 0u);
        EXPECT_EQ(Tries("inflight.jpg"), 1u);
        ExpectSummary(watch_->Summary(), 0, 0, 0);

        fs::create_directories(Out());
        Advance(settings_.lookAgain);
        EXPECT_FALSE(outputGone_);
        EXPECT_EQ(Tries("waits.jpg"), 1u);
        EXPECT_EQ(Tries("inflight.jpg"), 2u);
        ExpectSummary(watch_->Summary(), 2, 0, 0);
        EXPECT_NE(events_.WatchOf(Out()), -1);  // followed again, should it go once more
        fs::remove_all(temp_ / "out-moved");
    }
}

// A folder of the output folder's name that cannot take results (made by
// another user, say) is named once for each new reason, not on every look,
// and pictures go on waiting until one that can is there.
TEST_F(WatchRulesTest, WhyTheOutputFolderCannotComeBackIsSaidOnceForEachReason) {
    Start();
    fs::remove_all(Out());
    Advance(settings_.lookAgain);
    ASSERT_TRUE(outputGone_);
    Arrive("waits.jpg");
    const auto linesAbout = [](const std::string& said, const std::string& reason) {
        size_t lines = 0;
        for (size_t at = said.find(reason); at != std::string::npos; at = said.find(reason, at + 1)) ++lines;
        return lines;
    };
    struct Step {
        const char* refusal;  // empty: the user's own folder
        bool folderThere;
        size_t linesSaid;     // of this step's refusal, over its looks
    } const steps[] = {
        {"", false, 0},
        {"made by uid 4242, not by you", true, 1},
        {"a folder of its name is a symbolic link", true, 1},
        {"made by uid 4242, not by you", true, 1},  // said again: the reason changed in between
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.refusal);
        outputRefusal_ = step.refusal;
        if (step.folderThere) fs::create_directories(Out());
        testing::internal::CaptureStderr();
        for (int look = 0; look < 5; ++look) Advance(settings_.lookAgain);
        const std::string said = testing::internal::GetCapturedStderr();
        if (*step.refusal) {
            EXPECT_EQ(linesAbout(said, step.refusal), step.linesSaid) << said;
        }
        EXPECT_TRUE(outputGone_);
        EXPECT_EQ(Tries("waits.jpg"), 0u);
    }
    outputRefusal_.clear();
    Advance(settings_.lookAgain);
    EXPECT_FALSE(outputGone_);
    EXPECT_EQ(Tries("waits.jpg"), 1u);
}

// A folder given, moved away: what arrives in it is no longer taken; a real
// folder made under its name is watched, and what it holds is framed; a link
// put there instead is not followed.
TEST_F(WatchRulesTest, AFolderGivenIsFollowedByItsName) {
    Start();
    const int oldWatch = events_.WatchOf(In());
    fs::rename(In(), temp_ / "in-moved");
    events_.Add({FolderChange::SelfGone, oldWatch, {}});
    Drain();
    WriteWholeFile(temp_ / "in-moved" / "moved.jpg", "picture");
    events_.Add({FolderChange::FileComplete, oldWatch, "moved.jpg"});
    Advance(settings_.settle);
    EXPECT_EQ(Tries("moved.jpg"), 0u);

    // A link in its place is no folder of that name.
    fs::create_directories(temp_ / "private");
    WriteWholeFile(temp_ / "private" / "secret.jpg", "picture");
    fs::create_directory_symlink(temp_ / "private", In());
    Advance(settings_.lookAgain + settings_.settle);
    EXPECT_EQ(Tries("secret.jpg"), 0u);
    EXPECT_EQ(events_.WatchOf(temp_ / "private"), -1);

    fs::remove(In());
    fs::create_directories(In());
    WriteWholeFile(In() / "there.jpg", "picture");
    Advance(settings_.lookAgain);
    Advance(settings_.settle);
    EXPECT_EQ(Tries("there.jpg"), 1u);
    Arrive("new.jpg");
    Advance(settings_.settle);
    EXPECT_EQ(Tries("new.jpg"), 1u);
}

// A sub-folder moved away and replaced by a link: the link is not entered, and
// events of the folder moved away are not turned into paths through its old name.
TEST_F(WatchRulesTest, ASubFolderReplacedByALinkIsNotEntered) {
    settings_.recursive = true;
    fs::create_directories(In() / "day");
    Start();
    const int dayWatch = events_.WatchOf(In() / "day");
    ASSERT_NE(dayWatch, -1);
    fs::rename(In() / "day", In() / "day-old");
    events_.Add({FolderChange::FolderGone, events_.WatchOf(In()), "day"});
    events_.Add({FolderChange::FolderAdded, events_.WatchOf(In()), "day-old"});
    fs::create_directories(temp_ / "private");
    WriteWholeFile(temp_ / "private" / "p.jpg", "private picture");
    fs::create_directory_symlink(temp_ / "private", In() / "day");
    events_.Add({FolderChange::FileComplete, events_.WatchOf(In()), "day"});
    WriteWholeFile(In() / "day-old" / "p.jpg", "their picture");
    events_.Add({FolderChange::FileComplete, dayWatch, "p.jpg"});
    Drain();
    Advance(settings_.settle);
    EXPECT_EQ(events_.WatchOf(temp_ / "private"), -1);
    // Framed once, from the folder where it lies now (found there by the new watch).
    EXPECT_EQ(read_, std::vector<std::string>{"their picture"});
}

// A named pipe put in a picture's place after it was seen arriving: refused by
// what it is when the picture is opened, without blocking and without framing.
TEST_F(WatchRulesTest, ANamedPipeInAPicturesPlaceIsRefusedWithoutBlocking) {
    Start();
    Arrive("pic.jpg");
    fs::remove(In() / "pic.jpg");
    ASSERT_EQ(mkfifo((In() / "pic.jpg").c_str(), 0600), 0);
    std::vector<WatchJob> jobs;
    now_ += settings_.settle;
    watch_->ReadEvents();
    jobs = watch_->TakeDue();
    ASSERT_EQ(jobs.size(), 1u);
    const WatchCompletion done = FrameWatchJob(std::move(jobs.front()), hooks_);
    EXPECT_EQ(done.result.outcome, PictureOutcome::Failed);
    EXPECT_NE(done.result.reason.find("named pipe"), std::string::npos) << done.result.reason;
    EXPECT_EQ(Tries("pic.jpg"), 0u);
}

#endif  // TOVIN_CLI_FILE

}  // namespace
}  // namespace tovintest
