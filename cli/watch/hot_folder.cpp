#include "hot_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "folder_access.h"
#include "input_file.h"
#include "input_files.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

FileStamp StampOf(const struct stat& info) {
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// The entry itself, a link not followed.
FileStamp StampAt(int folder, const std::string& name) {
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return StampOf(info);
}

std::vector<FileStamp> StampsOf(const std::vector<fs::path>& files) {
    std::vector<FileStamp> stamps;
    for (const fs::path& file : files) {
        struct stat info;
        stamps.push_back(stat(file.c_str(), &info) == 0 ? StampOf(info) : FileStamp{});
    }
    return stamps;
}

// Without a trailing separator, so that its name is its last part.
fs::path Normal(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// A folder of that name again, and a real one: the folder above is taken as
// the user named it, the last name is not followed if it is a link.
Descriptor OpenRealFolder(const fs::path& path) {
    const fs::path above = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const Descriptor parent(open(above.c_str(), kFolderFlags));
    if (!parent.valid()) return {};
    return std::move(OpenLevel(parent.get(), path.filename().string()).folder);
}

// The names in an open folder, files and folders apart, sorted; a link is
// never a folder here.
struct Listing {
    std::vector<std::string> files, folders;
};
Listing ListAt(int folder) {
    Listing listing;
    std::vector<std::string> names;
    std::string reason;
    if (!ListFolder(folder, names, reason)) return listing;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat info;
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        (S_ISDIR(info.st_mode) ? listing.folders : listing.files).push_back(name);
    }
    return listing;
}

bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::string WatchedNames(const std::vector<fs::path>& folders) {
    std::string names;
    for (const fs::path& folder : folders) names += (names.empty() ? "" : ", ") + folder.string();
    return names;
}

// The threads that frame: jobs in, completions out, each completion announced
// on an eventfd for the watching thread's poll.
class Framers {
public:
    Framers(unsigned count, const HotFolderHooks& hooks)
        : hooks_(hooks), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        for (unsigned i = 0; i < std::max(count, 1u); ++i) threads_.emplace_back([this] { Work(); });
    }
    ~Framers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        close(wake_);
    }

    int WakeDescriptor() const { return wake_; }

    void Add(WatchJob job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    // The jobs no thread has begun.
    std::vector<WatchJob> TakeUnstarted() {
        std::lock_guard lock(mutex_);
        std::vector<WatchJob> unstarted(std::make_move_iterator(queue_.begin()),
                                        std::make_move_iterator(queue_.end()));
        queue_.clear();
        return unstarted;
    }

    std::vector<WatchCompletion> TakeCompleted() {
        uint64_t count;
        while (read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mutex_);
        return std::exchange(completed_, {});
    }

private:
    void Work() {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            WatchJob job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            WatchCompletion done = FrameWatchJob(std::move(job), hooks_);
            lock.lock();
            completed_.push_back(std::move(done));
            lock.unlock();
            const uint64_t one = 1;
            while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }

    const HotFolderHooks& hooks_;
    const int wake_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<WatchJob> queue_;
    std::vector<WatchCompletion> completed_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// SIGINT and SIGTERM as readable events of a descriptor, for the threads made
// while it lives (they inherit the blocked mask).
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        fd_ = signalfd(-1, &signals_, SFD_NONBLOCK | SFD_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
            throw std::system_error(error, std::generic_category(), "signalfd");
        }
    }
    ~StopSignals() {
        close(fd_);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

    int Descriptor() const { return fd_; }

    bool Received() {
        signalfd_siginfo info;
        return read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    }

    // This thread takes the signals again as the process's handlers do: a
    // second one stops at once.
    void Release() { pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr); }

private:
    sigset_t signals_;
    sigset_t previous_;
    int fd_ = -1;
};

int PollTimeout(std::optional<WatchClock::time_point> next, WatchClock::time_point now) {
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
}

