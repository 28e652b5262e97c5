/*
 * Loads the tovin module through hostkit and drives its two entry points to frame one picture:
 * OnConvert for the style's parameters, then OnConvertCore for the framing. The host's own
 * functions sit at the end of the module's chain. Each one counts, in a thread-local tally reset
 * before every call, whether the module passed the call on, and Frame reads that tally to tell a
 * refusal from a result. The constructor builds a private module when the run's style folders or
 * preloads differ from the installed settings, because the module reads only the settings beside
 * its own file.
 */
#include "module_host.h"

#include <algorithm>
#include <system_error>

#include "chain.h"
#include "freeimage_host.h"
#include "host_job.h"
#include "library_messages.h"
#include "module_loader.h"
#include "style_warnings.h"
#include "private_module.h"
#include "style_folders.h"
#include "setup/style_names.h"
#include "suggestions.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// The host's own entries at the end of the chain: they note, per thread, that
// the module passed the call on.
struct ChainEnd {
    int convertCalls = 0;
    int convertCoreCalls = 0;
};
// Per thread, so calls on different threads do not mix their counts; each stage resets it before
// calling into the module.
thread_local ChainEnd chainEnd;

tovin::ChainResult EndOfConvertChain(void*, tovin::ParameterSource*, ConvertJob*, void*, void*) {
    ++chainEnd.convertCalls;
    // The returned value is not examined; only the count tells whether the call came through.
    return 0;
}

tovin::ChainResult EndOfConvertCoreChain(ConvertJob*, FIBITMAP**, void*) {
    ++chainEnd.convertCoreCalls;
    return 0;
}

constexpr uint32_t kModuleIndex = 0;  // the only module in tovin's chain

hostkit::HostJob MakeJob(const Placement& placement) {
    hostkit::HostJob job;
    job.SetFilter(placement.filter);
    // Fit or fill, with the same alignment either way.
    if (placement.fit) job.SetFit(placement.alignH, placement.alignV);
    else job.SetFill(placement.alignH, placement.alignV);
    return job;
}

// Runs OnConvert; false when the module did not pass the call on.
bool RunParameterStage(const hostkit::LoadedModule& module, const std::string& style,
                       hostkit::HostJob& job) {
    hostkit::Parameters parameters({{"tovin", style}});
    // Reset before the call. Exactly one pass-through counts as success, so a call that was never
    // passed on and one passed on twice both fail.
    chainEnd = {};
    module.OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
    return chainEnd.convertCalls == 1;
}

}  // namespace

bool IsPreloaded(const std::string& style, const StyleSettings& settings) {
    return std::find(settings.preloaded.begin(), settings.preloaded.end(), style) !=
           settings.preloaded.end();
}

// Every copy of style among the preloads, duplicates kept, so a run limited to one style preloads
// only that one; empty when it is not preloaded.
std::vector<std::string> PreloadsOfStyle(const std::string& style, const StyleSettings& settings) {
    std::vector<std::string> kept;
    for (const std::string& name : settings.preloaded)
        if (name == style) kept.push_back(name);
    return kept;
}

// An absolute path, so that dlopen opens this file rather than searching the
// library path for a bare file name.
ModuleHost::ModuleHost(const fs::path& modulePath, const std::vector<std::string>& styleDirs,
                       RescaleChoice rescale, const std::optional<std::string>& onlyStyle)
    : modulePath_(fs::absolute(modulePath)) {
    std::error_code error;
    // Checked before loading so that the error names the path; an error from exists also counts as
    // missing.
    if (!fs::exists(modulePath_, error))
        throw ModuleError("no module at " + modulePath.string());
    settings_ = ReadStyleSettings(modulePath_);
    std::string loadPath = modulePath_.string();
    const std::vector<std::string> preloaded =
        onlyStyle ? PreloadsOfStyle(*onlyStyle, settings_) : settings_.preloaded;
    const std::vector<fs::path> own = OwnStyleFolders(styleDirs);
    // The module preloads what its settings file names, and reads only the one
    // beside its own file: settings of the run's own need a module of its own.
    if (!own.empty() || preloaded != settings_.preloaded) {
        privateModule_ = std::make_unique<PrivateModule>(modulePath_, settings_, own, preloaded);
        loadPath = privateModule_->LoadPath();
        if (own.empty()) {
            // Without own folders the installed file's folder is kept, and only the preloads
            // change to those given to the private module.
            settings_.preloaded = preloaded;
        } else {
            const StyleSettings moduleSettings = settings_;
            // With own folders the private module's settings file is read instead, and the folders
            // searched are recorded from the installed settings and the own folders.
            settings_ = ReadStyleSettings(privateModule_->ModulePath());
            settings_.gatheredFolders = SearchedStyleFolders(moduleSettings, own);
        }
    }
    try {
        module_ = std::make_unique<hostkit::LoadedModule>(loadPath);
    } catch (const std::exception& failure) {
        throw ModuleError("cannot load the module " + modulePath.string() + ": " + failure.what());
    }
    // Fast picks hostkit's fast rescale table; any other choice picks the direct table.
    module_->Prepare(rescale == RescaleChoice::Fast ? hostkit::FastRescaleTable()
                                                    : hostkit::DirectTable(),
                     kModuleIndex, &EndOfConvertChain,
                     &EndOfConvertCoreChain);
    ClearCaughtMessages();
    // When the module reports it is not loaded, the message names the settings file held in
    // settings_.
    if (!module_->Loaded())
        throw ModuleError("the module " + modulePath.string() + " could not read its settings " +
                          settings_.settingsFile.string());
}

