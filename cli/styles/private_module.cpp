#include "private_module.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include "folder_access.h"
#include "module_error.h"
#include "setup/style_names.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

constexpr const char kRunPrefix[] = "run-";  // a folder in use, or abandoned
constexpr const char kNewPrefix[] = "new-";  // a folder being prepared
constexpr const char kLockFile[] = "lock";
constexpr const char* kMarkFile = kRunFolderMark;
constexpr const char* kMarkText = kRunFolderMarkText;
constexpr const char kStylesFolder[] = "styles";
constexpr auto kPreparationGrace = std::chrono::hours(24);

// A step of the preparation that failed; what() names the file and the reason.
struct PreparationFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string SystemReason(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Whether the folder name in parent is a real folder of the user's that
// carries tovin's mark, looked at without following a link.
bool CarriesMark(int parent, const std::string& name) {
    const Descriptor folder = OpenLevel(parent, name).folder;
    struct stat info;
    if (!folder.valid() || fstat(folder.get(), &info) != 0 || info.st_uid != geteuid()) return false;
    const Descriptor mark(openat(folder.get(), kMarkFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!mark.valid() || fstat(mark.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != geteuid())
        return false;
    const size_t length = std::strlen(kMarkText);
    char text[64];
    static_assert(sizeof kRunFolderMarkText < sizeof text);
    const ssize_t count = pread(mark.get(), text, sizeof text, 0);
    return count == static_cast<ssize_t>(length) && std::memcmp(text, kMarkText, length) == 0;
}

// Whether the run folder's lock is free: the run that made it has ended.
bool Abandoned(int parent, const std::string& name) {
    const Descriptor folder = OpenLevel(parent, name).folder;
    if (!folder.valid()) return false;
    const Descriptor lock(
        openat(folder.get(), kLockFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return lock.valid() && flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

bool PreparationAbandoned(int parent, const std::string& name) {
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const auto written = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    return std::chrono::system_clock::now() - written > kPreparationGrace;
}

// Folders left by runs that ended without removing theirs (killed, or out of
// power): a run folder whose lock nobody holds, and a folder whose preparation
// never finished. Everything goes through the checked folder's descriptor.
void RemoveAbandonedFolders(int parent) {
    std::vector<std::string> names;
    std::string reason;
    if (!ListFolder(parent, names, reason)) return;
    for (const std::string& name : names) {
        if (((StartsWith(name, kRunPrefix) && Abandoned(parent, name)) ||
             (StartsWith(name, kNewPrefix) && PreparationAbandoned(parent, name))) &&
            CarriesMark(parent, name))
            RemoveOwnTreeAt(parent, name);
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

std::string SettingsText(const std::string& styleFolder, const std::vector<std::string>& preloaded) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tovin>\n";
    if (!styleFolder.empty())
        text += "  <TovinFolderPath>" + EscapeXml(styleFolder) + "</TovinFolderPath>\n";
    for (const std::string& name : preloaded) text += "  <Preload>" + EscapeXml(name) + "</Preload>\n";
    return text + "</Tovin>\n";
}

void WriteAll(int fd, const std::string& bytes, const fs::path& shown) {
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) throw PreparationFailure(SystemReason("cannot write", shown));
        written += static_cast<size_t>(count);
    }
}

// A new file of this run in the run folder; never an existing name or a link.
Descriptor CreateFileIn(int folder, const std::string& name, mode_t mode, const fs::path& shown) {
    Descriptor file(openat(folder, name.c_str(),
                           O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) throw PreparationFailure(SystemReason("cannot make", shown));
    return file;
}

// A copy of the module, read from one descriptor so that the bytes placed are
// those of the file opened; O_NONBLOCK so that a FIFO in its place cannot hold
// the run, and no more bytes than the file had when it was opened.
void CopyModule(const fs::path& module, int folder, const std::string& name, const fs::path& shown) {
    const Descriptor source(open(module.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!source.valid() || fstat(source.get(), &info) != 0)
        throw PreparationFailure(SystemReason("cannot read", module));
    if (!S_ISREG(info.st_mode)) throw PreparationFailure(module.string() + " is not a regular file");
    const Descriptor copy = CreateFileIn(folder, name, 0500, shown);
    off_t offset = 0;
    while (offset < info.st_size) {
        const ssize_t count =
            sendfile(copy.get(), source.get(), &offset, static_cast<size_t>(info.st_size - offset));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw PreparationFailure(SystemReason("cannot copy", module));
        if (count == 0) throw PreparationFailure(module.string() + " shrank while it was copied");
    }
}

void LinkStyles(int folder, const std::vector<GatheredStyle>& styles, const fs::path& shown) {
    const Level links = OpenLevel(folder, kStylesFolder, true, 0700);
    if (!links.made) throw PreparationFailure(links.problem == LevelProblem::None
                                                  ? shown.string() + " was there before"
                                                  : LevelProblemText(links, shown.string()));
    for (const GatheredStyle& style : styles) {
        if (symlinkat((style.folder / style.name).c_str(), links.folder.get(), style.name.c_str()) != 0)
            throw PreparationFailure(SystemReason("cannot link", shown / style.name));
    }
}

// A new folder new-XXXXXX in the parent, mode 0700; its random part back.
std::string MakePreparationFolder(int parent, const fs::path& shown) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 10; ++i) suffix += letters[random() % (sizeof letters - 1)];
        if (mkdirat(parent, (kNewPrefix + suffix).c_str(), 0700) == 0) return suffix;
        if (errno != EEXIST) throw PreparationFailure(SystemReason("cannot make a folder in", shown));
    }
    throw PreparationFailure("cannot find a free folder name in " + shown.string());
}

// The module placed in the run folder, opened for loading: a regular file of
// this user that no one else can write to.
Descriptor OpenPlacedModule(int folder, const std::string& name, const fs::path& shown) {
    Descriptor module(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!module.valid() || fstat(module.get(), &info) != 0)
        throw PreparationFailure(SystemReason("cannot open", shown));
    if (const std::string reason = FileDistrust(info, geteuid()); !reason.empty())
        throw PreparationFailure(shown.string() + " " + reason);
    return module;
}

}  // namespace

PrivateModule::PrivateModule(const fs::path& modulePath, const StyleSettings& moduleSettings,
                             const std::vector<fs::path>& ownFolders,
                             const std::vector<std::string>& preloaded) {
    const fs::path parentPath = PrivateModulesFolder();
    const std::string failure = "cannot prepare a private module folder in " + parentPath.string() + ": ";
    try {
        parent_ = OpenTrustedFolder(parentPath);
    } catch (const UntrustedFolder& refusal) {
        throw ModuleError(failure + refusal.what());
    }
    RemoveAbandonedFolders(parent_.get());

    std::string preparing;
    try {
        const std::string suffix = MakePreparationFolder(parent_.get(), parentPath);
        preparing = kNewPrefix + suffix;
        const fs::path shown = parentPath / preparing;
        const Level level = OpenLevel(parent_.get(), preparing);
        if (level.problem != LevelProblem::None)
            throw PreparationFailure(LevelProblemText(level, shown.string()));
        const Descriptor& folder = level.folder;
        const Descriptor mark = CreateFileIn(folder.get(), kMarkFile, 0400, shown / kMarkFile);
        WriteAll(mark.get(), kMarkText, shown / kMarkFile);
        lock_ = CreateFileIn(folder.get(), kLockFile, 0600, shown / kLockFile);
        if (flock(lock_.get(), LOCK_EX) != 0)
            throw PreparationFailure(SystemReason("cannot lock", shown / kLockFile));

        const std::string moduleName = modulePath.filename().string();
        CopyModule(modulePath, folder.get(), moduleName, shown / moduleName);
        std::string styleFolder = moduleSettings.styleFolder.string();
        if (!ownFolders.empty()) {
            LinkStyles(folder.get(), GatherStyles(SearchedStyleFolders(moduleSettings, ownFolders)).styles,
                       shown / kStylesFolder);
            styleFolder = kStylesFolder;
        }
        const Descriptor settings =
            CreateFileIn(folder.get(), tovin::kSettingsFileName, 0600, shown / tovin::kSettingsFileName);
        WriteAll(settings.get(), SettingsText(styleFolder, preloaded), shown / tovin::kSettingsFileName);

        // Only a finished folder carries the name that says its lock guards it.
        const std::string running = kRunPrefix + suffix;
        if (renameat(parent_.get(), preparing.c_str(), parent_.get(), running.c_str()) != 0)
            throw PreparationFailure(SystemReason("cannot rename", shown));
        preparing = running;
        folder_ = parentPath / running;
        module_ = folder_ / moduleName;
        moduleFile_ = OpenPlacedModule(folder.get(), moduleName, module_);
    } catch (const PreparationFailure& cause) {
        if (!preparing.empty()) RemoveOwnTreeAt(parent_.get(), preparing);
        throw ModuleError(failure + cause.what());
    }
}

PrivateModule::~PrivateModule() {
    moduleFile_.Reset();
    RemoveOwnTreeAt(parent_.get(), folder_.filename().string());
}

std::string PrivateModule::LoadPath() const {
    return PathOfDescriptor(moduleFile_.get());
}

fs::path PrivateModule::ModulePath() const { return module_; }

}  // namespace tovincli
