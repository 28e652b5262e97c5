#include "style_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>

#include "module_error.h"
#include "setup/style_names.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// An XDG base folder: the variable when it holds an absolute path (XDG's base
// directory rules ignore relative values), else the default under $HOME.
fs::path BaseFolder(const char* variable, const char* defaultUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / defaultUnderHome;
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

constexpr const char kRunPrefix[] = "run-";  // a folder in use, or abandoned
constexpr const char kNewPrefix[] = "new-";  // a folder being prepared
constexpr const char kLockFile[] = "lock";
constexpr auto kPreparationGrace = std::chrono::hours(24);

bool OlderThan(const fs::path& path, fs::file_time_type::duration age) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    return !error && fs::file_time_type::clock::now() - written > age;
}

// Folders left by runs that ended without removing theirs (killed, or out of
// power): a run folder whose lock nobody holds, and a folder whose preparation
// never finished.
void RemoveAbandonedFolders(const fs::path& parent) {
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.rfind(kRunPrefix, 0) == 0) {
            const int lock = open((entry->path() / kLockFile).c_str(), O_RDWR | O_CLOEXEC);
            if (lock < 0) continue;
            std::error_code ignored;
            if (flock(lock, LOCK_EX | LOCK_NB) == 0) fs::remove_all(entry->path(), ignored);
            close(lock);
        } else if (name.rfind(kNewPrefix, 0) == 0 && OlderThan(entry->path(), kPreparationGrace)) {
            std::error_code ignored;
            fs::remove_all(entry->path(), ignored);
        }
    }
}

std::string EscapeXml(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

void WriteSettings(const fs::path& file, const std::vector<std::string>& preloaded) {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tovin>\n"
        << "  <TovinFolderPath>styles</TovinFolderPath>\n";
    for (const std::string& name : preloaded)
        out << "  <Preload>" << EscapeXml(name) << "</Preload>\n";
    out << "</Tovin>\n";
    out.close();
    if (!out) throw fs::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
}

// A hard link costs nothing where the file system allows it; a copy elsewhere.
void PlaceModule(const fs::path& module, const fs::path& target) {
    std::error_code error;
    fs::create_hard_link(fs::canonical(module), target, error);
    if (error) fs::copy_file(fs::canonical(module), target);
}

// tovin loads the module it places under the private folder, so nobody else may
// be able to put one there: the folder and the one above it must be real folders
// of this user that no one else can write to (the fallback under the shared
// temporary folder could have been made by anybody).
void RequireFolderOfOurOwn(const fs::path& folder) {
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        throw fs::filesystem_error("cannot examine", folder,
                                   std::error_code(errno, std::generic_category()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)))
        throw fs::filesystem_error("not a folder of this user's alone", folder,
                                   std::make_error_code(std::errc::permission_denied));
}

}  // namespace

fs::path PerUserStyleFolder() {
    const fs::path data = BaseFolder("XDG_DATA_HOME", ".local/share");
    return data.empty() ? fs::path() : data / "tovin" / "styles";
}

fs::path PrivateModulesFolder() {
    const fs::path cache = BaseFolder("XDG_CACHE_HOME", ".cache");
    if (!cache.empty()) return cache / "tovin" / "modules";
    return fs::temp_directory_path() / ("tovin-" + std::to_string(getuid())) / "modules";
}

std::vector<fs::path> OwnStyleFolders(const std::vector<std::string>& styleDirs) {
    std::vector<fs::path> folders;
    for (const std::string& dir : styleDirs) {
        std::error_code error;
        if (!fs::is_directory(dir, error))
            throw ModuleError("--styles " + dir + ": " +
                              (error ? error.message() : std::string("not a folder")));
        const fs::path folder = fs::absolute(dir).lexically_normal();
        if (!Contains(folders, folder)) folders.push_back(folder);
    }
    const fs::path perUser = PerUserStyleFolder();
    if (!perUser.empty() && IsFolder(perUser) && !Contains(folders, perUser))
        folders.push_back(perUser);
    return folders;
}

std::vector<fs::path> SearchedStyleFolders(const StyleSettings& moduleSettings,
                                           const std::vector<fs::path>& ownFolders) {
    std::vector<fs::path> folders = ownFolders;
    const fs::path& moduleFolder = moduleSettings.styleFolder;
    if (!moduleFolder.empty() && !Contains(folders, moduleFolder))
        folders.push_back(moduleFolder.lexically_normal());
    return folders;
}

GatheredStyles GatherStyles(const std::vector<fs::path>& folders) {
    GatheredStyles gathered;
    std::map<std::string, fs::path> taken;
    for (const fs::path& folder : folders) {
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            std::error_code typeError;
            if (!entry->is_directory(typeError)) continue;
            const std::string name = entry->path().filename().string();
            const auto [used, added] = taken.emplace(name, folder);
            if (!added) gathered.hidden.push_back({name, folder, used->second});
        }
    }
    for (const auto& [name, folder] : taken) gathered.styles.push_back({name, folder});
    return gathered;
}

PrivateModule::PrivateModule(const fs::path& modulePath, const StyleSettings& moduleSettings,
                             const std::vector<fs::path>& ownFolders) {
    const fs::path parent = PrivateModulesFolder();
    fs::path preparing;
    try {
        fs::create_directories(parent);
        RequireFolderOfOurOwn(parent.parent_path());
        RequireFolderOfOurOwn(parent);
        RemoveAbandonedFolders(parent);

        std::string pattern = (parent / kNewPrefix).string() + "XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw fs::filesystem_error("cannot make a folder", parent,
                                       std::error_code(errno, std::generic_category()));
        preparing = pattern;
        lock_ = open((preparing / kLockFile).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock_ < 0 || flock(lock_, LOCK_EX) != 0)
            throw fs::filesystem_error("cannot lock", preparing / kLockFile,
                                       std::error_code(errno, std::generic_category()));

        PlaceModule(modulePath, preparing / modulePath.filename());
        fs::create_directory(preparing / "styles");
        for (const GatheredStyle& style :
             GatherStyles(SearchedStyleFolders(moduleSettings, ownFolders)).styles)
            fs::create_directory_symlink(style.folder / style.name,
                                         preparing / "styles" / style.name);
        WriteSettings(preparing / tovin::kSettingsFileName, moduleSettings.preloaded);

        // Only a finished folder carries the name that says its lock guards it.
        const std::string suffix = preparing.filename().string().substr(sizeof kNewPrefix - 1);
        folder_ = parent / (kRunPrefix + suffix);
        fs::rename(preparing, folder_);
        module_ = folder_ / modulePath.filename();
    } catch (const fs::filesystem_error& failure) {
        std::error_code ignored;
        if (!preparing.empty()) fs::remove_all(preparing, ignored);
        if (lock_ >= 0) close(lock_);
        lock_ = -1;
        throw ModuleError("cannot prepare a module folder for styles of your own in " +
                          parent.string() + ": " + failure.code().message() + " (" +
                          failure.path1().string() + ")");
    }
}

PrivateModule::~PrivateModule() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    close(lock_);
}

fs::path PrivateModule::ModulePath() const { return module_; }

}  // namespace tovincli
