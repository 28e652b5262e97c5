// What happens in watched folders, from Linux inotify: files finished or moved
// in, files written to or gone, folders made or gone, and a lost queue.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tovincli {

enum class FolderChange {
    FileComplete,  // closed after writing (IN_CLOSE_WRITE), moved in whole (IN_MOVED_TO) or
                   // made (IN_CREATE: a link to a finished file says no more than that)
    FileChanging,  // written to (IN_MODIFY): not complete until it is closed again
    FileGone,      // deleted or moved away
    FolderAdded,   // a folder made or moved in
    FolderGone,    // a folder deleted or moved away
    Overflow,      // the kernel's queue overflowed: events were lost, look again
};

struct FolderEvent {
    FolderChange change;
    std::filesystem::path folder;     // the watched folder it happened in, as it was added
    std::filesystem::path subFolder;  // that folder below its top watched folder
    std::string name;                 // the file or folder's name in it; empty for Overflow
};

// One inotify instance: the folders it watches and their events. Not
// thread-safe; one thread owns it.
class FolderEvents {
public:
    // Throws std::system_error when the system gives no inotify instance.
    FolderEvents();
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // For poll: readable when events are waiting.
    int Descriptor() const { return fd_; }

    // Watches the folder itself (not its sub-folders; a link is not followed).
    // subFolder: where it lies below its top watched folder. Empty, or why not
    // (in the system's words: "No space left on device" when the per-user
    // limit of watches is reached).
    std::string Watch(const std::filesystem::path& folder, const std::filesystem::path& subFolder);

    // Stops watching the folder and every folder watched below it (moved away).
    void Forget(const std::filesystem::path& folder);

    // Whether the folder is watched, by the path it was added under.
    bool IsWatched(const std::filesystem::path& folder) const;
    size_t WatchedFolders() const { return folders_.size(); }

    // The events waiting now, without blocking.
    std::vector<FolderEvent> Read();

private:
    struct Watched {
        std::filesystem::path folder;
        std::filesystem::path subFolder;
    };
    int fd_ = -1;
    std::map<int, Watched> folders_;  // by watch descriptor
};

}  // namespace tovincli
