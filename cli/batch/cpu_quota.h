// How many CPUs a container's quota lets the process use: a 2-CPU pod on a
// 64-core host runs 2 workers, not 64.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovincli {

// cgroup v2's cpu.max ("QUOTA PERIOD", or "max PERIOD" without a quota): the
// quota in whole CPUs, rounded up, at least 1; nullopt without a quota or for
// text it does not understand.
std::optional<unsigned> CpusOfCpuMax(std::string_view cpuMax);

// cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (quota -1: none).
std::optional<unsigned> CpusOfCfsQuota(std::string_view quota, std::string_view period);

// A file's text, or nullopt when it cannot be read.
using ReadSmallFile = std::function<std::optional<std::string>(const std::string&)>;

// The smallest quota over the process's cgroup and those above it, found from
// /proc/self/cgroup under /sys/fs/cgroup (v2's unified tree, or v1's cpu
// controller); nullopt when none sets one. read is given the paths to read.
std::optional<unsigned> CpuQuota(const ReadSmallFile& read);

// The files as they are: at most 4 KiB of each.
std::optional<std::string> ReadSmallSystemFile(const std::string& path);

}  // namespace tovincli
