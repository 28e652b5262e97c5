/*
 * Finds how many whole CPUs the tightest cgroup quota over this process allows. CpuQuota reads
 * /proc/self/cgroup through the given reader and, for each cgroup line, walks from that cgroup's
 * folder up to the tree's root, reading v2 cpu.max or v1 cfs quota and period files. Integer
 * parses each number and Cpus turns quota and period into CPUs; the smallest result over all
 * folders wins. ReadSmallSystemFile is the reader that asks the real system.
 */
#include "cpu_quota.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <vector>

namespace tovincli {

namespace {

// Trailing newlines and spaces are dropped and one leading minus is allowed; at most 18 digits, so
// the value cannot overflow int64_t; any other text, such as "max", gives nullopt.
std::optional<int64_t> Integer(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return negative ? -number : number;
}

std::optional<unsigned> Cpus(int64_t quota, int64_t period) {
    // A v1 quota of -1 (no quota) ends here as nullopt.
    if (quota <= 0 || period <= 0) return std::nullopt;
    // Rounds up: quota 150000 and period 100000 give 249999 / 100000 = 2 CPUs.
    const int64_t cpus = (quota + period - 1) / period;
    return static_cast<unsigned>(std::clamp<int64_t>(cpus, 1, 1 << 20));
}

// Every folder from the cgroup's own up to the tree's root.
std::vector<std::string> FolderAndAbove(const std::string& root, std::string path) {
    std::vector<std::string> folders;
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (;;) {
        folders.push_back(root + path);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) break;
        path.resize(slash);
    }
    return folders;
}

}  // namespace

std::optional<unsigned> CpusOfCpuMax(std::string_view cpuMax) {
    const size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::optional<int64_t> quota = Integer(cpuMax.substr(0, space));
    const std::optional<int64_t> period = Integer(cpuMax.substr(space + 1));
    if (!quota || !period) return std::nullopt;  // "max": no quota
    return Cpus(*quota, *period);
}

std::optional<unsigned> CpusOfCfsQuota(std::string_view quota, std::string_view period) {
    const std::optional<int64_t> q = Integer(quota), p = Integer(period);
    if (!q || !p) return std::nullopt;
    return Cpus(*q, *p);
}

std::optional<unsigned> CpuQuota(const ReadSmallFile& read) {
    const std::optional<std::string> membership = read("/proc/self/cgroup");
    if (!membership) return std::nullopt;
    std::optional<unsigned> lowest;
    // Keeps the smallest quota seen; folders without one leave it unchanged.
    const auto consider = [&](std::optional<unsigned> cpus) {
        if (cpus && (!lowest || *cpus < *lowest)) lowest = cpus;
    };
    std::istringstream lines(*membership);
    // Lines "ID:CONTROLLERS:PATH": v2's has ID 0 and no controllers.
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // Only absolute paths name a folder below the mount.
        if (path.empty() || path[0] != '/') continue;
        if (controllers.empty()) {
            for (const std::string& folder : FolderAndAbove("/sys/fs/cgroup", path))
                if (const auto text = read(folder + "/cpu.max")) consider(CpusOfCpuMax(*text));
            continue;
        }
        std::istringstream list(controllers);
        bool cpu = false;
        // A v1 line such as "cpu,cpuacct" counts when any of its names is "cpu".
        for (std::string name; std::getline(list, name, ',');) cpu = cpu || name == "cpu";
        if (!cpu) continue;
        // Mounted under the controllers' names, or under cpu alone.
        for (const std::string& mount : {"/sys/fs/cgroup/" + controllers, std::string("/sys/fs/cgroup/cpu")})
            for (const std::string& folder : FolderAndAbove(mount, path)) {
                const auto quota = read(folder + "/cpu.cfs_quota_us");
                const auto period = read(folder + "/cpu.cfs_period_us");
                // A quota means nothing without its period, so both files must be read.
                if (quota && period) consider(CpusOfCfsQuota(*quota, *period));
            }
    }
    return lowest;
}

std::optional<std::string> ReadSmallSystemFile(const std::string& path) {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a pipe from
    // blocking; a single read takes at most 4096 bytes, so a longer file is cut short.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    close(fd);
    if (count < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(count));
}

}  // namespace tovincli