WatchCompletion FrameWatchJob(WatchJob job, const HotFolderHooks& hooks) {
    WatchCompletion done{std::move(job), {}, {}};
    const int folder = done.job.folder->get();
    done.stamp = StampAt(folder, done.job.name);
    if (!done.stamp.exists) {
        done.result = {PictureOutcome::Gone, {}};
        return done;
    }
    std::string reason;
    InputFile input;
    if (!OpenInputAt(folder, done.job.name, LinkUse::IfTrusted, input, reason)) {
        done.result = {PictureOutcome::Failed, reason};
        return done;
    }
    // Read by its name in the folder held, as it was just found to be (a
    // file swapped in since is refused the same way, by the same opening).
    done.job.task.source = InputLocation(done.job.folder, done.job.name);
    done.result = hooks.frame(done.job.task);
    return done;
}

HotFolder::HotFolder(const HotFolderSettings& settings, const HotFolderHooks& hooks,
                     EventSource& events, Clock clock)
    : settings_(settings),
      hooks_(hooks),
      events_(events),
      clock_(std::move(clock)),
      styleStamps_(StampsOf(settings.styleImages)),
      report_(WatchedNames(settings.folders), !settings.quiet && isatty(STDERR_FILENO),
              !settings.quiet && !isatty(STDERR_FILENO)) {}

void HotFolder::Start() {
    if (const Descriptor output = hooks_.outputFolder(); output.valid()) {
        struct stat info;
        if (fstat(output.get(), &info) == 0) {
            outputDevice_ = info.st_dev;
            outputInode_ = info.st_ino;
        }
        std::string why;
        outputWatch_ = events_.Watch(output.get(), true, why);
        if (outputWatch_ < 0)
            throw std::runtime_error("cannot watch " + settings_.naming.outputFolder.string() +
                                     ": " + why);
    }
    // Pictures already there wait the settle time too: one may still be
    // being written by a program that began before the watch.
    for (const fs::path& given : settings_.folders) {
        tops_.push_back({Normal(given), -1});
        // A folder named on the command line is taken as named, a link followed.
        Descriptor fd(open(given.c_str(), kFolderFlags));
        const std::string why = fd.valid()
                                    ? WatchFolder(std::move(fd), -1, {}, given, {}, true)
                                    : std::string(std::strerror(errno));
        if (!why.empty()) throw std::runtime_error("cannot watch " + given.string() + ": " + why);
    }
}

std::string HotFolder::WatchFolder(Descriptor fd, int parent, const std::string& name,
                                   const fs::path& shown, const fs::path& subFolder, bool found) {
    if (IsOutputFolder(fd.get())) return {};
    std::string why;
    int watch = events_.Watch(fd.get(), false, why);
    if (watch >= 0 && folders_.count(watch)) {
        // The folder was watched under another name (moved within the tree
        // while events were lost): taken afresh under this one.
        ForgetTree(watch);
        watch = events_.Watch(fd.get(), false, why);
    }
    if (watch < 0) return why;
    if (parent < 0)
        for (Top& top : tops_)
            if (top.path == Normal(shown)) top.watch = watch;
    folders_[watch] = {std::make_shared<const Descriptor>(std::move(fd)), parent, name, shown,
                       subFolder};
    ListFolder(watch, found);
    return {};
}

void HotFolder::WatchBelow(int parent, const std::string& name, bool found) {
    const auto above = folders_.find(parent);
    if (above == folders_.end()) return;
    const fs::path shown = above->second.shown / name;
    // Entered without following a link: a link to a folder is not a folder below.
    Descriptor fd = std::move(OpenLevel(above->second.fd->get(), name).folder);
    if (!fd.valid()) return;
    if (const std::string why = WatchFolder(std::move(fd), parent, name, shown,
                                            above->second.subFolder / name, found);
        !why.empty())
        Fail(shown, "cannot watch it: " + why);
}

