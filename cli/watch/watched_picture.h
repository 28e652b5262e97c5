// Opening a picture found in a watched folder: by its name in the folder's
// descriptor, never by a path, so that a folder renamed and replaced meanwhile
// cannot lead the read elsewhere.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "descriptor.h"

namespace tovincli {

// Whether a symbolic link found in a folder may be followed, as the kernel's
// protected_symlinks rule has it: the link is the user's, or the folder is
// the user's and nobody else may write to it (the user's private group aside).
// Empty, or why not, naming the link's owner.
std::string LinkRefusal(const struct stat& link, const struct stat& folder, uid_t user,
                        gid_t privateGroup);

// Opens the regular file name in the folder for reading, without blocking on
// a named pipe or a device and following a link only as LinkRefusal allows.
// Invalid with reason when it is refused or cannot be opened.
Descriptor OpenPictureAt(int folder, const std::string& name, std::string& reason);

}  // namespace tovincli
