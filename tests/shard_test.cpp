// Splitting a batch into shares, called directly: K/N and the array engines'
// variables, the result-path hash, the plan's shares of a batch, lists of
// names, and a container's CPU quota.
#include <map>
#include <random>
#include <set>

#include "batch_plan.h"
#include "cpu_quota.h"
#include "name_list.h"
#include "shard.h"
#include "test_support.h"

namespace tovintest {
namespace {

using tovincli::InputPicture;
using tovincli::PictureTask;
using tovincli::Shard;

// The table fixes what ParseShard takes as "K/N": plain decimal digits on both sides, K below N,
// and N at most 1000000. A sign, a space, a hex prefix, a second slash, N of 0 or K equal to N
// each give nullopt.
TEST(ShardTest, KOfNAsWritten) {
    const std::pair<const char*, std::optional<Shard>> cases[] = {
        {"0/1", Shard{0, 1}},   {"3/8", Shard{3, 8}},       {"7/8", Shard{7, 8}},
        {"0/1000000", Shard{0, 1000000}},
        {"8/8", std::nullopt},  {"0/0", std::nullopt},      {"1/0", std::nullopt},
        {"-1/8", std::nullopt}, {"+1/8", std::nullopt},     {" 1/8", std::nullopt},
        {"1/8 ", std::nullopt}, {"1/", std::nullopt},       {"/8", std::nullopt},
        {"1", std::nullopt},    {"1/8/2", std::nullopt},    {"0x1/8", std::nullopt},
        {"0/1000001", std::nullopt}, {"1/99999999999", std::nullopt}, {"auto", std::nullopt},
    };
    // Each case prints its text when it fails, so a failure names the string that was parsed
    // wrongly.
    for (const auto& [text, expected] : cases) EXPECT_EQ(tovincli::ParseShard(text), expected) << text;
}

// Each set of variables an engine may leave, and the share it gives or the
// words of its refusal.
TEST(ShardTest, ArrayJobVariablesGiveAShareOrAReason) {
    using Variables = std::map<std::string, std::string>;
    // Builds a complete set of Slurm array variables for job 77, so that each case varies only the
    // task id, the range's first and last ids, the step and the count.
    const auto slurm = [](const char* id, const char* min, const char* max, const char* step,
                          const char* count) {
        return Variables{{"SLURM_JOB_ID", "77"},           {"SLURM_ARRAY_JOB_ID", "77"},
                         {"SLURM_ARRAY_TASK_ID", id},      {"SLURM_ARRAY_TASK_MIN", min},
                         {"SLURM_ARRAY_TASK_MAX", max},    {"SLURM_ARRAY_TASK_STEP", step},
                         {"SLURM_ARRAY_TASK_COUNT", count}};
    };
    // The map is taken by value, so erasing a name here leaves the caller's set unchanged and the
    // same slurm(...) call can be reused.
    const auto without = [](Variables variables, const char* name) {
        variables.erase(name);
        return variables;
    };
    struct Case {
        const char* what;
        Variables variables;
        std::optional<Shard> shard;
        // With the default empty text, find matches at position 0, so cases that expect a share
        // put no condition on the wording.
        const char* reasonHolds = "";
    };
    // Worked example: for --array=0-14:2, task 6 is (6 - 0) / 2 = 3 of 8 and task 14 is 7 of 8.
    // For --array=1-8, task 1 is share 0, because shares count from the range's first id, not from
    // 0.
    const Case cases[] = {
        {"--array=0-7, first", slurm("0", "0", "7", "1", "8"), Shard{0, 8}},
        {"--array=0-7, last", slurm("7", "0", "7", "1", "8"), Shard{7, 8}},
        {"--array=1-8 counts from its first id", slurm("1", "1", "8", "1", "8"), Shard{0, 8}},
        {"--array=1-8, last", slurm("8", "1", "8", "1", "8"), Shard{7, 8}},
        {"--array=0-14:2", slurm("6", "0", "14", "2", "8"), Shard{3, 8}},
        {"--array=0-14:2, last", slurm("14", "0", "14", "2", "8"), Shard{7, 8}},
        {"--array=5-5, one task", slurm("5", "5", "5", "1", "1"), Shard{0, 1}},
        {"--array=0,5,9: a list of ids", slurm("5", "0", "9", "1", "3"), std::nullopt,
         "not one evenly stepped range"},
        {"--array=0,5,9 with the step Slurm might give", slurm("5", "0", "9", "5", "3"),
         std::nullopt, "not one evenly stepped range"},
        {"an id between the steps", slurm("3", "0", "14", "2", "8"), std::nullopt,
         "not one evenly stepped range"},
        {"an id past the last", slurm("9", "0", "7", "1", "8"), std::nullopt, "contradict"},
        {"an id below the first", slurm("0", "1", "8", "1", "8"), std::nullopt, "contradict"},
        {"no tasks", slurm("0", "0", "0", "1", "0"), std::nullopt, "contradict"},
        {"a step of 0", slurm("0", "0", "7", "0", "8"), std::nullopt, "contradict"},
        {"the count missing", without(slurm("0", "0", "7", "1", "8"), "SLURM_ARRAY_TASK_COUNT"),
         std::nullopt, "SLURM_ARRAY_TASK_COUNT is not set"},
        {"the step missing", without(slurm("0", "0", "7", "1", "8"), "SLURM_ARRAY_TASK_STEP"),
         std::nullopt, "SLURM_ARRAY_TASK_STEP is not set"},
        {"the id missing", without(slurm("0", "0", "7", "1", "8"), "SLURM_ARRAY_TASK_ID"),
         std::nullopt, "SLURM_ARRAY_TASK_ID is not set"},
        {"an id that is no number", slurm("x3", "0", "7", "1", "8"), std::nullopt,
         "SLURM_ARRAY_TASK_ID is \"x3\", not a whole number"},
        {"a negative count", slurm("0", "0", "7", "1", "-8"), std::nullopt, "not a whole number"},
        {"a Slurm job that is no array", Variables{{"SLURM_JOB_ID", "77"}}, std::nullopt,
         "not an array job"},
        {"AWS Batch", Variables{{"AWS_BATCH_JOB_ARRAY_INDEX", "3"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "64"}},
         Shard{3, 64}},
        {"AWS Batch, last", Variables{{"AWS_BATCH_JOB_ARRAY_INDEX", "63"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "64"}},
         Shard{63, 64}},
        {"AWS Batch without the size", Variables{{"AWS_BATCH_JOB_ARRAY_INDEX", "3"}}, std::nullopt,
         "AWS_BATCH_JOB_ARRAY_SIZE is not set"},
        {"AWS Batch, index past the size",
         Variables{{"AWS_BATCH_JOB_ARRAY_INDEX", "64"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "64"}},
         std::nullopt, "contradict"},
        {"AWS Batch of size 0",
         Variables{{"AWS_BATCH_JOB_ARRAY_INDEX", "0"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "0"}},
         std::nullopt, "contradict"},
        {"both engines at once",
         [&] {
             // Each engine's variables would be valid on their own here; together they must still
             // be refused rather than one engine being chosen silently.
             Variables both = slurm("0", "0", "7", "1", "8");
             both["AWS_BATCH_JOB_ARRAY_INDEX"] = "0";
             both["AWS_BATCH_JOB_ARRAY_SIZE"] = "8";
             return both;
         }(),
         std::nullopt, "both Slurm and AWS Batch"},
        {"Kubernetes gives no count", Variables{{"JOB_COMPLETION_INDEX", "4"}}, std::nullopt,
         "--shard \"$JOB_COMPLETION_INDEX/COMPLETIONS\""},
        {"no engine", Variables{{"HOME", "/root"}}, std::nullopt, "no array job's variables"},
    };
    for (const Case& test : cases) {
        // Adapts the case's map to the name-to-optional lookup that ShardFromEnvironment takes, so
        // an unset variable comes back as nullopt and not as an empty value.
        const auto lookup = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = test.variables.find(name);
            if (found == test.variables.end()) return std::nullopt;
            return found->second;
        };
        std::string problem;
        EXPECT_EQ(tovincli::ShardFromEnvironment(lookup, problem), test.shard) << test.what;
        // The refusal must contain the case's expected words.
        EXPECT_NE(problem.find(test.reasonHolds), std::string::npos)
            << test.what << ": " << problem;
        // A share and a problem never come together: problem is empty exactly when a share is
        // returned.
        if (test.shard) EXPECT_EQ(problem, "") << test.what;
        else EXPECT_NE(problem, "") << test.what;
    }
}

// The hash is written down so that other tools can predict a share: 64-bit
// FNV-1a over the bytes of the result's path below the output folder.
TEST(ShardTest, TheResultPathHashIsFnv1a64OfItsBytes) {
    // The empty path hashes to FNV-1a's 64-bit offset basis, since no byte is folded in.
    const std::pair<const char*, uint64_t> cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    // Paths are passed as text; any other tool that hashes the same bytes must get these same
    // values.
    for (const auto& [path, hash] : cases) EXPECT_EQ(tovincli::ResultPathHash(path), hash) << path;
    // Bytes, not characters: UTF-8 as it is, whatever the locale.
    EXPECT_NE(tovincli::ResultPathHash("caf\xc3\xa9.png"), tovincli::ResultPathHash("cafe.png"));
    // Pins the rule that picks a share: index = hash % N. For "a" with N = 7, only the index equal
    // to its hash mod 7 takes it, and the next index, wrapping at 7, does not.
    EXPECT_TRUE(tovincli::ShardTakes({static_cast<unsigned>(0xaf63dc4c8601ec8cULL % 7), 7}, "a"));
    EXPECT_FALSE(tovincli::ShardTakes({static_cast<unsigned>(0xaf63dc4c8601ec8cULL % 7 + 1) % 7, 7}, "a"));
}

// GroupedDigits puts a comma before each group of three digits, counting from the right: 12480
// gives "12,480" and 999 gets no comma.
TEST(ShardTest, CountsAreGroupedInThrees) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {12480, "12,480"}, {99840, "99,840"},
        {100000, "100,000"}, {1234567, "1,234,567"}};
    for (const auto& [number, text] : cases) EXPECT_EQ(tovincli::GroupedDigits(number), text);
}

