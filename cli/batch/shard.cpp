/*
 * Decides which share of a batch this run frames, from K/N given by the user or from the variables
 * an array job engine sets, and whether a result path falls in that share. Every number passes
 * through Count, whose nine-digit limit keeps each value far below 64-bit overflow. Each failure
 * sets problem through Refuse and returns nullopt. ShardFromEnvironment picks the engine by which
 * of its variables are present. ShardTakes assigns each result path by its FNV-1a hash modulo the
 * count, so runs given the same count agree on the split.
 */
#include "shard.h"

#include <vector>

namespace tovincli {

namespace {

// Plain decimal digits, no sign or space, below a billion.
std::optional<uint64_t> Count(std::string_view text) {
    // At most nine digits keeps the value below a billion, so number * 10 cannot overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return number;
}

std::optional<Shard> Refuse(std::string& problem, std::string why) {
    problem = std::move(why);
    return std::nullopt;
}

// Reads the named variables as numbers; false with problem set when one is
// missing or not a number.
bool ReadNumbers(const EnvironmentLookup& lookup, const std::vector<std::string>& names,
                 std::vector<uint64_t>& values, std::string& problem) {
    for (const std::string& name : names) {
        const std::optional<std::string> text = lookup(name);
        if (!text) {
            problem = name + " is not set";
            return false;
        }
        const std::optional<uint64_t> number = Count(*text);
        if (!number) {
            problem = name + " is \"" + *text + "\", not a whole number";
            return false;
        }
        values.push_back(*number);
    }
    return true;
}

// A Slurm array --array=MIN-MAX:STEP: task ID takes share (ID - MIN) / STEP of COUNT.
std::optional<Shard> SlurmShard(const EnvironmentLookup& lookup, std::string& problem) {
    std::vector<uint64_t> v;
    // ReadNumbers has already set problem; the refusal wraps that reason in a Slurm message.
    if (!ReadNumbers(lookup,
                     {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_MAX",
                      "SLURM_ARRAY_TASK_STEP", "SLURM_ARRAY_TASK_COUNT"},
                     v, problem))
        return Refuse(problem, "a Slurm array task without its range: " + problem);
    // The order of v follows the order of the names passed in.
    const uint64_t id = v[0], min = v[1], max = v[2], step = v[3], count = v[4];
    const std::string range = "SLURM_ARRAY_TASK_ID " + std::to_string(id) + " in " +
                              std::to_string(min) + "-" + std::to_string(max) + ":" +
                              std::to_string(step) + " (" + std::to_string(count) + " tasks)";
    // These are checked first because the next check divides by step and subtracts min.
    if (step == 0 || count == 0 || count > kMostShards || min > max || id < min || id > max)
        return Refuse(problem, "the Slurm array variables contradict each other: " + range);
    // --array=2-10:4 has min 2, max 10, step 4 and count 3: 10 equals 2 + 2 * 4, so it passes, and
    // task 6 takes share (6 - 2) / 4 = 1 of 3.
    if (max != min + (count - 1) * step || (id - min) % step != 0)
        return Refuse(problem,
                      "the Slurm array's task ids are not one evenly stepped range (" + range +
                          "): --shard auto needs --array=FIRST-LAST or FIRST-LAST:STEP; with "
                          "a list of ids, give --shard K/N yourself");
    // Both values fit in unsigned: count is at most 1000000 and the index is below it.
    return Shard{static_cast<unsigned>((id - min) / step), static_cast<unsigned>(count)};
}

std::optional<Shard> AwsBatchShard(const EnvironmentLookup& lookup, std::string& problem) {
    std::vector<uint64_t> v;
    if (!ReadNumbers(lookup, {"AWS_BATCH_JOB_ARRAY_INDEX", "AWS_BATCH_JOB_ARRAY_SIZE"}, v, problem))
        return Refuse(problem, "an AWS Batch array job without its size: " + problem +
                                   " (set it in the job definition, or give --shard K/N)");
    // The index must be below the size, as with K/N.
    if (v[1] == 0 || v[1] > kMostShards || v[0] >= v[1])
        return Refuse(problem, "the AWS Batch array variables contradict each other: "
                               "AWS_BATCH_JOB_ARRAY_INDEX " +
                                   std::to_string(v[0]) + " of AWS_BATCH_JOB_ARRAY_SIZE " +
                                   std::to_string(v[1]));
    return Shard{static_cast<unsigned>(v[0]), static_cast<unsigned>(v[1])};
}

}  // namespace

std::optional<Shard> ParseShard(std::string_view text) {
    // A second slash lands in the count and makes Count fail.
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::optional<uint64_t> index = Count(text.substr(0, slash));
    const std::optional<uint64_t> count = Count(text.substr(slash + 1));
    // "3/4" passes; "4/4", "0/0", "+1/4" and "1/" are refused.
    if (!index || !count || *count == 0 || *count > kMostShards || *index >= *count)
        return std::nullopt;
    return Shard{static_cast<unsigned>(*index), static_cast<unsigned>(*count)};
}

std::optional<Shard> ShardFromEnvironment(const EnvironmentLookup& lookup, std::string& problem) {
    // Any one of these marks a Slurm array task, so a partly set array is reported as such rather
    // than as no array at all.
    const bool slurm = lookup("SLURM_ARRAY_TASK_ID") || lookup("SLURM_ARRAY_TASK_COUNT") ||
                       lookup("SLURM_ARRAY_JOB_ID");
    const bool aws = lookup("AWS_BATCH_JOB_ARRAY_INDEX") || lookup("AWS_BATCH_JOB_ARRAY_SIZE");
    if (slurm && aws)
        return Refuse(problem, "both Slurm and AWS Batch array variables are set; give --shard "
                               "K/N to say which share this is");
    if (slurm) return SlurmShard(lookup, problem);
    if (aws) return AwsBatchShard(lookup, problem);
    // Checked after the array variables: a Slurm job that is not an array sets only this one.
    if (lookup("SLURM_JOB_ID"))
        return Refuse(problem, "this Slurm job is not an array job (sbatch --array=0-N), so "
                               "--shard auto has no share to take");
    if (const std::optional<std::string> index = lookup("JOB_COMPLETION_INDEX"))
        return Refuse(problem, "a Kubernetes Indexed Job gives only JOB_COMPLETION_INDEX (" +
                                   *index + "), not the number of shares: give --shard "
                                   "\"$JOB_COMPLETION_INDEX/COMPLETIONS\"");
    return Refuse(problem, "no array job's variables (Slurm's "
                           "SLURM_ARRAY_TASK_*, AWS Batch's AWS_BATCH_JOB_ARRAY_*); give --shard "
                           "K/N");
}

uint64_t ResultPathHash(std::string_view relativeResultPath) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : relativeResultPath) {
        // Each byte is taken as unsigned, so bytes above 127 hash alike whatever the signedness of
        // char.
        hash ^= static_cast<unsigned char>(c);
        // The 64-bit FNV-1a offset basis and prime are fixed, so a path hashes alike on every
        // machine.
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool ShardTakes(const Shard& shard, std::string_view relativeResultPath) {
    // Every path falls in exactly one share, since the remainder is one of 0 to count - 1.
    return ResultPathHash(relativeResultPath) % shard.count == shard.index;
}

std::string GroupedDigits(uint64_t number) {
    std::string digits = std::to_string(number), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that leaves a multiple of three after it: 12480 becomes
        // "12,480".
        if (i && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace tovincli