// Puts the folder's pictures in the schedule (Plan leaves out those framed,
// skipped or failed as they are now) and watches the folders below it not yet
// watched.
void HotFolder::ListFolder(int watch, bool found) {
    const Folder& folder = folders_.at(watch);
    const Listing listing = ListAt(folder.fd->get());
    const auto due = clock_() + settings_.settle;
    for (const std::string& name : listing.files) {
        if (!IsWatchedPictureName(name)) continue;
        const fs::path key = folder.shown / name;
        if (inFlight_.count(key) || unreadable_.Has(key) || heldForNow_.Has(key)) continue;
        arrivals_.Put(key, {watch, name, found, 0, {}}, due);
    }
    if (!settings_.recursive) return;
    std::set<std::string> watched;
    for (const auto& [id, below] : folders_)
        if (below.parent == watch) watched.insert(below.name);
    for (const std::string& name : listing.folders)
        if (!IsHidden(name) && !watched.count(name)) WatchBelow(watch, name, found);
}

void HotFolder::ForgetTree(int watch) {
    std::vector<int> gone{watch};
    for (size_t at = 0; at < gone.size(); ++at)
        for (const auto& [id, folder] : folders_)
            if (folder.parent == gone[at]) gone.push_back(id);
    for (int id : gone) {
        const auto folder = folders_.find(id);
        if (folder == folders_.end()) continue;
        events_.Forget(id);
        arrivals_.DropBelow(folder->second.shown);
        heldForNow_.DropBelow(folder->second.shown);
        unreadable_.DropBelow(folder->second.shown);
        folders_.erase(folder);
    }
}

bool HotFolder::IsOutputFolder(int fd) const {
    struct stat info;
    return outputInode_ != 0 && fstat(fd, &info) == 0 && info.st_dev == outputDevice_ &&
           info.st_ino == outputInode_;
}

void HotFolder::ReadEvents() {
    bool lost = false;
    for (const FolderEvent& event : events_.Read()) {
        if (event.change == FolderChange::Overflow) lost = true;
        else OnEvent(event);
    }
    if (lost) Rescan();
}

void HotFolder::OutputGone() {
    events_.Forget(outputWatch_);
    outputWatch_ = -1;
    outputGone_ = true;
    hooks_.outputGone();
    report_.Failure(settings_.naming.outputFolder.string(),
                    "moved or deleted; results wait until a folder of its name is made again");
}

void HotFolder::TopGone(Top& top) {
    ForgetTree(top.watch);
    top.watch = -1;
    report_.Failure(top.path.string(),
                    "moved or deleted; pictures are taken again once a folder of its name is "
                    "made again");
}

void HotFolder::OnEvent(const FolderEvent& event) {
    if (event.change == FolderChange::SelfGone) {
        if (event.watch == outputWatch_) return OutputGone();
        for (Top& top : tops_)
            if (top.watch == event.watch) return TopGone(top);
        ForgetTree(event.watch);  // a folder below: its parent says where it went
        return;
    }
    const auto folder = folders_.find(event.watch);
    if (folder == folders_.end()) return;  // forgotten meanwhile
    const fs::path key = folder->second.shown / event.name;
    const auto now = clock_();
    switch (event.change) {
        case FolderChange::FileComplete:
        case FolderChange::FileChanging:
            if (!IsWatchedPictureName(event.name)) return;
            // Written again: it has its chances once more.
            unreadable_.Drop(key);
            heldForNow_.Drop(key);
            arrivals_.Put(key, {event.watch, event.name, false, 0, {}},
                          event.change == FolderChange::FileComplete
                              ? std::optional(now + settings_.settle)
                              : std::nullopt);
            return;
        case FolderChange::FileGone:
            arrivals_.Drop(key);
            unreadable_.Drop(key);
            heldForNow_.Drop(key);
            return;
        case FolderChange::FolderAdded:
            if (settings_.recursive && !IsHidden(event.name)) WatchBelow(event.watch, event.name, false);
            return;
        case FolderChange::FolderGone:
            for (const auto& [id, below] : folders_)
                if (below.parent == event.watch && below.name == event.name) {
                    ForgetTree(id);
                    return;
                }
            return;
        case FolderChange::SelfGone:
        case FolderChange::Overflow:
            return;
    }
}

