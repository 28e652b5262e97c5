#include "hot_folder.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "due_by_path.h"
#include "folder_events.h"
#include "input_files.h"
#include "watch_report.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// File times are kept by the kernel's coarse clock: after a lost queue, files
// changed a little before the last complete read are looked at too.
constexpr auto kRescanMargin = std::chrono::seconds(2);

// A file as stat sees it: any change to the file, or another file under its
// name, gives another stamp.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    bool operator==(const FileStamp& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileStamp StampOf(const fs::path& file) {
    struct stat info;
    if (stat(file.c_str(), &info) != 0) return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

std::vector<FileStamp> StampsOf(const std::vector<fs::path>& files) {
    std::vector<FileStamp> stamps;
    for (const fs::path& file : files) stamps.push_back(StampOf(file));
    return stamps;
}

struct Arrival {
    fs::path file;
    fs::path subFolder;  // below its top watched folder
    bool found = false;  // there at the start (or found by a rescan), rather than seen arriving
};

struct Job {
    Arrival arrival;
    PictureTask task;
};

struct Completion {
    Job job;
    FramedPicture result;
};

struct HeldFailure {
    std::string input;
    std::string reason;
};

// The threads that frame: jobs in, completions out, each completion announced
// on an eventfd for the watching thread's poll.
class Framers {
public:
    Framers(unsigned count, const std::function<FramedPicture(const PictureTask&)>& frame)
        : frame_(frame), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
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

