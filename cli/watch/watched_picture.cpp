/*
 * Opens a picture by name relative to a folder descriptor. O_NOFOLLOW first refuses any symbolic
 * link. When that fails with ELOOP, the link is judged by LinkRefusal, and only then opened again
 * following it. The descriptor finally opened is checked with fstat, so the type judged is that of
 * what was actually opened.
 */
#include "watched_picture.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "trusted_folder.h"

namespace tovincli {

namespace {

// O_NONBLOCK stops the open of a named pipe from waiting for a writer; O_NOCTTY keeps a terminal
// device from becoming the controlling terminal.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string UserName(uid_t user) {
    std::vector<char> buffer(16384);
    struct passwd account, *found = nullptr;
    if (getpwuid_r(user, &account, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    // Also used when getpwuid_r fails or finds no account, e.g. "uid 1001".
    return "uid " + std::to_string(user);
}

// Read once: the group database does not change under a running watch.
gid_t OwnPrivateGroup() {
    static const gid_t group = PrivateGroupOf(geteuid());
    return group;
}

}  // namespace

std::string LinkRefusal(const struct stat& link, const struct stat& folder, uid_t user,
                        gid_t privateGroup) {
    if (link.st_uid == user) return {};
    // Group write access counts only when the folder's group is not the user's private group. For
    // example, mode 0775 with the user's private group is still the user's alone.
    const bool groupWrites =
        (folder.st_mode & S_IWGRP) && !(privateGroup != kNoPrivateGroup && folder.st_gid == privateGroup);
    // A world-writable folder such as /tmp, mode 1777 and owned by root, refuses every link the
    // user does not own.
    if (folder.st_uid == user && !groupWrites && !(folder.st_mode & S_IWOTH)) return {};
    return "a symbolic link of " + UserName(link.st_uid) +
           " in a folder others can write to; tovin follows such a link only when it is yours "
           "or the folder is yours alone";
}

Descriptor OpenPictureAt(int folder, const std::string& name, std::string& reason) {
    Descriptor file(openat(folder, name.c_str(), kReadFlags | O_NOFOLLOW));
    // With O_NOFOLLOW, ELOOP means the last part of the name is a symbolic link.
    if (!file.valid() && errno == ELOOP) {
        struct stat link, within;
        if (fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            fstat(folder, &within) != 0) {
            reason = std::strerror(errno);
            return {};
        }
        if (S_ISLNK(link.st_mode)) {
            reason = LinkRefusal(link, within, geteuid(), OwnPrivateGroup());
            if (!reason.empty()) return {};
            file = Descriptor(openat(folder, name.c_str(), kReadFlags));
        }
    }
    if (!file.valid()) {
        reason = std::strerror(errno);
        return {};
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        reason = std::strerror(errno);
        return {};
    }
    if (S_ISFIFO(info.st_mode)) reason = "is a named pipe, not a file";
    else if (S_ISDIR(info.st_mode)) reason = "is a folder";
    else if (!S_ISREG(info.st_mode)) reason = "is not a regular file";
    if (!reason.empty()) return {};
    return file;
}

}  // namespace tovincli
