/*
 * Lists a folder and opens one folder level below another through descriptors, without following
 * links. OpenLevel makes a missing folder when asked. When an open fails, it sorts errno and a
 * look at the name itself into a LevelProblem. LevelProblemText turns that problem into one line.
 */
#include "folder_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tovincli {

bool ListFolder(int folder, std::vector<std::string>& names, std::string& reason) {
    // A listing of its own: the descriptor given may be O_PATH, and a DIR
    // closes what it is handed.
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!list) {
        reason = std::strerror(errno);
        // fdopendir failed, so the descriptor is still this function's to close.
        if (listed >= 0) close(listed);
        return false;
    }
    names.clear();
    // readdir returns null both at the end and on an error; clearing errno before each call tells
    // the two apart.
    errno = 0;
    while (const dirent* entry = readdir(list)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    // Saved because closedir may change errno.
    const int error = errno;
    closedir(list);
    if (error != 0) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

Level OpenLevel(int at, const std::string& name, bool make, mode_t mode) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Level level;
    level.folder = Descriptor(openat(at, name.c_str(), kFlags));
    // The folder is made only when the name is missing, not for any other failure.
    if (!level.folder.valid() && errno == ENOENT && make) {
        if (mkdirat(at, name.c_str(), mode) == 0) {
            level.made = true;
        } else if (errno != EEXIST) {
            level.problem = LevelProblem::CannotMake;
            level.error = errno;
            return level;
        }
        level.folder = Descriptor(openat(at, name.c_str(), kFlags));
    }
    if (level.folder.valid()) return level;
    level.error = errno;
    struct stat info;
    if (level.error == ENOENT) {
        level.problem = LevelProblem::Missing;
    } else if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        level.problem = LevelProblem::Link;
    } else if (level.error == ENOTDIR) {
        level.problem = LevelProblem::NotFolder;
    } else {
        level.problem = LevelProblem::CannotOpen;
    }
    return level;
}

std::string LevelProblemText(const Level& level, const std::string& shown) {
    switch (level.problem) {
        case LevelProblem::None: return {};
        case LevelProblem::Missing: return "cannot open " + shown + ": " + std::strerror(ENOENT);
        case LevelProblem::Link: return shown + " is a symbolic link";
        case LevelProblem::NotFolder: return shown + " is not a folder";
        case LevelProblem::CannotMake:
            return "cannot make " + shown + ": " + std::strerror(level.error);
        case LevelProblem::CannotOpen:
            return "cannot open " + shown + ": " + std::strerror(level.error);
    }
    // Reached only for a value outside the enum.
    return {};
}

}  // namespace tovincli
