// Planning a batch before any picture is decoded: which files are pictures to
// read, under which names their results go, and which are skipped or refused.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "input_file.h"
#include "input_files.h"
#include "shard.h"

namespace tovincli {

// A file to frame, as the user named it or as found in a folder they named.
struct InputPicture {
    InputLocation source;                // where it is read
    std::string label;                   // as messages show it
    std::string name;                    // for {name}: its file name without the extension
    std::filesystem::path subFolder;     // below the output folder: where it lay below a folder given
    dev_t device = 0;                    // the file's identity, so that no result replaces it
    ino_t inode = 0;
    std::string folder;           // for {dir}: the folder it was named in, or its folder below a folder given
    std::string sourceExtension;  // for {srcext}: its own extension as written, without the dot
};

struct Refusal {
    std::string input;
    std::string reason;
};

struct InputScan {
    std::vector<InputPicture> pictures;  // in the order given; a folder's files sorted by name
    std::vector<Refusal> refused;
};

// Why the output folder cannot take the results: with recursive, it is one of
// the folders given to be framed (which would frame nothing, as the output
// folder is left out). Empty when it is another folder.
std::string OutputFolderProblem(const std::vector<std::string>& inputs, bool recursive,
                                const std::filesystem::path& outputFolder);

// The inputs as files: a folder gives its pictures (with recursive, those of
// its sub-folders too, each remembering its sub-folder; without it, the folder
// is refused), leaving out skipFolder (the output folder, when it lies inside).
// A name given twice ("a.jpg", "./a.jpg") is kept once; other names of one
// file (hard links, symbolic links) are each kept, each for a result of its own.
InputScan ScanInputs(const std::vector<std::string>& inputs, bool recursive,
                     const std::filesystem::path& skipFolder);

// The values of --name's fields for one picture.
struct NameValues {
    std::string name;             // {name}: the picture's name without its extension
    std::string style;            // {style}
    std::string extension;        // {ext}: the format's extension without its dot
    std::string folder;           // {dir}
    std::string sourceExtension;  // {srcext}
};

// The --name template with its fields filled in. Empty template:
// "{name}.{ext}".
std::string ResultName(const std::string& nameTemplate, const NameValues& values);

// Why the template cannot name results in this format, for a usage error: an
// unknown field, a path that leaves the output folder (.., or a / at its
// start), or names whose extension is not the format's (extensionFits tells
// whether a file name's extension stands for the format). Empty when it is
// sound.
std::string NameTemplateProblem(const std::string& nameTemplate, const std::string& style,
                                const std::string& extension,
                                const std::function<bool(const std::string&)>& extensionFits);

struct PictureTask {
    std::string input;            // the picture, as messages show it
    InputLocation source;         // where it is read
    std::filesystem::path output;
    NameValues values;  // what it gives --name's fields, to say which would keep a clash apart
};

// What the planner asks of the file system; the defaults ask the real one.
struct FileQueries {
    std::function<bool(const std::filesystem::path&)> exists;
    // The file's device and inode, or false when there is no such file.
    std::function<bool(const std::filesystem::path&, dev_t&, ino_t&)> identity;
};
FileQueries RealFileQueries();

struct BatchPlan {
    // Each entry: the pictures that want one result name, in the order given.
    // The first of them that decodes takes the name; the later ones that decode
    // are refused naming it, so a file that fails never costs another its result.
    std::vector<std::vector<PictureTask>> work;
    std::vector<PictureTask> skipped;  // their result exists and --overwrite is not given
    // Groups of more than one picture whose result exists and is kept: decoded
    // as those of work are, to say again which of them the others clash with;
    // nothing is written.
    std::vector<std::vector<PictureTask>> clashesOverKeptResults;
    std::vector<Refusal> refused;  // results that would replace a picture of the batch
    size_t otherShares = 0;        // pictures left to the other shares of the batch
};

struct NamingRule {
    std::filesystem::path outputFolder;
    std::string nameTemplate;
    std::string style;
    std::string extension;  // without its dot
    bool overwrite = false;
};

// Only the share's pictures are planned: the groups whose result path below
// the output folder the share takes (ShardTakes), and the pictures refused
// before they have one by their name as messages show it.
BatchPlan PlanBatch(const std::vector<InputPicture>& pictures, const NamingRule& naming,
                    const FileQueries& files = RealFileQueries(), const Shard& shard = {});

// "its result framed/x.png is already the result of a/x.jpg; --name with
// {srcext} keeps both": the field named is one the template lacks whose values
// tell the two pictures apart.
std::string ClashReason(const PictureTask& refused, const PictureTask& claimedBy,
                        const std::string& nameTemplate);

}  // namespace tovincli
