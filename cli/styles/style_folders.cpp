/*
 * Works out where styles are read from and which copy of each name wins. BaseFolder and the XDG
 * variables give the per-user style folder and the place for private module folders.
 * OwnStyleFolders lists the --styles folders, then the per-user folder, and SearchedStyleFolders
 * puts the module's own folder last. GatherStyles walks that list in order and keeps each
 * sub-folder name from the first folder holding it. Two folders count as one when fs::equivalent
 * says so, which is false whenever either of them does not exist.
 */
#include "style_folders.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include "module_error.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// An XDG base folder: the variable when it holds an absolute path (XDG's base
// directory rules ignore relative values), else the default under $HOME.
fs::path BaseFolder(const char* variable, const char* defaultUnderHome) {
    const char* value = std::getenv(variable);
    // An unset, empty or relative value falls through to the $HOME default.
    if (value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / defaultUnderHome;
    // An empty path when neither variable is absolute; every caller tests for empty before joining
    // onto it.
    return {};
}

bool IsFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

bool Contains(const std::vector<fs::path>& folders, const fs::path& folder) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const fs::path& listed) { return SameFolder(listed, folder); });
}

}  // namespace

fs::path PerUserStyleFolder() {
    const fs::path data = BaseFolder("XDG_DATA_HOME", ".local/share");
    return data.empty() ? fs::path() : data / "tovin" / "styles";
}

fs::path PrivateModulesFolder() {
    // A runtime folder is the user's own by XDG's rules, on a file system in
    // memory that is emptied at logout.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return fs::path(runtime) / "tovin" / "modules";
    const fs::path cache = BaseFolder("XDG_CACHE_HOME", ".cache");
    if (!cache.empty()) return cache / "tovin" / "modules";
    // The last fallback carries the user id, so two users on one machine get different folders
    // under the shared temporary directory.
    return fs::temp_directory_path() / ("tovin-" + std::to_string(getuid())) / "modules";
}

std::vector<fs::path> OwnStyleFolders(const std::vector<std::string>& styleDirs) {
    std::vector<fs::path> folders;
    for (const std::string& dir : styleDirs) {
        std::error_code error;
        // is_directory follows links; a failed check gives the system's message, e.g. "--styles
        // ./x: No such file or directory", else "not a folder".
        if (!fs::is_directory(dir, error))
            throw ModuleError("--styles " + dir + ": " +
                              (error ? error.message() : std::string("not a folder")));
        // Made absolute and normalized, so "./a/../b" is stored as <cwd>/b and listed the same
        // however it was typed.
        const fs::path folder = fs::absolute(dir).lexically_normal();
        // A folder given twice, or once through a link, is kept only at its first place.
        if (!Contains(folders, folder)) folders.push_back(folder);
    }
    const fs::path perUser = PerUserStyleFolder();
    // The per-user folder comes after every --styles folder, and only when it exists.
    if (!perUser.empty() && IsFolder(perUser) && !Contains(folders, perUser))
        folders.push_back(perUser);
    return folders;
}

std::vector<fs::path> SearchedStyleFolders(const StyleSettings& moduleSettings,
                                           const std::vector<fs::path>& ownFolders) {
    std::vector<fs::path> folders = ownFolders;
    const fs::path& moduleFolder = moduleSettings.styleFolder;
    // Appended last, so a style of one's own hides the module's style of the same name.
    if (!moduleFolder.empty() && !Contains(folders, moduleFolder))
        folders.push_back(moduleFolder.lexically_normal());
    return folders;
}

GatheredStyles GatherStyles(const std::vector<fs::path>& folders) {
    GatheredStyles gathered;
    std::map<std::string, fs::path> taken;
    for (const fs::path& folder : folders) {
        std::error_code error;
        // A folder that cannot be listed gives no styles, and an error partway through stops that
        // folder without a report.
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            std::error_code typeError;
            if (!entry->is_directory(typeError)) continue;
            const std::string name = entry->path().filename().string();
            // The first folder to claim a name keeps it: with folders A then B both holding Film,
            // taken maps Film to A and B's Film is recorded as hidden behind A.
            const auto [used, added] = taken.emplace(name, folder);
            if (!added) gathered.hidden.push_back({name, folder, used->second});
        }
    }
    // std::map iterates its keys in order, which is what makes styles sorted by name.
    for (const auto& [name, folder] : taken) gathered.styles.push_back({name, folder});
    return gathered;
}

}  // namespace tovincli