// Events were lost: every folder watched is looked through again, for folders
// made and pictures not yet taken as they are now.
void HotFolder::Rescan() {
    std::vector<int> watches;
    for (const auto& [watch, folder] : folders_) watches.push_back(watch);
    for (int watch : watches)
        if (folders_.count(watch)) ListFolder(watch, true);
}

// A folder deleted while the watch holds it open is said to be gone by
// inotify only once it is let go; the count of its names says so at once.
static bool IsDeleted(int folder) {
    struct stat info;
    return fstat(folder, &info) == 0 && info.st_nlink == 0;
}

// Whether a folder given or the output folder was deleted, and whether one
// that is gone has a real folder of its name again.
void HotFolder::LookAgain() {
    lookAgainAt_ = clock_() + settings_.lookAgain;
    if (!outputGone_) {
        const Descriptor output = hooks_.outputFolder();
        if (output.valid() && IsDeleted(output.get())) OutputGone();
    }
    for (Top& top : tops_) {
        const auto held = folders_.find(top.watch);
        if (held != folders_.end() && IsDeleted(held->second.fd->get())) TopGone(top);
    }

    bool outputBack = false;
    if (outputGone_) {
        // Why a folder of its name cannot take results, said once for each
        // new reason rather than on every look.
        const std::string problem = hooks_.outputBack(outputBack);
        if (!problem.empty() && problem != outputProblemSaid_)
            report_.Failure(settings_.naming.outputFolder.string(), problem);
        outputProblemSaid_ = problem;
    }
    if (outputBack) {
        const Descriptor output = hooks_.outputFolder();
        struct stat info;
        std::string why;
        if (output.valid() && fstat(output.get(), &info) == 0) {
            outputDevice_ = info.st_dev;
            outputInode_ = info.st_ino;
            outputWatch_ = events_.Watch(output.get(), true, why);
        }
        outputGone_ = false;
        report_.Failure(settings_.naming.outputFolder.string(), "made again; results go into it");
        heldForNow_.BringForward(clock_());  // its cause may have passed
    }
    for (Top& top : tops_) {
        if (top.watch >= 0) continue;
        Descriptor fd = OpenRealFolder(top.path);
        if (!fd.valid()) continue;
        // Catching up on what it holds, as on what a folder held at the start.
        if (const std::string why = WatchFolder(std::move(fd), -1, {}, top.path, {}, true);
            why.empty())
            report_.Failure(top.path.string(), "made again; watched again");
    }
}

std::vector<WatchJob> HotFolder::TakeDue() {
    std::vector<WatchJob> jobs;
    const auto now = clock_();
    for (Waiting& failure : unreadable_.TakeDue(now)) {
        const auto folder = folders_.find(failure.watch);
        if (folder != folders_.end()) Fail(folder->second.shown / failure.name, failure.reason);
    }
    if (stopping_) return jobs;
    if (!lookAgainAt_ || *lookAgainAt_ <= now) LookAgain();
    // A style image being copied changes for a while: it is taken once it
    // has been left alone for the settle time.
    if (std::vector<FileStamp> stamps = StampsOf(settings_.styleImages); stamps != styleStamps_) {
        if (!styleSettled_) withdrawWanted_ = true;  // framed with the new images, as pictures to come
        styleStamps_ = std::move(stamps);
        styleSettled_ = now + settings_.settle;
    }
    if (styleSettled_) {
        // Once the images are left alone and the pictures begun are done.
        if (now < *styleSettled_ || !inFlight_.empty()) return jobs;
        styleSettled_.reset();
        if (const std::string problem = hooks_.styleChanged(); !problem.empty())
            report_.Failure("style " + settings_.naming.style, problem);
    }
    if (outputGone_) return jobs;  // they wait for it
    for (DueByPath<Waiting>* schedule : {&arrivals_, &heldForNow_}) {
        std::vector<std::pair<fs::path, Waiting>> due;
        for (Waiting& waiting : schedule->TakeDue(now)) {
            const auto folder = folders_.find(waiting.watch);
            if (folder == folders_.end()) continue;
            due.emplace_back(folder->second.shown / waiting.name, std::move(waiting));
        }
        for (auto& [key, waiting] : due) {
            if (inFlight_.count(key)) {  // again once the read under way is done
                arrivals_.Put(key, waiting, now + settings_.settle);
                continue;
            }
            if (std::optional<WatchJob> job = Plan(key, std::move(waiting))) jobs.push_back(std::move(*job));
        }
    }
    return jobs;
}

