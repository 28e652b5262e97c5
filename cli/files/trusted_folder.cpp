#include "trusted_folder.h"

#include "folder_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <deque>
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

gid_t PrivateGroupAmong(uid_t user, const std::vector<Account>& accounts,
                        const std::vector<GroupEntry>& groups) {
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [user](const Account& each) { return each.uid == user; });
    if (account == accounts.end()) return kNoPrivateGroup;
    const gid_t group = account->group;
    // Nobody else may have it as their primary group...
    for (const Account& other : accounts)
        if (other.group == group && other.uid != user) return kNoPrivateGroup;
    // ...nor be a member under any entry that gives that number (groupadd -o
    // makes a second name for one gid), and it must have an entry at all.
    bool listed = false;
    for (const GroupEntry& entry : groups) {
        if (entry.gid != group) continue;
        if (listed) return kNoPrivateGroup;  // a second entry shares the gid
        listed = true;
        for (const std::string& member : entry.members)
            if (member != account->name) return kNoPrivateGroup;
    }
    return listed ? group : kNoPrivateGroup;
}

gid_t PrivateGroupOf(uid_t user) {
    std::vector<Account> accounts;
    setpwent();
    while (const struct passwd* account = getpwent())
        accounts.push_back({account->pw_name, account->pw_uid, account->pw_gid});
    endpwent();
    std::vector<GroupEntry> groups;
    setgrent();
    while (const struct group* entry = getgrent()) {
        GroupEntry& added = groups.emplace_back(GroupEntry{entry->gr_name, entry->gr_gid, {}});
        for (char** member = entry->gr_mem; *member; ++member) added.members.emplace_back(*member);
    }
    endgrent();
    return PrivateGroupAmong(user, accounts, groups);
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

namespace {

// A level of the walk down from /, checked.
struct CheckedLevel {
    Descriptor folder;
    fs::path shown;      // the path that reached it, links replaced by what they name
    bool shared = false;  // others may write to it (a sticky /tmp, or the last level fails)
};

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// What the link name in the checked level names, read through the link
// itself held open, so that the link read is the link whose owner was checked:
// followed only when it is root's or the user's own and, in a folder others
// may write to, the user's own (in a sticky folder nobody else can replace it).
std::string TrustedLinkTarget(const CheckedLevel& level, const std::string& name, uid_t user) {
    const fs::path shown = level.shown / name;
    const Descriptor link(openat(level.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!link.valid() || fstat(link.get(), &info) != 0)
        throw UntrustedFolder("cannot examine " + shown.string() + ": " + std::strerror(errno));
    if (!S_ISLNK(info.st_mode)) throw UntrustedFolder(shown.string() + " changed while it was examined");
    if ((info.st_uid != 0 && info.st_uid != user) || (level.shared && info.st_uid != user))
        throw UntrustedFolder(shown.string() + " is a symbolic link of uid " +
                              std::to_string(info.st_uid) +
                              (level.shared ? " in a folder others can write to" : ""));
    char target[PATH_MAX];
    const ssize_t length = readlinkat(link.get(), "", target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        throw UntrustedFolder("cannot read the link " + shown.string());
    return std::string(target, static_cast<size_t>(length));
}

}  // namespace

Descriptor OpenTrustedFolder(const fs::path& folder) {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    if (error || !absolute.is_absolute())
        throw UntrustedFolder("cannot find " + folder.string() + ": " + error.message());
    const uid_t user = geteuid();
    const gid_t privateGroup = PrivateGroupOf(user);
    // Every level is checked before anything below it is looked up, and a
    // link is read, never resolved by the system, so no level is taken on
    // trust: the walk keeps the checked levels it stands on.
    const auto check = [&](Descriptor opened, const fs::path& shown, bool aboveIsShared, bool last) {
        struct stat info;
        if (!opened.valid() || fstat(opened.get(), &info) != 0)
            throw UntrustedFolder("cannot examine " + shown.string() + ": " + std::strerror(errno));
        if (const std::string reason = FolderDistrust(info, user, privateGroup, aboveIsShared, last);
            !reason.empty())
            throw UntrustedFolder(shown.string() + " " + reason);
        return CheckedLevel{std::move(opened), shown,
                            WritableByOthers(info) &&
                                !WritableOnlyByOwnersPrivateGroup(info, user, privateGroup)};
    };
    std::vector<CheckedLevel> levels;
    levels.push_back(check(Descriptor(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/", false, false));
    std::deque<std::string> rest;
    for (const fs::path& part : absolute.relative_path()) rest.push_back(part.string());
    for (int links = 0; !rest.empty();) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (levels.size() > 1) levels.pop_back();
            continue;
        }
        const CheckedLevel& here = levels.back();
        struct stat info;
        if (fstatat(here.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            if (++links > kMostLinks)
                throw UntrustedFolder((here.shown / name).string() + " leads through too many links");
            const fs::path target = TrustedLinkTarget(here, name, user);
            std::vector<std::string> parts;
            for (const fs::path& part : target.relative_path()) parts.push_back(part.string());
            rest.insert(rest.begin(), parts.begin(), parts.end());
            if (target.is_absolute()) levels.resize(1);
            continue;
        }
        const fs::path shown = here.shown / name;
        levels.push_back(check(OpenOrMakeLevel(here.folder.get(), name, shown), shown, here.shared, false));
    }
    // Nothing is trusted below the last level, so it may not be shared itself.
    const bool aboveIsShared = levels.size() > 1 && levels[levels.size() - 2].shared;
    CheckedLevel last = std::move(levels.back());
    check(Descriptor(fcntl(last.folder.get(), F_DUPFD_CLOEXEC, 0)), last.shown, aboveIsShared, true);
    return std::move(last.folder);
}

bool RemoveOwnTreeAt(int folder, const std::string& name) { return RemoveOwnTreeAt(folder, name, 0); }

}  // namespace tovincli
