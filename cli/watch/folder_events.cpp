#include "folder_events.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace tovincli {

namespace {

// IN_MODIFY as well as the closes: a file written to again after a close is
// not complete, whatever the close said. IN_EXCL_UNLINK: a file deleted while
// still open says nothing more.
constexpr uint32_t kSelfMask = IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_DELETE |
                                 IN_MOVED_FROM | IN_CREATE | IN_EXCL_UNLINK | kSelfMask;

// Room for many events per read; the kernel never splits one.
constexpr size_t kReadBuffer = 64 * 1024;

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

InotifyEvents::InotifyEvents() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify");
}

InotifyEvents::~InotifyEvents() { close(fd_); }

int InotifyEvents::Watch(int folder, bool selfOnly, std::string& why) {
    // The descriptor's own folder, through its /proc link (which leads to the
    // folder opened, not to whatever now has its name): no path is looked up.
    const std::string opened = "/proc/self/fd/" + std::to_string(folder);
    const int watch = inotify_add_watch(fd_, opened.c_str(),
                                        (selfOnly ? kSelfMask : kFolderMask) | IN_ONLYDIR);
    if (watch < 0) why = std::strerror(errno);
    return watch;
}

void InotifyEvents::Forget(int watch) { inotify_rm_watch(fd_, watch); }

std::vector<FolderEvent> InotifyEvents::Read() {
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
                events.push_back({FolderChange::Overflow, -1, {}});
            } else if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
                events.push_back({FolderChange::SelfGone, event->wd, {}});
            } else if (event->len > 0 && !(event->mask & IN_IGNORED)) {
                events.push_back({ChangeOf(event->mask), event->wd, event->name});
            }
        }
    }
    return events;
}

}  // namespace tovincli