std::optional<WatchJob> HotFolder::Plan(const fs::path& key, Waiting waiting) {
    const Folder& folder = folders_.at(waiting.watch);
    const FileStamp stamp = StampAt(folder.fd->get(), waiting.name);
    if (!stamp.exists) return std::nullopt;  // gone again: nothing to say
    // Unchanged since this watch took it: an event that says nothing new
    // (or a look after lost events) takes it no second time.
    const auto done = done_.find(key);
    if (done != done_.end() && done->second == stamp) return std::nullopt;
    // {dir}: its folder below the hot folder; {srcext}: its own extension.
    const std::string extension = fs::path(waiting.name).extension().string();
    const InputPicture picture{key.string(),
                               key.string(),
                               fs::path(waiting.name).stem().string(),
                               folder.subFolder,
                               stamp.device,
                               stamp.inode,
                               folder.subFolder.string(),
                               extension.empty() ? "" : extension.substr(1)};
    BatchPlan plan = PlanBatch({picture}, settings_.naming);
    for (const Refusal& refusal : plan.refused) Fail(key, refusal.reason);
    for (const PictureTask& task : plan.skipped) {
        Record(key, PictureOutcome::Skipped, stamp);
        if (!waiting.found) report_.Skipped(task.input, task.output);
    }
    for (auto& group : plan.work) {
        inFlight_.insert(key);
        return WatchJob{key,  waiting.watch,     folder.fd,          waiting.name,
                        waiting.found, waiting.attempts, std::move(group.front())};
    }
    return std::nullopt;
}

void HotFolder::Requeue(std::vector<WatchJob> jobs) {
    for (WatchJob& job : jobs) {
        inFlight_.erase(job.key);
        if (!stopping_)
            arrivals_.Put(job.key, {job.watch, job.name, job.found, job.attempts, {}}, clock_());
    }
}

void HotFolder::Collect(WatchCompletion done) {
    const WatchJob& job = done.job;
    inFlight_.erase(job.key);
    const auto now = clock_();
    switch (done.result.outcome) {
        case PictureOutcome::Written:
            Record(job.key, PictureOutcome::Written, done.stamp);
            report_.Framed(job.task.input, job.task.output);
            // Room was made, or the folder is back: those that failed for
            // that reason may go through now.
            heldForNow_.BringForward(now);
            return;
        case PictureOutcome::Skipped:
            Record(job.key, PictureOutcome::Skipped, done.stamp);
            if (!job.found) report_.Skipped(job.task.input, job.task.output);
            return;
        case PictureOutcome::Failed:
            done_[job.key] = done.stamp;
            Fail(job.key, done.result.reason);
            return;
        case PictureOutcome::FailedForNow: {
            const unsigned attempts = job.attempts + 1;
            if (attempts >= kAttemptsForNow || stopping_) {
                done_[job.key] = done.stamp;
                Fail(job.key, done.result.reason);
                return;
            }
            if (arrivals_.Has(job.key)) return;  // written again meanwhile
            heldForNow_.Put(job.key, {job.watch, job.name, job.found, attempts, done.result.reason},
                            now + settings_.retry * (1 << (attempts - 1)));
            return;
        }
        case PictureOutcome::Unreadable:
            if (arrivals_.Has(job.key)) return;  // written again meanwhile: read again
            done_[job.key] = done.stamp;
            unreadable_.Put(job.key, {job.watch, job.name, job.found, 0, done.result.reason},
                            stopping_ ? now : now + settings_.retry);
            return;
        case PictureOutcome::Gone:
            return;
    }
}

