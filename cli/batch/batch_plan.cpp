#include "batch_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "folder_access.h"
#include "text.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// One name of a file: the folder it is listed in (by identity, so "a.jpg",
// "./a.jpg" and a path through a linked folder are one) and its name there.
// A hard link or a symbolic link is another name, with a result of its own.
struct FileName {
    dev_t folderDevice;
    ino_t folderInode;
    std::string name;
    bool operator<(const FileName& other) const {
        return std::tie(folderDevice, folderInode, name) <
               std::tie(other.folderDevice, other.folderInode, other.name);
    }
};

bool NameOf(const std::string& path, FileName& name) {
    const fs::path file(path);
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) return false;
    name = {info.st_dev, info.st_ino, file.filename().string()};
    return true;
}

std::string Extension(const std::string& name) {
    const std::string extension = fs::path(name).extension().string();
    return extension.empty() ? "" : extension.substr(1);
}

// Folders below a folder given are at most this deep: the bound keeps a
// tree that is not what it seems from exhausting descriptors or the stack.
constexpr int kDeepestFolder = 128;

struct Walker {
    bool recursive = false;
    bool skips = false;  // skip (the output folder) is inside a folder given
    struct stat skip {};
    InputScan scan;
    std::set<FileName> seen;

    // A file the user named: links followed. folder is what {dir} gives it.
    void AddNamed(const std::string& path, const std::string& folder) {
        InputFile input;
        std::string reason;
        if (!OpenInput(InputLocation(path), input, reason)) {
            scan.refused.push_back({path, std::move(reason)});
            return;
        }
        FileName name;
        if (!NameOf(path, name) || !seen.insert(std::move(name)).second) return;
        scan.pictures.push_back({InputLocation(path), path, fs::path(path).stem().string(), {},
                                 input.info.st_dev, input.info.st_ino, folder, Extension(path)});
    }

    // A file found in a folder of the walk, opened through the folder's
    // descriptor; a link only where nobody else could have placed it.
    void AddFound(const std::shared_ptr<const Descriptor>& top, int folder,
                  const struct stat& folderInfo, const fs::path& below, const fs::path& shown,
                  const std::string& name) {
        InputFile input;
        std::string reason;
        if (!OpenInputAt(folder, name, LinkUse::IfTrusted, input, reason)) {
            scan.refused.push_back({(shown / name).string(), std::move(reason)});
            return;
        }
        if (!seen.insert({folderInfo.st_dev, folderInfo.st_ino, name}).second) return;
        scan.pictures.push_back({InputLocation(top, (below / name).string()), (shown / name).string(),
                                 fs::path(name).stem().string(), below, input.info.st_dev,
                                 input.info.st_ino, below.string(), Extension(name)});
    }

    // A folder's pictures sorted by name, then its sub-folders' in the same
    // way, each entered through the folder's descriptor without following a link.
    void AddFolder(const std::shared_ptr<const Descriptor>& top, int folder, const fs::path& below,
                   const fs::path& shown, int depth) {
        struct stat info;
        if (fstat(folder, &info) != 0) {
            scan.refused.push_back({shown.string(), std::strerror(errno)});
            return;
        }
        if (skips && info.st_dev == skip.st_dev && info.st_ino == skip.st_ino) return;
        std::vector<std::string> names;
        std::string reason;
        if (!ListFolder(folder, names, reason)) {
            scan.refused.push_back({shown.string(), std::move(reason)});
            return;
        }
        std::vector<std::string> files, folders;
        for (const std::string& name : names) {
            if (name.rfind('.', 0) == 0) continue;  // hidden
            struct stat entry;
            if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(entry.st_mode)) {
                folders.push_back(name);
            } else if (IsPictureFileName(name)) {
                files.push_back(name);
            }
        }
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        for (const std::string& file : files) AddFound(top, folder, info, below, shown, file);
        for (const std::string& sub : folders) {
            if (depth >= kDeepestFolder) {
                scan.refused.push_back({(shown / sub).string(), "lies more than " +
                                                                   std::to_string(kDeepestFolder) +
                                                                   " folders deep; not read"});
                continue;
            }
            const Level level = OpenLevel(folder, sub);
            if (level.problem != LevelProblem::None) {
                // Changed since it was listed (a folder swapped for a link...).
                scan.refused.push_back({(shown / sub).string(),
                                        LevelProblemText(level, (shown / sub).string())});
                continue;
            }
            AddFolder(top, level.folder.get(), below / sub, shown / sub, depth + 1);
        }
    }
};

}  // namespace