ModuleHost::~ModuleHost() {
    if (!module_) return;
    // The module is told it is unloaded before its library is closed.
    module_->Unloaded();
    module_.reset();  // dlclose: the style cache releases its images through FreeImage
}

bool ModuleHost::RecordsStyle(const std::string& style) const {
    hostkit::HostJob job;
    // A nonzero work flag after OnConvert means the module took the style.
    return RunParameterStage(*module_, style, job) && job.WorkFlag() != 0;
}

FrameStatus ModuleHost::Frame(const std::string& style, const Placement& placement,
                              FIBITMAP*& picture) const {
    hostkit::HostJob job = MakeJob(placement);
    if (!RunParameterStage(*module_, style, job)) return FrameStatus::ChainNotPassedOn;
    // The call was passed on, but a zero work flag means the module did not take the style.
    if (job.WorkFlag() == 0) return FrameStatus::StyleNotFound;

    FIBITMAP* const received = picture;
    chainEnd = {};
    // The module may replace the handle in picture; the checks below compare it with the one
    // received.
    module_->OnConvertCore(job.get(), &picture, nullptr);
    if (chainEnd.convertCoreCalls != 1) return FrameStatus::ChainNotPassedOn;
    // The composite is allocated while the received picture still lives, so an
    // equal handle means the picture was not framed.
    if (picture == received) return FrameStatus::PictureUnchanged;
    if (!picture) return FrameStatus::NoPicture;
    return FrameStatus::Framed;
}

std::string RefuseStyleName(const std::string& style, const StyleSettings& settings) {
    if (style.empty()) return "the style name is empty";
    if (!tovin::FitsStyleRecord(style))
        return "style name " + style + " is longer than " +
               std::to_string(tovin::kLongestStyleName) + " bytes";
    // A name that leaves the style folder is allowed only when it is preloaded exactly as written.
    if (tovin::LeavesStyleFolder(style) && !IsPreloaded(style, settings))
        return "style name " + style +
               " is refused: a style is named by its folder, without / or \\ and not ..";
    return {};
}

std::string DescribeMissingStyle(const std::string& style, const StyleSettings& settings) {
    std::string message = "style " + style + " not found in " + DescribeStyleFolder(settings);
    // With no folder set there is nothing to look into, so only the first sentence is given.
    if (settings.styleFolder.empty()) return message;
    std::error_code error;
    const fs::path base = StyleImageFile(settings, style, tovin::kBaseFileName);
    const fs::path wrap = StyleImageFile(settings, style, tovin::kWrapFileName);
    // Only when the style's folder exists: the first missing image is named, along with a name in
    // other case when NameInOtherCase finds one.
    if (fs::is_directory(base.parent_path(), error)) {
        for (const fs::path& image : {base, wrap}) {
            if (fs::is_regular_file(image, error)) continue;
            const std::string wanted = image.filename().string();
            const std::string other = NameInOtherCase(image.parent_path(), wanted.c_str());
            message += " (its folder has no " + wanted +
                       (other.empty() ? ")" : "; " + other + " is not it: names are case-sensitive)");
            break;
        }
    }
    std::vector<std::string> problems, names;
    // The listing's problems are discarded here; only the names feed the suggestion.
    for (const StyleEntry& entry : ListStyles(settings, problems)) names.push_back(entry.name);
    if (const std::string suggestion = DidYouMean(style, names); !suggestion.empty())
        message += "; " + suggestion;
    return message + "; tovin styles lists the styles";
}

}  // namespace tovincli
