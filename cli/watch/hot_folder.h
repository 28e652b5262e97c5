// A hot folder: the pictures in the watched folders are framed, then each one
// that arrives, as soon as it is complete, until SIGINT or SIGTERM.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch_plan.h"
#include "descriptor.h"
#include "due_by_path.h"
#include "folder_events.h"
#include "watch_report.h"

namespace tovincli {

enum class PictureOutcome {
    Written,
    Skipped,       // its result exists (and --overwrite is not given)
    Failed,        // said at once
    FailedForNow,  // for a reason that can pass (no space, the folder gone): tried again
                   // when it may have passed, a few times, then said
    Unreadable,    // the picture could not be read: perhaps not yet whole, so said only
                   // when the file is not written again for a while
    Gone,          // the file was gone when its turn came: nothing to say
};

struct FramedPicture {
    PictureOutcome outcome = PictureOutcome::Failed;
    std::string reason;
};

struct HotFolderHooks {
    // Reads (task.source names the picture's open file), frames and writes one
    // picture; called on several threads at once.
    std::function<FramedPicture(const PictureTask&)> frame;
    // The style's images changed on disk; called with no picture in flight, so
    // that what the module keeps of them can be loaded again. Empty, or why
    // the style cannot be used now (each picture then fails with that reason,
    // until the images change again).
    std::function<std::string()> styleChanged;
    // The output folder as results go into it now (a descriptor of its own);
    // invalid while it is gone.
    std::function<Descriptor()> outputFolder;
    // The output folder was moved or deleted: no result may follow it.
    std::function<void()> outputGone;
    // Takes a real folder (not a link) of the output folder's name again, and
    // sets its argument when it did; otherwise why the folder of its name
    // cannot take results (empty while there is none).
    std::function<std::string(bool& back)> outputBack;
};

struct HotFolderSettings {
    std::vector<std::filesystem::path> folders;
    bool recursive = false;  // sub-folders too, those made later included
    NamingRule naming;
    unsigned threads = 1;
    bool quiet = false;
    std::vector<std::filesystem::path> styleImages;  // looked at before each picture
    // A picture is read once it was closed after writing and then left alone
    // this long: a writer that closes and opens the file again at once (a
    // camera writing in pieces) is waited for.
    std::chrono::milliseconds settle{400};
    // A picture that cannot be read is said to have failed only when it is not
    // written again within this time: a writer that pauses longer than the
    // settle time has its file read again once it closes it, without a
    // failure said for the piece read. A picture that failed for a reason that
    // can pass is tried again after this time, twice as long each time.
    std::chrono::milliseconds retry{2000};
    // While a watched folder or the output folder is gone: how often its name
    // is looked at for a folder made again.
    std::chrono::milliseconds lookAgain{1000};
};

struct HotFolderSummary {
    size_t framed = 0;
    size_t failed = 0;
    size_t skipped = 0;
};

// A file as stat sees it: any change to the file, or another file under its
// name, gives another stamp.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// How many times a picture that failed for a reason that can pass is tried.
inline constexpr unsigned kAttemptsForNow = 4;

// A picture handed to the framing threads.
struct WatchJob {
    std::filesystem::path key;  // its path as messages show it
    int watch = -1;             // the watched folder it lies in
    std::shared_ptr<const Descriptor> folder;
    std::string name;
    bool found = false;  // there at the start (or found by a look after lost events)
    unsigned attempts = 0;  // tries that failed for a reason that can pass
    PictureTask task;
};

struct WatchCompletion {
    WatchJob job;
    FramedPicture result;
    FileStamp stamp;  // the file as it was opened
};

// Opens the job's picture by its name in its folder's descriptor and frames it
// through hooks.frame; runs on a framing thread.
WatchCompletion FrameWatchJob(WatchJob job, const HotFolderHooks& hooks);

// The watch's decisions, on one thread, with the events and the time given
// to it (real ones by WatchHotFolder, a table of them in tests): which
// pictures are due, which folders are watched, what is said and counted.
class HotFolder {
public:
    using Clock = std::function<WatchClock::time_point()>;
    HotFolder(const HotFolderSettings& settings, const HotFolderHooks& hooks,
              EventSource& events, Clock clock);

