// Splitting a batch across machines: each run frames only its share, a group
// of pictures that want one result path at a time, so that a clash between
// them is decided within one run as on one machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovincli {

// Share index of count (0 <= index < count). count 1: the whole batch.
struct Shard {
    unsigned index = 0;
    unsigned count = 1;
    bool operator==(const Shard&) const = default;
};

constexpr unsigned kMostShards = 1000000;

// "K/N" as the user writes it; nullopt for anything else (signs, spaces,
// K >= N, N of 0 or above kMostShards).
std::optional<Shard> ParseShard(std::string_view text);

// The share an array job's task takes, from the variables its engine sets:
// Slurm (SLURM_ARRAY_TASK_ID, _MIN, _STEP, _MAX, SLURM_ARRAY_TASK_COUNT) or
// AWS Batch (AWS_BATCH_JOB_ARRAY_INDEX, AWS_BATCH_JOB_ARRAY_SIZE). lookup
// gives a variable's value, or nullopt when it is not set. On failure returns
// nullopt and says why in problem: no engine's variables, both engines, a
// variable missing or not a number, values that contradict each other, or a
// Slurm array whose task ids are not one evenly stepped range (--array=0,5,9).
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<Shard> ShardFromEnvironment(const EnvironmentLookup& lookup, std::string& problem);

// The stable hash that assigns a result to a share: 64-bit FNV-1a over the
// bytes of its path below the output folder, parts joined by "/".
uint64_t ResultPathHash(std::string_view relativeResultPath);

// Whether the share takes the result at this path below the output folder:
// ResultPathHash(path) % count == index.
bool ShardTakes(const Shard& shard, std::string_view relativeResultPath);

// "12,480": digits in groups of three, whatever the locale.
std::string GroupedDigits(uint64_t number);

}  // namespace tovincli