void HotFolder::Record(const fs::path& key, PictureOutcome outcome, const FileStamp& stamp) {
    done_[key] = stamp;
    outcomes_[key] = outcome;
}

void HotFolder::Fail(const fs::path& key, const std::string& reason) {
    outcomes_[key] = PictureOutcome::Failed;
    report_.Failure(key.string(), reason);
}

std::optional<WatchClock::time_point> HotFolder::NextDue() const {
    std::optional<WatchClock::time_point> next = unreadable_.NextDue();
    const auto earlier = [&next](std::optional<WatchClock::time_point> time) {
        if (time && (!next || *time < *next)) next = time;
    };
    if (stopping_) return next;
    earlier(lookAgainAt_);
    // While the style changes, pictures wait for it to settle and for the
    // pictures in flight, whose completions wake the watch.
    if (styleSettled_) {
        if (inFlight_.empty()) earlier(styleSettled_);
        return next;
    }
    if (outputGone_) return next;
    earlier(arrivals_.NextDue());
    earlier(heldForNow_.NextDue());
    return next;
}

void HotFolder::Stop() {
    stopping_ = true;
    arrivals_ = {};
}

HotFolderSummary HotFolder::Finish() {
    // Failures held for a try that will not come now.
    for (DueByPath<Waiting>* held : {&unreadable_, &heldForNow_})
        for (Waiting& failure : held->TakeDue(WatchClock::time_point::max())) {
            const auto folder = folders_.find(failure.watch);
            if (folder != folders_.end()) Fail(folder->second.shown / failure.name, failure.reason);
        }
    report_.Update(Counts());
    report_.Close();
    return Summary();
}

HotFolderSummary HotFolder::Summary() const {
    HotFolderSummary summary;
    for (const auto& [key, outcome] : outcomes_) {
        if (outcome == PictureOutcome::Written) ++summary.framed;
        if (outcome == PictureOutcome::Skipped) ++summary.skipped;
        if (outcome == PictureOutcome::Failed) ++summary.failed;
    }
    return summary;
}

WatchCounts HotFolder::Counts() const {
    const HotFolderSummary summary = Summary();
    return {summary.framed, summary.failed, summary.skipped,
            arrivals_.Size() + inFlight_.size() + heldForNow_.Size()};
}

bool IsWatchedPictureName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.front() == '~' || name.back() == '~')
        return false;
    return IsPictureFileName(name);
}

HotFolderSummary WatchHotFolder(const HotFolderSettings& settings, const HotFolderHooks& hooks) {
    InotifyEvents events;
    HotFolder watch(settings, hooks, events, [] { return WatchClock::now(); });
    watch.Start();

    StopSignals stop;
    Framers framers(settings.threads, hooks);
    pollfd watched[] = {{stop.Descriptor(), POLLIN, 0},
                        {events.Descriptor(), POLLIN, 0},
                        {framers.WakeDescriptor(), POLLIN, 0}};
    for (;;) {
        for (WatchJob& job : watch.TakeDue()) framers.Add(std::move(job));
        if (watch.TakeWithdrawWanted()) watch.Requeue(framers.TakeUnstarted());
        watch.UpdateReport();
        if (watch.Stopping() && watch.Idle()) break;

        if (poll(watched, std::size(watched), PollTimeout(watch.NextDue(), WatchClock::now())) < 0 &&
            errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if ((watched[0].revents & POLLIN) && stop.Received() && !watch.Stopping()) {
            watch.Stop();
            watch.Requeue(framers.TakeUnstarted());
            stop.Release();
            watched[1].fd = -1;  // events are no longer read: poll leaves it out
        }
        if (watched[2].revents & POLLIN)
            for (WatchCompletion& done : framers.TakeCompleted()) watch.Collect(std::move(done));
        if ((watched[1].revents & POLLIN) && !watch.Stopping()) watch.ReadEvents();
    }
    return watch.Finish();
}

}  // namespace tovincli