    // Watches the folders and schedules the pictures in them. Throws
    // std::runtime_error when one cannot be watched.
    void Start();
    // Takes in the events the source has now.
    void ReadEvents();
    // The pictures due now, to be framed; failures whose time came are said.
    std::vector<WatchJob> TakeDue();
    void Collect(WatchCompletion done);
    // Jobs no thread began, back to the schedule (dropped once stopping).
    void Requeue(std::vector<WatchJob> jobs);
    // Whether the jobs not yet begun should come back: the style changes.
    bool TakeWithdrawWanted() { return std::exchange(withdrawWanted_, false); }
    // When TakeDue has something next; none while only events can bring work.
    std::optional<WatchClock::time_point> NextDue() const;
    // Drops the pictures waiting; those in flight are still collected.
    void Stop();
    bool Stopping() const { return stopping_; }
    bool Idle() const { return inFlight_.empty(); }
    // Redraws the status line when the counts changed.
    void UpdateReport() { report_.Update(Counts()); }
    // Says the failures still held, closes the report; the summary.
    HotFolderSummary Finish();
    HotFolderSummary Summary() const;

private:
    struct Folder {
        std::shared_ptr<const Descriptor> fd;
        int parent = -1;        // -1 for a folder given
        std::string name;       // in its parent
        std::filesystem::path shown;      // as messages show it
        std::filesystem::path subFolder;  // below its folder given
    };
    struct Top {
        std::filesystem::path path;
        int watch = -1;  // -1 while it is gone
    };
    struct Waiting {
        int watch = -1;
        std::string name;
        bool found = false;
        unsigned attempts = 0;
        std::string reason;  // why the last try failed
    };

    std::string WatchFolder(Descriptor fd, int parent, const std::string& name,
                            const std::filesystem::path& shown,
                            const std::filesystem::path& subFolder, bool found);
    void WatchBelow(int parent, const std::string& name, bool found);
    void ListFolder(int watch, bool found);
    void ForgetTree(int watch);
    void OnEvent(const FolderEvent& event);
    void Rescan();
    void LookAgain();
    void OutputGone();
    void TopGone(Top& top);
    bool IsOutputFolder(int fd) const;
    std::optional<WatchJob> Plan(const std::filesystem::path& key, Waiting waiting);
    void Record(const std::filesystem::path& key, PictureOutcome outcome, const FileStamp& stamp);
    void Fail(const std::filesystem::path& key, const std::string& reason);
    WatchCounts Counts() const;

    const HotFolderSettings& settings_;
    const HotFolderHooks& hooks_;
    EventSource& events_;
    const Clock clock_;
    std::map<int, Folder> folders_;  // by watch
    std::vector<Top> tops_;
    int outputWatch_ = -1;
    bool outputGone_ = false;
    std::string outputProblemSaid_;  // the last reason the output folder could not come back
    dev_t outputDevice_ = 0;
    ino_t outputInode_ = 0;
    std::optional<WatchClock::time_point> lookAgainAt_;
    DueByPath<Waiting> arrivals_;
    DueByPath<Waiting> heldForNow_;  // failed for a reason that can pass
    DueByPath<Waiting> unreadable_;  // said once not written again in time
    std::set<std::filesystem::path> inFlight_;
    std::map<std::filesystem::path, FileStamp> done_;  // as last framed, skipped or failed
    std::map<std::filesystem::path, PictureOutcome> outcomes_;  // each picture's last
    std::vector<FileStamp> styleStamps_;
    std::optional<WatchClock::time_point> styleSettled_;
    bool withdrawWanted_ = false;
    bool stopping_ = false;
    WatchReport report_;
};

// Watches until SIGINT or SIGTERM (which it takes over from the caller's
// thread and its threads); then pictures in flight are finished, those waiting
// dropped, and the summary comes back. A second signal stops at once (the
// temporary files of writes in progress removed). Throws std::system_error
// when the system gives no inotify instance, and std::runtime_error with
// the reason when a folder cannot be watched at the start.
HotFolderSummary WatchHotFolder(const HotFolderSettings& settings, const HotFolderHooks& hooks);

// Whether a file in a watched folder is taken for a picture by its name: a
// picture format's extension, and not a temporary file of another tool
// (hidden, "~" in front or behind, ".part"...).
bool IsWatchedPictureName(const std::string& name);

}  // namespace tovincli
