#include "trusted_folder.h"

#include "folder_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace tovincli {

namespace fs = std::filesystem;

namespace {

bool WritableByOthers(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Writable by the group alone, and that group is the owner's private group.
bool WritableOnlyByOwnersPrivateGroup(const struct stat& info, uid_t user, gid_t privateGroup) {
    return privateGroup != kNoPrivateGroup && info.st_uid == user && info.st_gid == privateGroup &&
           (info.st_mode & S_IWOTH) == 0;
}

std::string WritableReason(const struct stat& info) {
    return (info.st_mode & S_IWOTH) ? "is writable by others" : "is writable by its group";
}

// Removed trees are tovin's own and two levels deep; the bound only keeps a
// tree that is not what it should be from exhausting the stack.
constexpr int kDeepestRemoval = 16;

bool RemoveOwnTreeAt(int folder, const std::string& name, int depth) {
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (info.st_uid != geteuid()) return false;
    if (!S_ISDIR(info.st_mode)) return unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    if (depth >= kDeepestRemoval) return false;

    const Level inside = OpenLevel(folder, name);
    std::vector<std::string> names;
    std::string reason;
    if (!inside.folder.valid() || !ListFolder(inside.folder.get(), names, reason)) return false;
    bool all = true;
    for (const std::string& entry : names) all = RemoveOwnTreeAt(inside.folder.get(), entry, depth + 1) && all;
    return all && (unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// The next level down from at, made with mode 0700 when it is missing.
Descriptor OpenOrMakeLevel(int at, const fs::path& name, const fs::path& shown) {
    Level level = OpenLevel(at, name.string(), true, 0700);
    if (level.problem != LevelProblem::None)
        throw UntrustedFolder(LevelProblemText(level, shown.string()));
    return std::move(level.folder);
}

}  // namespace

gid_t PrivateGroupOf(uid_t user) {
    std::vector<char> buffer(16384);
    struct passwd account, *found = nullptr;
    if (getpwuid_r(user, &account, buffer.data(), buffer.size(), &found) != 0 || !found)
        return kNoPrivateGroup;
    const gid_t group = account.pw_gid;
    const std::string name = account.pw_name;
    struct group entry, *groupFound = nullptr;
    std::vector<char> groupBuffer(65536);
    if (getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 ||
        !groupFound)
        return kNoPrivateGroup;
    for (char** member = entry.gr_mem; *member; ++member)
        if (name != *member) return kNoPrivateGroup;
    // Nobody else may have it as their primary group either.
    bool alone = true;
    setpwent();
    while (const struct passwd* other = getpwent())
        if (other->pw_gid == group && other->pw_uid != user) alone = false;
    endpwent();
    return alone ? group : kNoPrivateGroup;
}

std::string FolderDistrust(const struct stat& info, uid_t user, gid_t privateGroup,
                           bool aboveIsShared, bool last) {
    if (!S_ISDIR(info.st_mode)) return "is not a folder";
    if (info.st_uid != 0 && info.st_uid != user) return "belongs to uid " + std::to_string(info.st_uid);
    if (aboveIsShared && info.st_uid != user)
        return "belongs to uid " + std::to_string(info.st_uid) +
               " and lies in a folder others can write to";
    if (WritableByOthers(info) && !WritableOnlyByOwnersPrivateGroup(info, user, privateGroup) &&
        (last || !(info.st_mode & S_ISVTX)))
        return WritableReason(info);
    return {};
}

std::string FileDistrust(const struct stat& info, uid_t user) {
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    if (info.st_uid != 0 && info.st_uid != user) return "belongs to uid " + std::to_string(info.st_uid);
    if (WritableByOthers(info)) return WritableReason(info);
    return {};
}

Descriptor OpenTrustedFolder(const fs::path& folder) {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(fs::absolute(folder, error), error);
    if (error || !real.is_absolute())
        throw UntrustedFolder("cannot find " + folder.string() + ": " + error.message());
    const uid_t user = geteuid();
    const gid_t privateGroup = PrivateGroupOf(user);
    Descriptor at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    fs::path here = "/";
    const fs::path below = real.relative_path();
    bool aboveIsShared = false;
    auto component = below.begin();
    for (;;) {
        struct stat info;
        if (!at.valid() || fstat(at.get(), &info) != 0)
            throw UntrustedFolder("cannot examine " + here.string() + ": " + std::strerror(errno));
        const bool last = component == below.end() || component->empty();
        if (const std::string reason = FolderDistrust(info, user, privateGroup, aboveIsShared, last); !reason.empty())
            throw UntrustedFolder(here.string() + " " + reason);
        if (last) return at;
        aboveIsShared =
            WritableByOthers(info) && !WritableOnlyByOwnersPrivateGroup(info, user, privateGroup);
        here /= *component;
        at = OpenOrMakeLevel(at.get(), *component, here);
        ++component;
    }
}

bool RemoveOwnTreeAt(int folder, const std::string& name) { return RemoveOwnTreeAt(folder, name, 0); }

}  // namespace tovincli
