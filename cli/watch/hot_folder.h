// A hot folder: the pictures in the watched folders are framed, then each one
// that arrives, as soon as it is complete, until SIGINT or SIGTERM.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch_plan.h"

namespace tovincli {

enum class PictureOutcome {
    Written,
    Skipped,     // its result exists (and --overwrite is not given)
    Failed,      // said at once
    Unreadable,  // the picture could not be read: perhaps not yet whole, so said only
                 // when the file is not written again for a while
};

struct FramedPicture {
    PictureOutcome outcome = PictureOutcome::Failed;
    std::string reason;
};

struct HotFolderHooks {
    // Reads, frames and writes one picture; called on several threads at once.
    std::function<FramedPicture(const PictureTask&)> frame;
    // The style's images changed on disk; called with no picture in flight, so
    // that what the module keeps of them can be loaded again. Empty, or why
    // the style cannot be used now (each picture then fails with that reason,
    // until the images change again).
    std::function<std::string()> styleChanged;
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
    // failure said for the piece read.
    std::chrono::milliseconds retry{2000};
};

struct HotFolderSummary {
    size_t framed = 0;
    size_t failed = 0;
    size_t skipped = 0;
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
