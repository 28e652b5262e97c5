// The output folder and the result folders under it. The output folder is
// taken as the user names it; below it, each folder is entered (or made) one
// name at a time without following a link, so that a link planted in the
// output tree cannot lead a result, or a replacement, anywhere else.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "descriptor.h"

namespace tovincli {

class OutputTree {
public:
    // Makes the output folder and those above it as needed, and opens it.
    // Empty, or why not.
    std::string MakeRoot(const std::filesystem::path& root);

    // The folder that is to hold target (a path under the root), entered
    // through descriptors and, with make, made where missing (as the umask
    // says). Invalid with reason when it cannot be.
    Descriptor EnterFolderOf(const std::filesystem::path& target, bool make, std::string& reason);

    // The output folder was moved or deleted: nothing more is written into
    // the folder it was, and EnterFolderOf fails saying so until Reopen.
    void Forget();
    // Opens a real folder (not a link) of the output folder's name again, as
    // the user made it. Empty when it is back or there is none yet; otherwise
    // why the folder of its name cannot take results.
    std::string Reopen(bool& back);
    // A descriptor of the output folder as written into now; invalid while forgotten.
    Descriptor Root();

    // Whether target's name is taken in its folder, reached as EnterFolderOf
    // reaches it without making anything: false where that folder is missing
    // or cannot be entered (writing there says why).
    bool Holds(const std::filesystem::path& target);

    // Removes the folders made (root included) that stayed empty, deepest
    // first, so that a run that frames nothing leaves nothing behind.
    void RemoveEmpty();

private:
    std::filesystem::path rootPath_;
    Descriptor root_;
    std::mutex mutex_;
    std::vector<std::filesystem::path> madeAbove_;  // the root and above, by path
    std::vector<std::filesystem::path> madeBelow_;  // relative to the root
};

}  // namespace tovincli
