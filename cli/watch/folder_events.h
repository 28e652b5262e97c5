// What happens in watched folders, from Linux inotify: files finished or moved
// in, files written to or gone, folders made or gone, a watched folder itself
// moved or deleted, and a lost queue. Folders are named by the descriptors
// the watch holds, never by path: an event is always about the folder that
// was opened, whatever has been renamed since.
#pragma once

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
    SelfGone,      // the watched folder itself was moved or deleted (name is empty)
    Overflow,      // the kernel's queue overflowed: events were lost, look again
};

struct FolderEvent {
    FolderChange change;
    int watch = -1;    // the watched folder it happened in, as Watch gave it; -1 for Overflow
    std::string name;  // the file or folder's name in it; empty for SelfGone and Overflow
};

// Where a watch's events come from: inotify for real, a table of events in
// tests. Used from one thread.
class EventSource {
public:
    virtual ~EventSource() = default;
    // For poll: readable when events are waiting; -1 when there is none to poll.
    virtual int Descriptor() const = 0;
    // Watches the open folder (not its sub-folders). selfOnly: only its own
    // move or deletion. The watch's number, or -1 with why (in the system's
    // words: "No space left on device" when the per-user limit is reached).
    virtual int Watch(int folder, bool selfOnly, std::string& why) = 0;
    virtual void Forget(int watch) = 0;
    // The events waiting now, without blocking.
    virtual std::vector<FolderEvent> Read() = 0;
};

// One inotify instance. Throws std::system_error when the system gives none.
class InotifyEvents : public EventSource {
public:
    InotifyEvents();
    ~InotifyEvents() override;
    InotifyEvents(const InotifyEvents&) = delete;
    InotifyEvents& operator=(const InotifyEvents&) = delete;

    int Descriptor() const override { return fd_; }
    int Watch(int folder, bool selfOnly, std::string& why) override;
    void Forget(int watch) override;
    std::vector<FolderEvent> Read() override;

private:
    int fd_ = -1;
};

}  // namespace tovincli