// A random batch as ScanInputs gives it: pictures of a few names in a few
// folders, some below a folder given with -r, so that results clash by name,
// by extension and by folder.
std::vector<InputPicture> RandomBatch(std::mt19937& random, size_t count) {
    // The names include a space and UTF-8 bytes, and the extensions include jpg and JPG, which
    // differ only in case, so that results can clash.
    const char* names[] = {"a", "b", "IMG_0001", "photo one", "\xc3\xa9t\xc3\xa9", "x"};
    const char* extensions[] = {"jpg", "JPG", "png", "heic", "tif"};
    const char* folders[] = {"", "DCIM", "trip/day 1", "trip/day 2", "\xe5\x86\x99\xe7\x9c\x9f"};
    std::vector<InputPicture> pictures;
    std::set<std::string> paths;
    // Only 6 × 5 × 5 × 2 = 300 distinct paths can be drawn, so count must stay at or below 300 or
    // this loop never ends; the callers ask for at most 59.
    while (pictures.size() < count) {
        const std::string name = names[random() % std::size(names)];
        const std::string extension = extensions[random() % std::size(extensions)];
        const std::string folder = folders[random() % std::size(folders)];
        // Half the pictures are placed under "given/", as if found by -r below a folder named on
        // the command line.
        const bool belowGiven = random() % 2;  // found by -r below "given"
        const std::string path = (belowGiven ? "given/" : "") + folder + (folder.empty() ? "" : "/") +
                                 name + "." + extension;
        // A path drawn twice is drawn again, so every picture's source and label are unique.
        if (!paths.insert(path).second) continue;
        InputPicture picture;
        picture.source = picture.label = path;
        picture.name = name;
        picture.sourceExtension = extension;
        // Only pictures below "given" get a subFolder, which is relative to "given" (for example
        // "trip/day 1"). The others get an empty subFolder, and their folder is the parent of
        // their whole path.
        picture.subFolder = belowGiven ? fs::path(folder) : fs::path();
        picture.folder = belowGiven ? folder : fs::path(path).parent_path().string();
        // Device 1 and inodes counted from 1 give each picture a file identity of its own.
        picture.device = 1;
        picture.inode = pictures.size() + 1;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// Every picture of the plan, each as its label with the pictures that share
// its result (its group), and how the plan took it.
std::map<std::string, std::string> PlannedPictures(const tovincli::BatchPlan& plan) {
    // Maps each picture's label to how the plan took it, so two plans can be compared as wholes.
    std::map<std::string, std::string> planned;
    const auto add = [&](const std::string& label, const std::string& how) {
        // emplace fails on a label already present, which catches a picture that appears in more
        // than one of the plan's lists.
        EXPECT_TRUE(planned.emplace(label, how).second) << label << " planned twice";
    };
    // Joins the group's inputs with ";" in task order, so two descriptions match only when the
    // group holds the same members in the same order.
    const auto group = [](const std::vector<PictureTask>& tasks) {
        std::string members;
        for (const PictureTask& task : tasks) members += task.input + ";";
        return members;
    };
    for (const auto& tasks : plan.work)
        for (const PictureTask& task : tasks) add(task.input, "work " + group(tasks));
    for (const auto& tasks : plan.clashesOverKeptResults)
        for (const PictureTask& task : tasks) add(task.input, "kept " + group(tasks));
    // A skipped picture is recorded with its output path; a refused one with its reason.
    for (const PictureTask& task : plan.skipped) add(task.input, "skipped " + task.output.string());
    for (const tovincli::Refusal& refusal : plan.refused) add(refusal.input, "refused " + refusal.reason);
    return planned;
}

// Over N = 1...9 shares and random batches, with and without existing
// results: the shares are disjoint, together they are the batch planned
// whole, each planned exactly as in the whole run (so no clash group is split),
// and a picture added to the batch moves no other picture to another share.
TEST(ShardTest, SharesSplitABatchByWholeGroupsAndAnAddedPictureMovesNoOther) {
    // The fixed seed 29 makes every run draw the same batches.
    std::mt19937 random(29);
    const char* templates[] = {"", "{dir}/{name}.{ext}", "{name}-{srcext}.{ext}", "{style}/{name}.{ext}",
                               "{dir}/{name}-{srcext}.{ext}"};
    std::set<fs::path> existing;
    tovincli::FileQueries files;
    // Existence is answered from the set, not from the disk, and identity never supplies one, so
    // the plans depend only on the batch and the set.
    files.exists = [&](const fs::path& path) { return existing.count(path) > 0; };
    files.identity = [](const fs::path&, dev_t&, ino_t&) { return false; };
    // Counts work groups of more than one picture, so the final check proves the batches really
    // produced clashes for the shares to keep together.
    size_t clashGroupsSeen = 0;
    for (int round = 0; round < 60; ++round) {
        const std::vector<InputPicture> batch = RandomBatch(random, 10 + random() % 50);
        const tovincli::NamingRule naming{"out", templates[round % std::size(templates)], "Film",
                                          "png", false};
        existing.clear();
        // On odd rounds, about a third of the first outputs of a whole plan are marked as
        // existing. This happens before the plans below are made, so the whole run and every share
        // see the same files.
        if (round % 2)  // some results there already: skips and clashes over kept results
            for (const auto& tasks : tovincli::PlanBatch(batch, naming, files).work)
                if (random() % 3 == 0) existing.insert(tasks.front().output);
        const auto whole = PlannedPictures(tovincli::PlanBatch(batch, naming, files));
        for (const auto& tasks : tovincli::PlanBatch(batch, naming, files).work)
            clashGroupsSeen += tasks.size() > 1;
        // Every picture of the batch appears in the whole plan exactly once.
        ASSERT_EQ(whole.size(), batch.size());

        // The "added/" prefix gives the new picture a label and source that no batch path starts
        // with.
        InputPicture added = RandomBatch(random, 1).front();
        added.label = "added/" + added.label;
        added.source = added.label;  // a path of its own
        std::vector<InputPicture> grown = batch;
        // The new picture is inserted at a random position, since a share must not depend on
        // order. The batch holds at least 10 pictures, so the modulus is never 0.
        grown.insert(grown.begin() + random() % grown.size(), added);
        for (unsigned count = 1; count <= 9; ++count) {
            std::map<std::string, std::string> together;
            std::map<std::string, unsigned> shareOf;
            for (unsigned index = 0; index < count; ++index) {
                const tovincli::BatchPlan plan =
                    tovincli::PlanBatch(batch, naming, files, Shard{index, count});
                const auto share = PlannedPictures(plan);
                // otherShares must count exactly the pictures this share leaves to the other
                // shares.
                EXPECT_EQ(plan.otherShares, batch.size() - share.size());
                for (const auto& [label, how] : share) {
                    // emplace fails if an earlier share already planned this label, which proves
                    // the shares are disjoint.
                    EXPECT_TRUE(together.emplace(label, how).second) << label << " in two shares";
                    shareOf[label] = index;
                }
                // Each machine may mount the shared output folder elsewhere.
                tovincli::NamingRule mounted = naming;
                // Only the output folder's location changes, and the share must take the same
                // labels. This holds because the hash covers the result's path below the output
                // folder.
                mounted.outputFolder = "/mnt/shared/out";
                std::set<std::string> labels, mountedLabels;
                for (const auto& [label, how] : share) labels.insert(label);
                for (const auto& [label, how] : PlannedPictures(
                         tovincli::PlanBatch(batch, mounted, files, Shard{index, count})))
                    mountedLabels.insert(label);
                EXPECT_EQ(mountedLabels, labels) << "the share depends on where the output folder lies";
                // Plans the grown batch for the same share and checks only labels already placed
                // by this or an earlier share. None of them may now sit in another share.
                for (const auto& [label, how] : PlannedPictures(
                         tovincli::PlanBatch(grown, naming, files, Shard{index, count})))
                    if (shareOf.count(label) && label != added.label) {
                        EXPECT_EQ(shareOf[label], index) << label << " moved when a picture was added";
                    }
            }
            // Comparing how each picture was planned, and not only its label, shows that each
            // picture is planned exactly as in the whole run and that no clash group is split.
            EXPECT_EQ(together, whole) << count << " shares, template " << naming.nameTemplate;
        }
    }
    EXPECT_GT(clashGroupsSeen, 50u) << "the batches hold clashes to split";
}

// Names split the same however the list's bytes arrive in pieces.
TEST(NameListTest, NamesSplitAtTheirSeparatorWhateverThePieces) {
    using namespace std::string_literals;
    // A name exactly as long as the limit is accepted; one byte more is refused, and the cases'
    // messages give that limit as 4095 bytes.
    const std::string longest(tovincli::kLongestListedName, 'n');
    // nul chooses NUL bytes as separators instead of line ends. problem is the expected start of
    // Problem(), and empty when the list is sound.
    struct Case {
        std::string list;
        bool nul;
        std::vector<std::string> names;
        const char* problem = "";
    };
    // Empty lines are dropped, while leading and trailing spaces are kept. A lone "-" is listed as
    // "./-". In NUL mode, newlines and tabs stay inside names.
    const Case cases[] = {
        {"a.jpg\nphoto one.png\n\xc3\xa9t\xc3\xa9.tif\n", false,
         {"a.jpg", "photo one.png", "\xc3\xa9t\xc3\xa9.tif"}},
        {"no end of line.jpg", false, {"no end of line.jpg"}},
        {"\n\na.jpg\n\n", false, {"a.jpg"}},
        {" lead and trail .jpg \n", false, {" lead and trail .jpg "}},
        {"-\n", false, {"./-"}},
        {"two\nlines.jpg\0tab\there.png\0"s, true, {"two\nlines.jpg", "tab\there.png"}},
        {"last.png", true, {"last.png"}},
        {"a\0b\n"s, false, {}, "line 1 holds a NUL byte; a list whose names end in NUL bytes needs -0"},
        {longest + "\n" + longest, false, {longest, longest}},
        {"a\n" + longest + "x\n", false, {}, "line 2 is longer than 4095 bytes"},
        {longest + "x", true, {}, "name 1 is longer than 4095 bytes"},
    };
    for (const Case& test : cases) {
        // Pieces of 1, 3 and 65536 bytes: the last holds each case's whole list, so one Add call
        // sees it all.
        for (const size_t piece : {size_t{1}, size_t{3}, size_t{1} << 16}) {
            tovincli::NameListSplitter splitter(test.nul);
            bool sound = true;
            // Feeding stops at the first Add that fails, as a caller would stop.
            for (size_t at = 0; at < test.list.size() && sound; at += piece)
                sound = splitter.Add(std::string_view(test.list).substr(at, piece));
            // Finish is needed to give the last name when it has no separator after it, as in "no
            // end of line.jpg". It is called only while the list is still sound.
            sound = sound && splitter.Finish();
            EXPECT_EQ(sound, *test.problem == 0) << test.list.substr(0, 40);
            // Only as many leading characters as the expected text has are compared, so the
            // message may carry more after it.
            EXPECT_EQ(splitter.Problem().substr(0, std::strlen(test.problem)), test.problem);
            if (sound) {
                EXPECT_EQ(splitter.Names(), test.names) << test.list.substr(0, 40);
            }
        }
    }
}

// cpu.max holds "quota period". The count of whole CPUs is rounded up: 150000/100000 gives 2 and
// 1000/100000 gives 1. "max", a missing period or a period of 0 gives nullopt.
TEST(CpuQuotaTest, QuotasInWholeCpus) {
    const std::pair<const char*, std::optional<unsigned>> v2[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u}, {"150000 100000", 2u},
        {"50000 100000\n", 1u},         {"1000 100000\n", 1u},   {"6400000 100000\n", 64u},
        {"", std::nullopt},              {"200000", std::nullopt}, {"x 100000", std::nullopt},
        {"200000 0", std::nullopt},
    };
    for (const auto& [text, cpus] : v2) EXPECT_EQ(tovincli::CpusOfCpuMax(text), cpus) << text;
    // Under v1, the quota and period come from two files. A quota of -1 means none, and
    // 250000/100000 rounds up to 3.
    const std::tuple<const char*, const char*, std::optional<unsigned>> v1[] = {
        {"-1\n", "100000\n", std::nullopt}, {"200000\n", "100000\n", 2u},
        {"250000\n", "100000\n", 3u},       {"50000", "100000", 1u},
        {"200000", "", std::nullopt},
    };
    for (const auto& [quota, period, cpus] : v1)
        EXPECT_EQ(tovincli::CpusOfCfsQuota(quota, period), cpus) << quota << " / " << period;
}

// The quota found through /proc/self/cgroup: the process's own cgroup and
// those above it, the smallest counting, in v2's tree or v1's cpu controller.
TEST(CpuQuotaTest, TheSmallestQuotaOfTheProcesssCgroupAndThoseAboveIt) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Files files;
        std::optional<unsigned> cpus;
    };
    // Worked example: in the pod case, c1 has "max", pod1 allows 3 CPUs and kubepods allows 64, so
    // the smallest, 3, counts. Under v1, the controller list "cpu,cpuacct" names the mount folder,
    // and when the cgroup's own path is missing there, the controller's root files are read
    // instead.
    const Case cases[] = {
        {"v2, a pod of 2 CPUs",
         {{"/proc/self/cgroup", "0::/kubepods/pod1/c1\n"},
          {"/sys/fs/cgroup/kubepods/pod1/c1/cpu.max", "200000 100000\n"}},
         2u},
        {"v2, the quota on the pod above the container",
         {{"/proc/self/cgroup", "0::/kubepods/pod1/c1\n"},
          {"/sys/fs/cgroup/kubepods/pod1/c1/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/kubepods/pod1/cpu.max", "300000 100000\n"},
          {"/sys/fs/cgroup/kubepods/cpu.max", "6400000 100000\n"}},
         3u},
        {"v2 in a cgroup namespace: the root is the container's",
         {{"/proc/self/cgroup", "0::/\n"}, {"/sys/fs/cgroup/cpu.max", "150000 100000\n"}}, 2u},
        {"v2 without a quota",
         {{"/proc/self/cgroup", "0::/user.slice\n"},
          {"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
         std::nullopt},
        {"v1, cpu and cpuacct mounted together",
         {{"/proc/self/cgroup", "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "400000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         4u},
        {"v1, the host's path not mounted in the container: its root",
         {{"/proc/self/cgroup", "4:cpuacct,cpu:/docker/abc\n"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
         1u},
        {"v1 without a quota",
         {{"/proc/self/cgroup", "4:cpu,cpuacct:/\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1, a quota only on a controller that is not cpu",
         {{"/proc/self/cgroup", "5:memory:/a\n"},
          {"/sys/fs/cgroup/memory/a/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/cgroup/memory/a/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"no /proc", {}, std::nullopt},
    };
    for (const Case& test : cases) {
        // Adapts the map to the reader CpuQuota takes: a path not in the map reads as nullopt, so
        // the "no /proc" case gives no quota.
        const auto read = [&](const std::string& path) -> std::optional<std::string> {
            const auto found = test.files.find(path);
            if (found == test.files.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(tovincli::CpuQuota(read), test.cpus) << test.what;
    }
}

}  // namespace
}  // namespace tovintest
