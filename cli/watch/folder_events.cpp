#include "folder_events.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// IN_MODIFY as well as the closes: a file written to again after a close is
// not complete, whatever the close said. IN_EXCL_UNLINK: a file deleted while
// still open says nothing more.
constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_DELETE |
                                 IN_MOVED_FROM | IN_CREATE | IN_ONLYDIR | IN_DONT_FOLLOW |
                                 IN_EXCL_UNLINK;

// Room for many events per read; the kernel never splits one.
constexpr size_t kReadBuffer = 64 * 1024;

bool IsBelowOrEqual(const fs::path& path, const fs::path& folder) {
    auto [folderEnd, pathAt] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderEnd == folder.end();
}

FolderChange ChangeOf(uint32_t mask) {
    const bool folder = mask & IN_ISDIR;
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
        if (folder) return FolderChange::FolderAdded;
        // A file made by a link (a tool that writes a nameless file and names it
        // when done) says nothing more than IN_CREATE; a file made by open is
        // written to next, and that IN_MODIFY says it is not complete yet.
        return FolderChange::FileComplete;
    }
    if (mask & (IN_DELETE | IN_MOVED_FROM)) return folder ? FolderChange::FolderGone : FolderChange::FileGone;
    if (mask & IN_CLOSE_WRITE) return FolderChange::FileComplete;
    return FolderChange::FileChanging;
}

}  // namespace

FolderEvents::FolderEvents() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify");
}

FolderEvents::~FolderEvents() { close(fd_); }

std::string FolderEvents::Watch(const fs::path& folder, const fs::path& subFolder) {
    const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderMask);
    if (wd < 0) return std::strerror(errno);
    // The same folder added again (moved within the tree) keeps its descriptor
    // and takes its new name.
    folders_[wd] = {folder, subFolder};
    return {};
}

void FolderEvents::Forget(const fs::path& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (IsBelowOrEqual(it->second.folder, folder)) {
            inotify_rm_watch(fd_, it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

bool FolderEvents::IsWatched(const fs::path& folder) const {
    for (const auto& [wd, watched] : folders_)
        if (watched.folder == folder) return true;
    return false;
}

std::vector<FolderEvent> FolderEvents::Read() {
    std::vector<FolderEvent> events;
    alignas(inotify_event) char buffer[kReadBuffer];
    for (;;) {
        const ssize_t count = read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // EAGAIN: nothing more now
        for (ssize_t at = 0; at < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                events.push_back({FolderChange::Overflow, {}, {}, {}});
                continue;
            }
            const auto watched = folders_.find(event->wd);
            if (watched == folders_.end()) continue;  // forgotten meanwhile
            if (event->mask & IN_IGNORED) {           // the folder itself is gone
                folders_.erase(watched);
                continue;
            }
            if (event->len == 0) continue;  // about the folder itself
            events.push_back({ChangeOf(event->mask), watched->second.folder,
                              watched->second.subFolder, event->name});
        }
    }
    return events;
}

}  // namespace tovincli
