/*
 * Keeps the output folder open as a descriptor and hands out descriptors of folders under it, so
 * writes land in the folder that was entered. MakeRoot creates the root, noting which folders
 * above it it had to make. EnterFolderOf walks from a copy of the root descriptor one name at a
 * time through OpenLevel, optionally making folders and recording those it made. Forget drops the
 * root, and Reopen takes it back once a folder of the user's own appears again under its name.
 * RemoveEmpty finally removes made folders that stayed empty, deepest first.
 */
#include "output_tree.h"

#include "folder_access.h"
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// Without a trailing separator, so that a path and the folders under it compare.
fs::path Normal(const fs::path& path) {
    // An empty path means ".", and "out/" becomes "out", while "/" stays as it is.
    fs::path normal = path.empty() ? fs::path(".") : path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

std::string OutputTree::MakeRoot(const fs::path& root) {
    std::lock_guard lock(mutex_);
    rootPath_ = Normal(root);
    std::vector<fs::path> missing;
    std::error_code error;
    // Collects each missing folder from the root upward: for "a/b/c" with only "a" present, that
    // is "a/b/c" then "a/b". The self-parent test stops at "/".
    for (fs::path at = root; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    fs::create_directories(root, error);
    if (error) return error.message();
    // These are noted only after creation succeeded, so RemoveEmpty never touches folders that
    // were already there.
    madeAbove_.insert(madeAbove_.end(), missing.begin(), missing.end());
    root_ = Descriptor(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_.valid()) return errno == ENOTDIR ? "it is not a folder" : std::strerror(errno);
    return {};
}

Descriptor OutputTree::EnterFolderOf(const fs::path& target, bool make, std::string& reason) {
    // A target directly in the root gives ".", which the loop skips; an empty result means the two
    // paths could not be related.
    const fs::path below = Normal(target.parent_path()).lexically_relative(rootPath_);
    if (below.empty() || *below.begin() == "..") {
        reason = target.parent_path().string() + " is not inside the output folder";
        return {};
    }
    // Root gives a duplicate, so replacing at along the walk never closes root_.
    Descriptor at = Root();
    if (!at.valid()) {
        reason = "the output folder " + rootPath_.string() + " is gone";
        return {};
    }
    fs::path walked;
    for (const fs::path& name : below) {
        if (name == "." || name.empty()) continue;
        walked /= name;
        Level next = OpenLevel(at.get(), name.string(), make);
        // The made folder is noted before the problem check, so one made on a walk that then fails
        // is still cleaned up.
        if (next.made) {
            std::lock_guard lock(mutex_);
            madeBelow_.push_back(walked);
        }
        if (next.problem != LevelProblem::None) {
            const fs::path shown = rootPath_ / walked;
            reason = next.problem == LevelProblem::Link
                         ? shown.string() +
                               " is a symbolic link; tovin follows no link inside the output folder"
                     : next.problem == LevelProblem::Missing
                         ? "cannot make " + shown.string() + ": " + std::strerror(next.error)
                         : LevelProblemText(next, shown.string());
            return {};
        }
        at = std::move(next.folder);
    }
    return at;
}

void OutputTree::Forget() {
    std::lock_guard lock(mutex_);
    root_.Reset();
}

std::string OutputTree::Reopen(bool& back) {
    back = false;
    const fs::path above = rootPath_.parent_path().empty() ? fs::path(".") : rootPath_.parent_path();
    const Descriptor parent(open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A missing parent is not an error: the empty reason with back false means the root is not
    // there yet.
    if (!parent.valid()) return errno == ENOENT ? std::string() : std::strerror(errno);
    Level level = OpenLevel(parent.get(), rootPath_.filename().string());
    if (level.problem == LevelProblem::Missing) return {};
    if (!level.folder.valid()) return LevelProblemText(level, "a folder of its name");
    // Made again by the user, not by another who may write beside it.
    struct stat info;
    if (fstat(level.folder.get(), &info) != 0) return std::strerror(errno);
    // A same-named folder owned by someone else is refused, and back stays false.
    if (info.st_uid != geteuid())
        return "a folder of its name was made by " + DescribeOwner(info.st_uid) +
               ", not by you; results wait for one of yours";
    Descriptor root = std::move(level.folder);
    std::lock_guard lock(mutex_);
    root_ = std::move(root);
    back = true;
    return {};
}

Descriptor OutputTree::Root() {
    std::lock_guard lock(mutex_);
    if (!root_.valid()) return {};
    // The caller owns the duplicate; root_ stays open for the other walks.
    return Descriptor(fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
}

bool OutputTree::Holds(const fs::path& target) {
    std::string reason;
    const Descriptor folder = EnterFolderOf(target, false, reason);
    struct stat info;
    // Nothing is made, and a symbolic link under the target's name counts as present.
    return folder.valid() &&
           fstatat(folder.get(), target.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void OutputTree::RemoveEmpty() {
    // Sorted paths put each folder before those inside it ("a" before "a/b"), so the reverse order
    // reaches children before parents.
    std::sort(madeBelow_.begin(), madeBelow_.end());
    for (auto it = madeBelow_.rbegin(); it != madeBelow_.rend(); ++it) {  // deepest first
        std::string reason;
        // Each parent is entered afresh from the root, with nothing made; a folder that can no
        // longer be reached is left.
        const Descriptor parent = EnterFolderOf(rootPath_ / *it, false, reason);
        // rmdir removes a folder only while it is empty
        if (parent.valid()) unlinkat(parent.get(), it->filename().c_str(), AT_REMOVEDIR);
    }
    // The root is released only after the walks below it, which need it, are done.
    root_.Reset();
    std::sort(madeAbove_.begin(), madeAbove_.end());
    // Only a folder that is still the user's own, not a link, and empty (rmdir).
    for (auto it = madeAbove_.rbegin(); it != madeAbove_.rend(); ++it) {
        struct stat info;
        if (lstat(it->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid())
            rmdir(it->c_str());
    }
}

}  // namespace tovincli