    void Add(Job job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    // The jobs no thread has begun.
    std::vector<Job> TakeUnstarted() {
        std::lock_guard lock(mutex_);
        std::vector<Job> unstarted(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
        queue_.clear();
        return unstarted;
    }

    std::vector<Completion> TakeCompleted() {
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
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            FramedPicture result = frame_(job.task);
            lock.lock();
            completed_.push_back({std::move(job), std::move(result)});
            lock.unlock();
            const uint64_t one = 1;
            while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }

    const std::function<FramedPicture(const PictureTask&)>& frame_;
    const int wake_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> queue_;
    std::vector<Completion> completed_;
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

std::string WatchedNames(const std::vector<fs::path>& folders) {
    std::string names;
    for (const fs::path& folder : folders) names += (names.empty() ? "" : ", ") + folder.string();
    return names;
}

bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

class HotFolder {
public:
    HotFolder(const HotFolderSettings& settings, const HotFolderHooks& hooks)
        : settings_(settings),
          hooks_(hooks),
          styleStamps_(StampsOf(settings.styleImages)),
          report_(WatchedNames(settings.folders), !settings.quiet && isatty(STDERR_FILENO),
                  !settings.quiet && !isatty(STDERR_FILENO)) {
        std::error_code error;
        outputFolder_ = fs::weakly_canonical(settings.naming.outputFolder, error);
    }

    HotFolderSummary Run() {
        // Pictures already there wait the settle time too: one may still be
        // being written by a program that began before the watch.
        const auto now = WatchClock::now();
        for (const fs::path& folder : settings_.folders)
            if (const std::string why = WatchTree(folder, {}, now + settings_.settle, true, std::nullopt);
                !why.empty())
                throw std::runtime_error("cannot watch " + folder.string() + ": " + why);
        lastCaughtUp_ = std::chrono::system_clock::now();

        StopSignals stop;
        Framers framers(settings_.threads, hooks_.frame);
        pollfd watched[] = {{stop.Descriptor(), POLLIN, 0},
                            {events_.Descriptor(), POLLIN, 0},
                            {framers.WakeDescriptor(), POLLIN, 0}};
        for (;;) {
            const auto at = WatchClock::now();
            if (!stopping_) Dispatch(framers, at);
            for (HeldFailure& failure : failures_.TakeDue(at)) Fail(failure.input, failure.reason);
            report_.Update(Counts());
            if (stopping_ && inFlight_.empty()) break;

            if (poll(watched, std::size(watched), PollTimeout(at)) < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "poll");
            if ((watched[0].revents & POLLIN) && stop.Received() && !stopping_) {
                stopping_ = true;
                Withdraw(framers);
                arrivals_ = {};
                stop.Release();
                watched[1].fd = -1;  // events are no longer read: poll leaves it out
            }
            if (watched[2].revents & POLLIN)
                for (Completion& completion : framers.TakeCompleted())
                    Collect(completion, WatchClock::now());
            if ((watched[1].revents & POLLIN) && !stopping_) ReadEvents();
        }
        // Failures held for a retry that will not come now.
        for (HeldFailure& failure : failures_.TakeDue(WatchClock::time_point::max()))
            Fail(failure.input, failure.reason);
        report_.Close();
        return summary_;
    }

private:
    // Watches the folder (and with recursive, those below it) and puts its
    // pictures in the schedule. changedSince: only those changed since then
    // (a rescan). Empty, or why the folder cannot be watched.
    std::string WatchTree(const fs::path& folder, const fs::path& subFolder,
                          WatchClock::time_point due, bool found,
                          std::optional<std::chrono::system_clock::time_point> changedSince) {
        if (IsOutputFolder(folder)) return {};
        // Watched before it is read, so that a file made meanwhile is seen either way.
        if (std::string why = events_.Watch(folder, subFolder); !why.empty()) return why;
        std::error_code error;
        std::vector<fs::path> folders;
        for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            std::error_code kindError;
            // As a batch takes a folder: linked folders are not followed, linked files are read.
            if (it->is_directory(kindError)) {
                if (settings_.recursive && !IsHidden(name) && !it->is_symlink(kindError))
                    folders.push_back(it->path());
            } else if (IsWatchedPictureName(name) &&
                       (!changedSince || ChangedSince(it->path(), *changedSince))) {
                arrivals_.Put(it->path(), {it->path(), subFolder, found}, due);
            }
        }
        for (const fs::path& below : folders)
            if (std::string why = WatchTree(below, subFolder / below.filename(), due, found,
                                            changedSince);
                !why.empty())
                Fail(below.string(), "cannot watch it: " + why);
        return {};
    }

    static bool ChangedSince(const fs::path& file, std::chrono::system_clock::time_point since) {
        struct stat info;
        if (stat(file.c_str(), &info) != 0) return false;
        const auto changed = std::chrono::system_clock::from_time_t(info.st_ctim.tv_sec);
        return changed + std::chrono::seconds(1) >= since;
    }

    bool IsOutputFolder(const fs::path& folder) const {
        std::error_code error;
        return fs::weakly_canonical(folder, error) == outputFolder_;
    }

    void ReadEvents() {
        const auto readAt = std::chrono::system_clock::now();
        bool lost = false;
        for (const FolderEvent& event : events_.Read()) {
            if (event.change == FolderChange::Overflow) lost = true;
            else OnEvent(event, WatchClock::now());
        }
        if (lost) Rescan();
        else lastCaughtUp_ = readAt;
    }

    void OnEvent(const FolderEvent& event, WatchClock::time_point now) {
        const fs::path path = event.folder / event.name;
        switch (event.change) {
            case FolderChange::FileComplete:
            case FolderChange::FileChanging:
                if (!IsWatchedPictureName(event.name)) return;
                failures_.Drop(path);  // written again: it has its chance once more
                arrivals_.Put(path, {path, event.subFolder, false},
                              event.change == FolderChange::FileComplete
                                  ? std::optional(now + settings_.settle)
                                  : std::nullopt);
                return;
            case FolderChange::FileGone:
                arrivals_.Drop(path);
                failures_.Drop(path);
                return;
            case FolderChange::FolderAdded:
                if (!settings_.recursive || IsHidden(event.name)) return;
                if (std::string why = WatchTree(path, event.subFolder / event.name,
                                                now + settings_.settle, false, std::nullopt);
                    !why.empty())
                    Fail(path.string(), "cannot watch it: " + why);
                return;
            case FolderChange::FolderGone:
                events_.Forget(path);
                arrivals_.DropBelow(path);
                failures_.DropBelow(path);
                return;
            case FolderChange::Overflow:
                return;
        }
    }

    // Events were lost: every folder is looked at again, for folders made and
    // files changed since the last complete read.
    void Rescan() {
        const auto since = lastCaughtUp_ - kRescanMargin;
        lastCaughtUp_ = std::chrono::system_clock::now();
        const auto now = WatchClock::now();
        for (const fs::path& folder : settings_.folders)
            if (std::string why = WatchTree(folder, {}, now + settings_.settle, true, since);
                !why.empty())
                Fail(folder.string(), "cannot watch it: " + why);
    }

    // Hands the pictures that are due to the framers, after the style's images
    // were taken again if they changed. A style image being copied changes
    // for a while: it is taken once it has been left alone for the settle time.
    void Dispatch(Framers& framers, WatchClock::time_point now) {
        if (std::vector<FileStamp> stamps = StampsOf(settings_.styleImages);
            stamps != styleStamps_) {
            if (!styleSettled_) Withdraw(framers);  // framed with the new images, as pictures to come
            styleStamps_ = std::move(stamps);
            styleSettled_ = now + settings_.settle;
        }
        if (styleSettled_) {
            // Once the images are left alone and the pictures begun are done.
            if (now < *styleSettled_ || !inFlight_.empty()) return;
            styleSettled_.reset();
            if (const std::string problem = hooks_.styleChanged(); !problem.empty())
                report_.Failure("style " + settings_.naming.style, problem);
        }
        for (Arrival& arrival : arrivals_.TakeDue(now)) {
            if (inFlight_.count(arrival.file)) {  // again once the read under way is done
                arrivals_.Put(arrival.file, arrival, now + settings_.settle);
                continue;
            }
            Plan(framers, std::move(arrival));
        }
    }

    void Plan(Framers& framers, Arrival arrival) {
        const std::string label = arrival.file.string();
        if (std::string why = UnreadableInputReason(label); !why.empty()) {
            std::error_code error;
            if (fs::exists(fs::symlink_status(arrival.file, error))) Fail(label, why);
            return;  // gone again: nothing to say
        }
        struct stat info;
        if (stat(arrival.file.c_str(), &info) != 0) return;
        // {dir}: its folder below the hot folder; {srcext}: its own extension.
        const std::string extension = arrival.file.extension().string();
        const InputPicture picture{label, label, arrival.file.stem().string(), arrival.subFolder,
                                   info.st_dev, info.st_ino, arrival.subFolder.string(),
                                   extension.empty() ? "" : extension.substr(1)};
        BatchPlan plan = PlanBatch({picture}, settings_.naming);
        for (const Refusal& refusal : plan.refused) Fail(refusal.input, refusal.reason);
        for (const PictureTask& task : plan.skipped) {
            ++summary_.skipped;
            if (!arrival.found) report_.Skipped(task.input, task.output);
        }
        for (auto& group : plan.work) {
            inFlight_.insert(arrival.file);
            framers.Add({arrival, std::move(group.front())});
        }
    }

    // The jobs not yet begun go back to the schedule, due at once.
    void Withdraw(Framers& framers) {
        for (Job& job : framers.TakeUnstarted()) {
            inFlight_.erase(job.arrival.file);
            if (!stopping_) arrivals_.Put(job.arrival.file, job.arrival, WatchClock::now());
        }
    }

    void Collect(Completion& done, WatchClock::time_point now) {
        const Arrival& arrival = done.job.arrival;
        inFlight_.erase(arrival.file);
        switch (done.result.outcome) {
            case PictureOutcome::Written:
                ++summary_.framed;
                report_.Framed(done.job.task.input, done.job.task.output);
                return;
            case PictureOutcome::Skipped:
                ++summary_.skipped;
                if (!arrival.found) report_.Skipped(done.job.task.input, done.job.task.output);
                return;
            case PictureOutcome::Failed:
                Fail(done.job.task.input, done.result.reason);
                return;
            case PictureOutcome::Unreadable:
                if (arrivals_.Has(arrival.file)) return;  // written again meanwhile: read again
                failures_.Put(arrival.file, {done.job.task.input, done.result.reason},
                              stopping_ ? now : now + settings_.retry);
                return;
        }
    }

    void Fail(const std::string& input, const std::string& reason) {
        ++summary_.failed;
        report_.Failure(input, reason);
    }

    int PollTimeout(WatchClock::time_point now) const {
        std::optional<WatchClock::time_point> next = failures_.NextDue();
        // While the style changes, pictures wait for it to settle and for the
        // pictures in flight, whose completions wake the watch.
        std::optional<WatchClock::time_point> dispatch = arrivals_.NextDue();
        if (styleSettled_) dispatch = inFlight_.empty() ? styleSettled_ : std::nullopt;
        if (stopping_) dispatch.reset();
        if (dispatch && (!next || *dispatch < *next)) next = dispatch;
        if (!next) return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
    }

    WatchCounts Counts() const {
        return {summary_.framed, summary_.failed, summary_.skipped,
                arrivals_.Size() + inFlight_.size()};
    }

    const HotFolderSettings& settings_;
    const HotFolderHooks& hooks_;
    FolderEvents events_;
    DueByPath<Arrival> arrivals_;
    DueByPath<HeldFailure> failures_;
    std::set<fs::path> inFlight_;  // handed to the framers, not yet back
    std::vector<FileStamp> styleStamps_;
    // While the style's images change: when they will have settled.
    std::optional<WatchClock::time_point> styleSettled_;
    bool stopping_ = false;
    fs::path outputFolder_;
    std::chrono::system_clock::time_point lastCaughtUp_;
    WatchReport report_;
    HotFolderSummary summary_;
};

}  // namespace

bool IsWatchedPictureName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.front() == '~' || name.back() == '~')
        return false;
    return IsPictureFileName(name);
}

HotFolderSummary WatchHotFolder(const HotFolderSettings& settings, const HotFolderHooks& hooks) {
    return HotFolder(settings, hooks).Run();
}

}  // namespace tovincli
