/*
 * Opens picture files for reading and follows a symbolic link only under an ownership rule.
 * OpenInput walks a path below a folder descriptor one level at a time through OpenLevel.
 * OpenInputAt then opens the last name without following a link. When that name is a link,
 * OpenThroughLink holds the link open, checks its owner and its folder's owner with MayFollowLink,
 * and opens its target. Each open ends in TakeRegularFile, which refuses anything but a regular
 * file and stores the descriptor with its fstat result in InputFile.
 */
#include "input_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "folder_access.h"

namespace tovincli {

namespace {

// O_NONBLOCK keeps the open of a named pipe from waiting for a writer; it is cleared once the file
// is known to be regular.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

const char* KindOfNonFile(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder (-r frames the pictures in it and below it)";
    if (S_ISFIFO(mode)) return "is a named pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

// The group or others write bit on the folder.
bool WritableByOthers(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The opened descriptor checked for a regular file and made blocking again.
bool TakeRegularFile(Descriptor opened, InputFile& input, std::string& reason) {
    struct stat info;
    if (!opened.valid() || fstat(opened.get(), &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = KindOfNonFile(info.st_mode);
        return false;
    }
    // Reads of a regular file should block as usual, so O_NONBLOCK is turned off again.
    const int flags = fcntl(opened.get(), F_GETFL);
    if (flags < 0 || fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    input.file = std::move(opened);
    input.info = info;
    return true;
}

// Follows the link name in folder when the rule allows, through the link
// itself held open: the owner checked is that of the link whose target is read.
bool OpenThroughLink(int folder, const std::string& name, LinkUse links, InputFile& input,
                     std::string& reason) {
    // O_PATH with O_NOFOLLOW opens the link itself, so the link checked below is the one whose
    // target is read.
    const Descriptor link(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat linkInfo, folderInfo;
    if (!link.valid() || fstat(link.get(), &linkInfo) != 0 || fstat(folder, &folderInfo) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISLNK(linkInfo.st_mode)) {
        // Replaced by something else since the first open: taken as it is now.
        reason = "changed while it was opened";
        return false;
    }
    // Only IfTrusted applies the ownership rule here.
    if (links == LinkUse::IfTrusted && !MayFollowLink(linkInfo, folderInfo, geteuid())) {
        reason = LinkRefusal(linkInfo, folderInfo);
        return false;
    }
    char target[PATH_MAX];
    // An empty path with the link's descriptor reads that link's own target.
    const ssize_t length = readlinkat(link.get(), "", target, sizeof target);
    // A length that fills the buffer may be cut short, so it is refused along with read errors.
    if (length < 0 || static_cast<size_t>(length) >= sizeof target) {
        reason = length < 0 ? std::strerror(errno) : "its link's target is too long";
        return false;
    }
    target[length] = '\0';
    // A relative target is taken from the folder the link lies in.
    return TakeRegularFile(Descriptor(openat(folder, target, kReadFlags)), input, reason);
}

}  // namespace

// A link is followed when the user owns it, or owns its folder and neither group nor others may
// write there.
bool MayFollowLink(const struct stat& link, const struct stat& folder, uid_t user) {
    if (link.st_uid == user) return true;
    return folder.st_uid == user && !WritableByOthers(folder);
}

std::string DescribeOwner(uid_t owner) {
    std::string text = "uid " + std::to_string(owner);
    // When the lookup fails or finds no account, only the uid is given.
    std::vector<char> buffer(16384);
    struct passwd account, *found = nullptr;
    if (getpwuid_r(owner, &account, buffer.data(), buffer.size(), &found) == 0 && found)
        text += std::string(" (") + found->pw_name + ")";
    return text;
}

std::string LinkRefusal(const struct stat& link, const struct stat& folder) {
    const std::string where = WritableByOthers(folder)
                                  ? "in a folder others can write to"
                                  : "in a folder of " + DescribeOwner(folder.st_uid);
    return "a symbolic link of " + DescribeOwner(link.st_uid) + " " + where + "; not followed";
}

bool OpenInputAt(int folder, const std::string& name, LinkUse links, InputFile& input,
                 std::string& reason) {
    Descriptor opened(openat(folder, name.c_str(), kReadFlags | O_NOFOLLOW));
    // O_NOFOLLOW fails with ELOOP when the last part is a symbolic link; only then is the link
    // examined.
    if (!opened.valid() && errno == ELOOP) return OpenThroughLink(folder, name, links, input, reason);
    return TakeRegularFile(std::move(opened), input, reason);
}

bool OpenInput(const InputLocation& location, InputFile& input, std::string& reason) {
    namespace fs = std::filesystem;
    // Without a folder the path is opened directly, any links in it followed.
    if (!location.folder)
        return TakeRegularFile(Descriptor(open(location.path.c_str(), kReadFlags)), input, reason);
    const fs::path below(location.path);
    // A duplicate, so that replacing at level by level never closes the caller's descriptor.
    Descriptor at(fcntl(location.folder->get(), F_DUPFD_CLOEXEC, 0));
    fs::path walked;
    for (const fs::path& part : below.parent_path()) {
        // Empty and "." parts add no level.
        if (part.empty() || part == ".") continue;
        walked /= part;
        Level level = OpenLevel(at.get(), part.string());
        if (level.problem == LevelProblem::Link) {
            struct stat linkInfo, folderInfo;
            // When both stats succeed, the message names the link's and the folder's owners as
            // LinkRefusal does; otherwise it falls back to the plain level text.
            reason = fstatat(at.get(), part.c_str(), &linkInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
                             fstat(at.get(), &folderInfo) == 0
                         ? "its folder " + walked.string() + " is " +
                               LinkRefusal(linkInfo, folderInfo)
                         : LevelProblemText(level, walked.string());
            return false;
        }
        if (level.problem != LevelProblem::None) {
            reason = LevelProblemText(level, walked.string());
            return false;
        }
        at = std::move(level.folder);
    }
    // The last part is a link only under the ownership rule, as for the folders above it.
    return OpenInputAt(at.get(), below.filename().string(), LinkUse::IfTrusted, input, reason);
}

std::string PathOfOpenFile(const InputFile& input) {
    // A path through /proc names this open file, for libraries that take only a path.
    return PathOfDescriptor(input.file.get());
}

}  // namespace tovincli
