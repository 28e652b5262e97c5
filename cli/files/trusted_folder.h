// Folders tovin may load code from on a machine shared with other users, held
// by descriptor. The rule is OpenSSH's StrictModes and sudo's: every folder
// from / down belongs to root or to the effective user and no one else can
// write to it; a sticky folder that everybody may write to (/tmp) is allowed
// only where the next folder down is the user's own, since the sticky bit
// keeps others from renaming or removing that one. Once a folder passes, every
// later step goes through its descriptor (openat, mkdirat, renameat, unlinkat),
// so nothing can be swapped in between the check and the use.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "descriptor.h"

namespace tovincli {

// A folder (or a file in one) that cannot be trusted; what() is one line that
// names it and says why ("/x/cache belongs to uid 1001").
struct UntrustedFolder : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The user's private group, as the user-private-group convention (umask 002)
// makes one: the user's primary group, whose only member, by primary or
// supplementary membership, is the user. kNoPrivateGroup when there is none.
// A second /etc/group entry with the same gid (groupadd -o) is another name
// for the group, so its members are members too: no private group then.
inline constexpr gid_t kNoPrivateGroup = static_cast<gid_t>(-1);
gid_t PrivateGroupOf(uid_t user);

// The rule over the account and group lists themselves, as the system gives them.
struct Account {
    std::string name;
    uid_t uid;
    gid_t group;  // primary
};
struct GroupEntry {
    std::string name;
    gid_t gid;
    std::vector<std::string> members;
};
gid_t PrivateGroupAmong(uid_t user, const std::vector<Account>& accounts,
                        const std::vector<GroupEntry>& groups);

// Why a folder with these attributes cannot be trusted, or empty. A folder of
// the user's that only the user's private group may also write to is the
// user's alone (as Debian's OpenSSH allows). aboveIsShared: the folder above
// is a sticky one that others may write to, so this one must be the user's
// own. last: nothing is trusted below this one, so it may not be shared itself.
std::string FolderDistrust(const struct stat& info, uid_t user, gid_t privateGroup,
                           bool aboveIsShared, bool last);

// Why a file with these attributes cannot be loaded as code, or empty: it must
// be a regular file of root or the user that no one else can write to.
std::string FileDistrust(const struct stat& info, uid_t user);

// Opens the folder (O_PATH), making each missing level with mode 0700 whatever
// the umask, and checks every level from / down by descriptor before anything
// below it is looked up. A link on the way is read through the checked folder
// it lies in and followed only when it is root's or the user's own (in a folder
// others can write to, such as /tmp, only the user's own); what it names is
// checked in turn from its own start. Throws UntrustedFolder.
Descriptor OpenTrustedFolder(const std::filesystem::path& folder);

// Removes the entry name of the folder and, for a folder, everything in it,
// without following a link anywhere: a link is removed, never what it leads
// to. Only what belongs to the effective user is removed. False when something
// was left.
bool RemoveOwnTreeAt(int folder, const std::string& name);

}  // namespace tovincli
