// Files waiting for their time: a picture until it has settled after its last
// write, a failure until the file had its chance to be written again. At most
// one entry a file; a new entry for a file replaces its old one.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace tovincli {

using WatchClock = std::chrono::steady_clock;

template <class Value>
class DueByPath {
public:
    // due: when the entry is taken; none: held until put again with a time
    // (a file being written, due once it is closed).
    void Put(const std::filesystem::path& file, Value value,
             std::optional<WatchClock::time_point> due) {
        entries_.insert_or_assign(file, Entry{std::move(value), due});
    }

    // False when the file had no entry.
    bool Drop(const std::filesystem::path& file) { return entries_.erase(file) > 0; }

    // Drops the entries of the files in the folder and below it (moved away).
    void DropBelow(const std::filesystem::path& folder) {
        for (auto it = entries_.lower_bound(folder); it != entries_.end();) {
            const auto [folderEnd, fileAt] = std::mismatch(folder.begin(), folder.end(),
                                                           it->first.begin(), it->first.end());
            if (folderEnd != folder.end()) break;  // sorted: the folder's files come together
            it = entries_.erase(it);
        }
    }

    bool Has(const std::filesystem::path& file) const { return entries_.count(file) > 0; }

    // Every entry due by the time at the latest, those held without a time too
    // (their cause may have passed).
    void BringForward(WatchClock::time_point by) {
        for (auto& [file, entry] : entries_)
            if (!entry.due || *entry.due > by) entry.due = by;
    }

    // The entries due by now, taken out, in the order of their paths.
    std::vector<Value> TakeDue(WatchClock::time_point now) {
        std::vector<Value> due;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.due && *it->second.due <= now) {
                due.push_back(std::move(it->second.value));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        return due;
    }

    // The earliest time an entry is due; none when none is.
    std::optional<WatchClock::time_point> NextDue() const {
        std::optional<WatchClock::time_point> next;
        for (const auto& [file, entry] : entries_)
            if (entry.due && (!next || *entry.due < *next)) next = entry.due;
        return next;
    }

    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        Value value;
        std::optional<WatchClock::time_point> due;
    };
    std::map<std::filesystem::path, Entry> entries_;
};

}  // namespace tovincli
