// Styles of one's own, without root: folders searched before the module's own
// style folder (--styles DIR, then the per-user folder), gathered into the
// private module folder (private_module.h) through which the module, which
// reads only the one folder its settings file names, sees them all.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "module_settings.h"

namespace tovincli {

// $XDG_DATA_HOME/tovin/styles, or ~/.local/share/tovin/styles.
std::filesystem::path PerUserStyleFolder();

// Where private module folders are made: $XDG_RUNTIME_DIR/tovin/modules where
// that is set, else $XDG_CACHE_HOME/tovin/modules, or ~/.cache/tovin/modules.
std::filesystem::path PrivateModulesFolder();

// The folders of one's own styles, in the order they are searched: each
// --styles folder as given, then the per-user folder if it exists. Throws
// ModuleError for a --styles folder that is not a folder.
std::vector<std::filesystem::path> OwnStyleFolders(const std::vector<std::string>& styleDirs);

struct GatheredStyle {
    std::string name;
    std::filesystem::path folder;  // the folder it is taken from
};

struct HiddenStyle {
    std::string name;
    std::filesystem::path folder;     // where it lies, unused
    std::filesystem::path usedFolder; // the earlier folder whose style of that name is used
};

struct GatheredStyles {
    std::vector<GatheredStyle> styles;  // sorted by name
    std::vector<HiddenStyle> hidden;
};

// Every sub-folder of the folders by its name. A name found in two folders is
// taken from the folder searched first; the later one is hidden.
GatheredStyles GatherStyles(const std::vector<std::filesystem::path>& folders);

// The folders styles are read from, first searched first: the own folders,
// then the module's style folder (if its settings name one).
std::vector<std::filesystem::path> SearchedStyleFolders(
    const StyleSettings& moduleSettings, const std::vector<std::filesystem::path>& ownFolders);

}  // namespace tovincli
