// Folders reached through descriptors: a folder's names, and the next level
// down opened (or made) without following a link. Every walk that goes down a
// tree of folders (result folders, checked folders, pictures found with -r or
// by a watch) takes its steps here, so none of them resolves a path twice.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "descriptor.h"

namespace tovincli {

// The names in the folder (without "." and ".."), in the order the system
// gives them. False with the system's reason when it cannot be read.
bool ListFolder(int folder, std::vector<std::string>& names, std::string& reason);

// What stood in the way of opening a level.
enum class LevelProblem {
    None,
    Missing,       // no such name (and it was not to be made)
    Link,          // a symbolic link: never followed here
    NotFolder,     // something else than a folder
    CannotMake,    // missing, and making it failed (error says why)
    CannotOpen,    // error says why
};

struct Level {
    Descriptor folder;  // O_PATH: for openat, fstat, listing; invalid when problem
    bool made = false;  // made by this call
    LevelProblem problem = LevelProblem::None;
    int error = 0;      // errno, for CannotMake and CannotOpen
};

// The folder name in at, opened with O_PATH | O_DIRECTORY | O_NOFOLLOW; with
// make, a missing one is made first with mode (only the umask narrows it, so
// 0700 stays 0700).
Level OpenLevel(int at, const std::string& name, bool make = false, mode_t mode = 0777);

// One line for a level's problem, naming it as shown: "x is a symbolic link",
// "x is not a folder", "cannot make x: No space left on device".
std::string LevelProblemText(const Level& level, const std::string& shown);

}  // namespace tovincli
