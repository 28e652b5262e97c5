// Opening a picture to read: once, relative to the folder it was found in,
// never a named pipe or a device, and a symbolic link found in a folder only
// where nobody else could have placed it. Everything read afterwards (pixels,
// metadata, colour profile) comes from the descriptor, never from the path.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "descriptor.h"

namespace tovincli {

// Whether a symbolic link found in a folder may be followed by user: the link
// is the user's own, or the folder is the user's and nobody else can write to
// it, so nobody else could have put the link there (the kernel's
// protected_symlinks rule, made stricter). A link the user named is followed
// whatever this says.
bool MayFollowLink(const struct stat& link, const struct stat& folder, uid_t user);

// Why a link is not followed, for one line after its name: "a symbolic link of
// uid 1001 (bob) in a folder others can write to; not followed".
std::string LinkRefusal(const struct stat& link, const struct stat& folder);

// "uid 1001 (bob)", or "uid 1001" where the account has no name.
std::string DescribeOwner(uid_t owner);

enum class LinkUse {
    Follow,     // the user named it: a link is followed
    IfTrusted,  // found in a folder: a link is followed only as MayFollowLink says
};

// A picture file opened for reading: a regular file, blocking reads.
struct InputFile {
    Descriptor file;
    struct stat info {};
};

// Opens name in folder (a descriptor, O_PATH will do) without blocking: a
// named pipe, device, socket or folder is refused by what it is, after an open
// that cannot block. False with a reason that follows the file's name ("is a
// named pipe, not a file", "No such file or directory").
bool OpenInputAt(int folder, const std::string& name, LinkUse links, InputFile& input,
                 std::string& reason);

// Where a picture is read from: a path below a folder held open since it was
// listed (its folders entered without following a link, the file's own link
// as OpenInputAt takes one found in a folder), or, without a folder, a path
// as the user named it (links followed).
struct InputLocation {
    InputLocation() = default;
    InputLocation(std::string named) : path(std::move(named)) {}  // NOLINT: a named path
    InputLocation(std::shared_ptr<const Descriptor> below, std::string relative)
        : folder(std::move(below)), path(std::move(relative)) {}

    std::shared_ptr<const Descriptor> folder;
    std::string path;
};

// Opens the picture at location as OpenInputAt does. False with a reason that
// follows the picture's name; a sub-folder that is now a link is named in it.
bool OpenInput(const InputLocation& location, InputFile& input, std::string& reason);

// A path that names the opened file itself, for a library that takes only a
// path: it leads to the descriptor's file, whatever its name leads to now.
std::string PathOfOpenFile(const InputFile& input);

}  // namespace tovincli