std::string OutputFolderProblem(const std::vector<std::string>& inputs, bool recursive,
                                const fs::path& outputFolder) {
    if (!recursive || outputFolder.empty()) return {};
    for (const std::string& input : inputs) {
        std::error_code error;
        if (fs::is_directory(input, error) && fs::equivalent(input, outputFolder, error))
            return "the output folder " + outputFolder.string() + " is the folder -r frames (" +
                   input + "): results would lie among the pictures; give -o another folder";
    }
    return {};
}

InputScan ScanInputs(const std::vector<std::string>& inputs, bool recursive,
                     const fs::path& skipFolder) {
    Walker walker;
    walker.recursive = recursive;
    walker.skips = !skipFolder.empty() && stat(skipFolder.c_str(), &walker.skip) == 0;
    for (const std::string& input : inputs) {
        // A folder given is opened once, following a link (the user named it);
        // everything below it is reached through this descriptor.
        auto top = recursive ? std::make_shared<const Descriptor>(
                                   open(input.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
                             : nullptr;
        if (top && top->valid())
            walker.AddFolder(top, top->get(), {}, input, 0);
        else
            walker.AddNamed(input, fs::path(input).parent_path().string());
    }
    return std::move(walker.scan);
}

namespace {

constexpr const char* kFields[] = {"{name}", "{style}", "{ext}", "{dir}", "{srcext}"};

bool Holds(const std::string& nameTemplate, const char* field) {
    return (nameTemplate.empty() ? std::string("{name}.{ext}") : nameTemplate).find(field) !=
           std::string::npos;
}

// Whether a path stays below the folder it is taken in: relative, without "..".
bool StaysBelow(const fs::path& path) {
    if (path.is_absolute()) return false;
    return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// The result's path below the output folder: the name split at each /, with
// empty and "." parts left out (an empty {dir} adds no folder).
fs::path PathBelowOutput(const std::string& name) {
    fs::path below;
    for (const fs::path& part : fs::path(name))
        if (!part.empty() && part != "." && part != "/") below /= part;
    return below;
}

}  // namespace

std::string ResultName(const std::string& nameTemplate, const NameValues& values) {
    const std::string& pattern = nameTemplate.empty() ? "{name}.{ext}" : nameTemplate;
    const std::string filled[] = {values.name, values.style, values.extension, values.folder,
                                  values.sourceExtension};
    std::string result;
    for (size_t at = 0; at < pattern.size();) {
        bool replaced = false;
        for (size_t i = 0; i < std::size(kFields) && !replaced; ++i) {
            if (pattern.compare(at, std::strlen(kFields[i]), kFields[i]) == 0) {
                result += filled[i];
                at += std::strlen(kFields[i]);
                replaced = true;
            }
        }
        if (!replaced) result += pattern[at++];
    }
    return result;
}

std::string NameTemplateProblem(const std::string& nameTemplate, const std::string& style,
                                const std::string& extension,
                                const std::function<bool(const std::string&)>& extensionFits) {
    if (nameTemplate.empty()) return {};
    // Every brace must open a known field.
    std::string rest = ResultName(nameTemplate, NameValues{});
    if (rest.find_first_of("{}") != std::string::npos)
        return "--name \"" + nameTemplate + "\" holds an unknown field; it knows {name}, "
               "{style}, {ext}, {dir} and {srcext}";
    if (!StaysBelow(ResultName(nameTemplate, {"x", "x", "x", "x", "x"})))
        return "--name \"" + nameTemplate + "\" leads out of the output folder (a / at its "
               "start or a .. part); results stay inside it";
    const std::string sample =
        PathBelowOutput(ResultName(nameTemplate, {"photo", style, extension, "", "jpg"})).string();
    const std::string fileName = fs::path(sample).filename().string();
    if (fileName.empty() || fileName == "." || fileName == ".." || !extensionFits(fileName))
        return "--name \"" + nameTemplate + "\" gives names like " + sample +
               ", which do not end in ." + extension + " (put {ext} or ." + extension +
               " at its end)";
    return {};
}

FileQueries RealFileQueries() {
    FileQueries queries;
    queries.exists = [](const fs::path& path) {
        std::error_code error;
        return fs::exists(fs::symlink_status(path, error));
    };
    queries.identity = [](const fs::path& path, dev_t& device, ino_t& inode) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) return false;
        device = info.st_dev;
        inode = info.st_ino;
        return true;
    };
    return queries;
}

namespace {

// The picture of the batch that lies at path, as messages show it; empty when none.
std::string InputAt(const fs::path& path, const std::map<std::pair<dev_t, ino_t>, std::string>& inputs,
                    const FileQueries& files) {
    dev_t device = 0;
    ino_t inode = 0;
    if (!files.identity(path, device, inode)) return {};
    const auto input = inputs.find({device, inode});
    return input == inputs.end() ? std::string() : input->second;
}

}  // namespace

std::string ClashReason(const PictureTask& refused, const PictureTask& claimedBy,
                        const std::string& nameTemplate) {
    std::string reason =
        "its result " + refused.output.string() + " is already the result of " + claimedBy.input;
    const std::pair<const char*, bool> fields[] = {
        {"{name}", refused.values.name != claimedBy.values.name},
        {"{srcext}", refused.values.sourceExtension != claimedBy.values.sourceExtension},
        {"{dir}", refused.values.folder != claimedBy.values.folder}};
    for (const auto& [field, tellsApart] : fields)
        if (tellsApart && !Holds(nameTemplate, field))
            return reason + "; --name with " + field + " keeps both";
    return reason;
}

namespace {

// The pictures that want one result, in the order given.
struct ResultGroup {
    fs::path belowOutput;  // the result's path below the output folder
    std::vector<PictureTask> tasks;
};

}  // namespace

BatchPlan PlanBatch(const std::vector<InputPicture>& pictures, const NamingRule& naming,
                    const FileQueries& files, const Shard& shard) {
    BatchPlan plan;
    std::vector<ResultGroup> groups;
    std::map<fs::path, size_t> groupFor;  // result path -> its entry in groups
    // With {dir} the template places results in folders itself.
    const bool placesInFolders = Holds(naming.nameTemplate, "{dir}");
    for (const InputPicture& picture : pictures) {
        const NameValues values{picture.name, naming.style, naming.extension, picture.folder,
                                picture.sourceExtension};
        if (placesInFolders && !StaysBelow(picture.folder)) {
            if (!ShardTakes(shard, picture.label)) {
                ++plan.otherShares;
                continue;
            }
            plan.refused.push_back(
                {picture.label, "its folder " + picture.folder +
                                    " cannot be {dir}: results stay inside the output folder "
                                    "(name the picture by a path below the current folder, "
                                    "without ..)"});
            continue;
        }
        fs::path below = (placesInFolders ? fs::path() : picture.subFolder) /
                         PathBelowOutput(ResultName(naming.nameTemplate, values));
        PictureTask task{picture.label, picture.source, naming.outputFolder / below, values};
        const auto [entry, added] = groupFor.emplace(task.output, groups.size());
        if (added) groups.push_back({std::move(below), {}});
        groups[entry->second].tasks.push_back(std::move(task));
    }

    std::map<std::pair<dev_t, ino_t>, std::string> inputs;  // -> as messages show it
    for (const InputPicture& picture : pictures)
        inputs.emplace(std::make_pair(picture.device, picture.inode), picture.label);
    for (ResultGroup& group : groups) {
        // Whole groups go to one share, so that a clash is decided where all its pictures are.
        if (!ShardTakes(shard, group.belowOutput.generic_string())) {
            plan.otherShares += group.tasks.size();
            continue;
        }
        const fs::path& output = group.tasks.front().output;
        if (const std::string input = InputAt(output, inputs, files); !input.empty()) {
            // Inputs are never written, --overwrite or not.
            for (const PictureTask& task : group.tasks)
                plan.refused.push_back(
                    {task.input, "its result " + output.string() + " would replace " +
                                     (input == task.input ? "the picture itself"
                                                          : input + ", a picture of this batch")});
        } else if (naming.overwrite || !files.exists(output)) {
            plan.work.push_back(std::move(group.tasks));
        } else if (group.tasks.size() == 1) {
            plan.skipped.push_back(std::move(group.tasks.front()));
        } else {
            plan.clashesOverKeptResults.push_back(std::move(group.tasks));
        }
    }
    return plan;
}

}  // namespace tovincli
