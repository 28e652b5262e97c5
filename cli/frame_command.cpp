// tovin frame: every picture through the module, on a pool of threads.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_plan.h"
#include "cpu_quota.h"
#include "name_list.h"
#include "shard.h"
#include "standard_input.h"
#include "setup/style_names.h"
#include "commands.h"
#include "hot_folder.h"
#include "install_layout.h"
#include "library_messages.h"
#include "module_host.h"
#include "encode_result.h"
#include "output_file.h"
#include "output_tree.h"
#include "output_format.h"
#include "freeimage_decode.h"
#include "pictures.h"
#include "progress.h"
#include "reduction.h"
#include "report.h"
#include "resolution.h"
#include "style_refusals.h"
#include "module_settings.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// A picture of the batch or the watch, opened once where it was found and
// read through that descriptor alone.
bool ReadInputPicture(const InputLocation& source, const ReadSettings& settings, Picture& picture,
                      std::string& reason) {
    InputFile input;
    if (!OpenInput(source, input, reason)) return false;
    return ReadPicture(input.file.get(), fs::path(source.path).filename().string(), settings,
                       picture, reason);
}

// Set once by the first picture that finds the style unusable: the batch stops
// and the reason is said once.
class StyleFailure {
public:
    void Set(const std::string& reason) {
        std::lock_guard lock(mutex_);
        if (reason_.empty()) reason_ = reason;
        failed_ = true;
    }
    bool Failed() const { return failed_; }
    std::string Reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
    std::string reason_;
};

struct FrameContext {
    const FrameOptions& options;
    const ModuleHost& host;
    OutputFormat format;
    bool toStandardOutput;
    std::optional<ShrinkTarget> shrink;  // none: every pixel is decoded
    StyleFailure& styleFailure;
    // Pictures decoded every pixel share it across the workers (pixel_budget.h).
    PixelBudget* wholeDecodes = nullptr;
    Publishing publishing = Publishing::ByLink;
};

// The CPUs the process may run on, and no more than a container's CPU quota.
unsigned AvailableCores() {
    cpu_set_t cores;
    unsigned count = 0;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) count = CPU_COUNT(&cores);
    if (!count) count = std::thread::hardware_concurrency();
    if (const std::optional<unsigned> quota = CpuQuota(ReadSmallSystemFile))
        count = count ? std::min(count, *quota) : *quota;
    return count ? count : 1;
}

std::string WithCaught(std::string reason) {
    const std::string caught = CaughtMessages();
    return caught.empty() ? reason : reason + " (" + caught + ")";
}

// StyleBroken: the style's images cannot frame any picture (damage past their
// headers, found when the first picture comes back unframed).
enum class Outcome { Written, Skipped, Failed, StyleBroken };

struct FrameResult {
    Outcome outcome = Outcome::Failed;
    std::string reason;
    bool mayPass = false;  // failed for a reason that can pass: no space, the folder gone
};

// Frames a decoded picture and writes the result.
FrameResult FrameAndWrite(Picture read, const PictureTask& task, const FrameContext& context,
                          OutputTree& folders) {
    Bitmap picture = std::move(read.pixels);
    UnframedPicture unframed{FreeImage_GetWidth(picture.get()), FreeImage_GetHeight(picture.get()),
                             {}};
    const std::string& style = context.options.style;
    FIBITMAP* handle = picture.release();  // handed to the module and back
    ClearCaughtMessages();  // from here on, what the module's work made FreeImage say
    const FrameStatus status = context.host.Frame(style, context.options.placement, handle);
    Bitmap result(handle);
    switch (status) {
        case FrameStatus::Framed:
            break;
        case FrameStatus::StyleNotFound:
            return {Outcome::Failed, DescribeMissingStyle(style, context.host.Settings())};
        case FrameStatus::PictureUnchanged:
            unframed.libraryMessages = CaughtMessages();
            if (std::string problem = StyleImagesProblem(style, context.host.Settings(),
                                                         context.options.maxPixels, false);
                !problem.empty())
                return {Outcome::StyleBroken, std::move(problem)};
            return {Outcome::Failed,
                    DescribeUnframedPicture(style, context.host.Settings(), unframed,
                                            context.options.maxPixels)};
        case FrameStatus::NoPicture:
            return {Outcome::Failed, WithCaught("the module handed back no picture")};
        case FrameStatus::ChainNotPassedOn:
            return {Outcome::Failed, "the module did not pass the picture on along the chain"};
    }
    read.storage.reset();  // the decoded pixels, no longer needed once framed

    if (!PrepareForFormat(result, context.format))
        return {Outcome::Failed,
                WithCaught(std::string("the framed picture could not be converted for ") +
                           FreeImage_GetFormatFromFIF(context.format.format))};
    // The composite came with the style's resolution: the result states the
    // one asked for, or else the picture's own.
    const unsigned dpi = context.options.output.dpi;
    const Resolution resolution = dpi ? ResolutionFromDpi(dpi) : read.resolution;
    SetBitmapResolution(result.get(), resolution);
    PictureMetadata kept = context.options.strip ? PictureMetadata() : std::move(read.metadata);
    // Asked for, it goes into the EXIF even with --strip: WebP, AVIF and HEIC have no other place.
    if (dpi) SetExifResolution(kept.exif, resolution);
    std::string reason;
    const bool carriesMetadata = CarriesColourAndMetadata(context.format);
    std::vector<uint8_t> encoded;
    if (carriesMetadata || context.toStandardOutput) {
        const bool done =
            carriesMetadata
                ? EncodeResult(result.get(), context.format, &kept, encoded, reason)
                : EncodeBitmap(result.get(), context.format.format, context.format.saveFlags,
                               encoded, reason);
        if (!done) return {Outcome::Failed, reason};
    }
    if (context.toStandardOutput) {
        reason = WriteBytesToDescriptor(encoded, STDOUT_FILENO);
        if (reason.empty()) return {Outcome::Written, {}};
        return {Outcome::Failed, "cannot write to standard output: " + reason};
    }
    const Descriptor folder = folders.EnterFolderOf(task.output, true, reason);
    if (!folder.valid()) return {Outcome::Failed, reason, !folders.Root().valid()};
    const std::string name = task.output.filename().string();
    const bool overwrite = context.options.output.overwrite;
    const WriteResult written =
        carriesMetadata
            ? WriteBytesFileAt(encoded, folder.get(), name, overwrite, reason, context.publishing)
            : WriteBitmapFileAt(result.get(), context.format.format, context.format.saveFlags,
                                folder.get(), name, overwrite, reason, context.publishing);
    switch (written) {
        case WriteResult::Written:
            return {Outcome::Written, {}};
        case WriteResult::Exists:  // written meanwhile by someone else
            return {Outcome::Skipped, {}};
        case WriteResult::Failed:
            break;
    }
    return {Outcome::Failed, "cannot write " + task.output.string() + ": " + reason,
            WriteFailureMayPass(reason)};
}

// The pictures that want one result name, in order: each is decoded, and the
// first that decodes takes the name; a later one that decodes is refused.
// With keepResult the result exists and stays: the first is skipped, and the
// later ones are refused as they were when it was written.
void FrameGroup(const std::vector<PictureTask>& group, bool keepResult,
                const FrameContext& context, OutputTree& folders, BatchReporter& reporter,
                std::atomic<size_t>& written) {
    const PictureTask* claimedBy = nullptr;
    for (const PictureTask& task : group) {
        if (context.styleFailure.Failed()) return;
        ClearCaughtMessages();
        std::string reason;
        Picture picture;
        if (!ReadInputPicture(task.source,
                         ReadSettings{context.options.maxPixels, context.options.failOn,
                                      context.shrink ? &*context.shrink : nullptr,
                                      context.options.intent, context.wholeDecodes},
                         picture, reason)) {
            reporter.Failure(task.input, reason);
        } else if (claimedBy) {
            reporter.Failure(task.input,
                             ClashReason(task, *claimedBy, context.options.nameTemplate));
        } else if (keepResult) {
            claimedBy = &task;
            reporter.Skipped();
        } else {
            claimedBy = &task;
            if (!picture.colourWarning.empty())
                reporter.Warning(task.input, picture.colourWarning +
                                                 ", so its colours are not colour-managed "
                                                 "and may be off (--fail-on warning refuses it)");
            const FrameResult result = FrameAndWrite(std::move(picture), task, context, folders);
            if (result.outcome == Outcome::Written) ++written;
            if (result.outcome == Outcome::Skipped) reporter.Skipped();
            if (result.outcome == Outcome::Failed) reporter.Failure(task.input, result.reason);
            if (result.outcome == Outcome::StyleBroken) context.styleFailure.Set(result.reason);
        }
        reporter.Finished();
    }
}

size_t RunPlan(const BatchPlan& plan, const FrameContext& context, unsigned threads,
               OutputTree& folders, BatchReporter& reporter) {
    std::atomic<size_t> next{0}, written{0};
    const size_t groups = plan.work.size() + plan.clashesOverKeptResults.size();
    auto work = [&] {
        for (size_t index = next++; index < groups; index = next++) {
            const bool kept = index >= plan.work.size();
            FrameGroup(kept ? plan.clashesOverKeptResults[index - plan.work.size()]
                            : plan.work[index],
                       kept, context, folders, reporter, written);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    return written;
}

// Why the folder cannot take results: the system's words, from making a file in it.
std::string UnwritableFolderReason(const fs::path& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return {};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::strerror(errno);
    if (access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

// The nearest folder that exists at or above path.
fs::path ExistingFolder(fs::path path) {
    std::error_code error;
    path = fs::absolute(path, error);
    while (!fs::exists(path, error) && path != path.parent_path()) path = path.parent_path();
    return path;
}

// Whether FreeImage writes results of the base's size in the format at all:
// tried once on a blank picture, so that a writer that fails on every result
// (or on every result of this size) is said once, before any picture is read.
// The formats that carry colour and metadata are written by well-tried paths.
std::string UnwritableFormatReason(const OutputFormat& format, const fs::path& baseFile) {
    if (CarriesColourAndMetadata(format)) return {};
    unsigned width = 0, height = 0;
    const FREE_IMAGE_FORMAT baseFormat = FreeImage_GetFileType(baseFile.c_str(), 0);
    if (baseFormat == FIF_UNKNOWN || !ReadHeaderSize(baseFile.string(), baseFormat, width, height))
        return {};
    Bitmap blank(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 32));
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!blank || !PrepareForFormat(blank, format) ||
        EncodeBitmap(blank.get(), format.format, format.saveFlags, bytes, reason))
        return {};
    return "results of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels cannot be written as " + format.extension.substr(1) + ": " + reason;
}

// Lists what the run would do, names shown as error messages show them.
// Returns how many pictures it would refuse.
size_t PrintDryRun(const BatchPlan& plan, const std::vector<Refusal>& refused,
                   bool toStandardOutput, const std::string& nameTemplate) {
    size_t refusals = refused.size();
    const auto say = [](const std::string& line) { std::printf("%s\n", OneLine(line).c_str()); };
    std::vector<std::pair<const std::vector<PictureTask>*, bool>> groups;  // with keep
    for (const auto& group : plan.work) groups.emplace_back(&group, false);
    for (const auto& group : plan.clashesOverKeptResults) groups.emplace_back(&group, true);
    for (const auto& [group, keep] : groups) {
        // Without decoding, the first picture whose content a reader knows stands for the one
        // that would take the name.
        const PictureTask* claimedBy = nullptr;
        for (const PictureTask& task : *group) {
            if (!claimedBy && (group->size() == 1 || LooksLikePicture(task.source))) {
                claimedBy = &task;
                say((keep ? "skip " + task.output.string() + ": exists"
                          : "write " + (toStandardOutput ? "standard output"
                                                         : task.output.string())) +
                    "  (from " + task.input + ")");
            } else {
                ++refusals;
                say("refuse " + task.input + ": " +
                    (claimedBy ? ClashReason(task, *claimedBy, nameTemplate)
                               : "not a picture format tovin reads"));
            }
        }
    }
    for (const PictureTask& task : plan.skipped)
        say("skip " + task.output.string() + ": exists  (from " + task.input + ")");
    for (const Refusal& refusal : refused) say("refuse " + refusal.input + ": " + refusal.reason);
    return refusals;
}

// What the command line asks that cannot be done, before anything is read:
// a --name template that does not fit the format, or standard streams used
// with more than one picture or with a terminal.
std::string CommandLineProblem(const FrameOptions& options, const OutputFormat& format) {
    if (std::string problem = NameTemplateProblem(
            options.nameTemplate, options.style, format.extension.substr(1),
            [&](const std::string& name) { return NameFitsFormat(name, format); });
        !problem.empty())
        return problem;
    const bool fromStandardInput =
        std::find(options.pictures.begin(), options.pictures.end(), "-") != options.pictures.end();
    if (fromStandardInput && options.pictures.size() != 1)
        return "- (standard input) must be the only picture";
    if (options.outputDir == "-" && isatty(STDOUT_FILENO) && !options.dryRun)
        return "-o - would write a picture to the terminal; redirect standard output";
    return {};
}

// The inputs as files to read. They are opened before anything is loaded,
// in a way that cannot wait: a pipe or a device among them is refused. Empty,
// or why the batch cannot run.
std::string GatherInputs(const FrameOptions& options, bool toStandardOutput, InputScan& inputs) {
    if (options.pictures == std::vector<std::string>{"-"}) {
        std::string reason;
        const std::string path = options.dryRun ? std::string() : StandardInputAsFile(reason);
        if (!reason.empty()) return reason;
        inputs.pictures.push_back({path, "standard input", "stdin", {}, 0, 0, "", ""});
        return {};
    }
    const fs::path outputFolder = toStandardOutput ? fs::path() : fs::path(options.outputDir);
    if (std::string problem = OutputFolderProblem(options.pictures, options.recursive, outputFolder);
        !problem.empty())
        return problem;
    inputs = ScanInputs(options.pictures, options.recursive, outputFolder);
    const size_t given = inputs.pictures.size() + inputs.refused.size();
    if (toStandardOutput && given != 1)
        return "-o - writes one result to standard output, and " + std::to_string(given) +
               " pictures were given";
    return {};
}

// Loads the module and checks the style and the format against it: each
// problem said once here, rather than found (or failed) again for every
// picture. Empty, or why the batch cannot run.
std::string LoadModuleForStyle(const FrameOptions& options, const OutputFormat& format,
                               std::unique_ptr<ModuleHost>& host) {
    const fs::path modulePath = ModulePath(options.modulePath);
    // A preloaded style is decoded by the module while it loads, before any
    // limit of ours applies: an oversized one stops tovin before that.
    // Only the run's style is preloaded (see ModuleHost).
    StyleSettings preloading = ReadStyleSettings(modulePath);
    preloading.preloaded = PreloadsOfStyle(options.style, preloading);
    if (const std::string oversize = RefuseOversizePreloads(preloading, options.maxPixels);
        !oversize.empty())
        return oversize + kStopsBeforeLoading;
    try {
        host = std::make_unique<ModuleHost>(
            modulePath, options.styleDirs,
            options.exact ? RescaleChoice::FreeImage : RescaleChoice::Fast, options.style);
    } catch (const ModuleError& error) {
        return error.what();
    }
    if (std::string refusal = RefuseStyleName(options.style, host->Settings()); !refusal.empty())
        return refusal;
    if (!host->RecordsStyle(options.style))
        return DescribeMissingStyle(options.style, host->Settings());
    if (std::string problem =
            StyleImagesProblem(options.style, host->Settings(), options.maxPixels, true);
        !problem.empty())
        return problem;
    return UnwritableFormatReason(
        format, StyleImageFile(host->Settings(), options.style, tovin::kBaseFileName));
}

// Makes the output folder (not for a dry run) and checks that results can be
// written into it, before the first picture is decoded. Empty, or why not.
std::string PrepareOutputFolder(const fs::path& outputDir, bool dryRun, OutputTree& folders) {
    if (!dryRun) {
        if (std::string why = folders.MakeRoot(outputDir); !why.empty())
            return "cannot make the output folder " + outputDir.string() + ": " + why;
    }
    const fs::path checked = dryRun ? ExistingFolder(outputDir) : outputDir;
    if (std::string why = UnwritableFolderReason(checked); !why.empty()) {
        folders.RemoveEmpty();
        return "cannot write into the output folder " + checked.string() + ": " + why;
    }
    return {};
}

// In every folder the plan writes into, what an interrupted run left behind.
void RemoveStaleTemporaryFilesOf(const BatchPlan& plan, OutputTree& folders) {
    std::set<fs::path> resultFolders;
    for (const auto& group : plan.work) resultFolders.insert(group.front().output.parent_path());
    size_t removed = 0;
    for (const fs::path& folder : resultFolders) {
        std::string reason;
        if (const Descriptor entered = folders.EnterFolderOf(folder / "result", false, reason);
            entered.valid())
            removed += RemoveStaleTemporaryFiles(entered.get());
    }
    if (removed)
        std::fprintf(stderr, "tovin: removed %zu temporary file%s left by an interrupted run\n",
                     removed, removed == 1 ? "" : "s");
}

// Why the pictures cannot be watched as hot folders, before anything is loaded.
std::string WatchProblem(const FrameOptions& options) {
    if (options.dryRun) return "--watch frames pictures as they arrive; it takes no --dry-run";
    if (options.outputDir == "-")
        return "--watch writes its results into a folder, not to standard output";
    for (const std::string& folder : options.pictures) {
        std::error_code error;
        if (folder == "-" || !fs::is_directory(folder, error))
            return "--watch takes folders, and " + folder + " is not one";
        if (fs::equivalent(folder, options.outputDir, error))
            return "--watch: the output folder " + options.outputDir +
                   " is the watched folder; its results would be taken for pictures (name "
                   "another with -o)";
    }
    return {};
}

// A hot folder: the pictures in the folders, then each one that arrives, until
// SIGINT or SIGTERM. A picture that fails is said and the watch goes on; when
// the style's images change, the module is loaded again (it keeps preloaded
// styles) so that the next picture has the new ones.
int WatchFolders(const FrameOptions& options, const OutputFormat& format,
                 const fs::path& outputDir, std::unique_ptr<ModuleHost>& host,
                 OutputTree& folders) {
    std::string unentered;
    if (const Descriptor root = folders.EnterFolderOf(outputDir / "result", false, unentered);
        root.valid()) {
        if (const size_t removed = RemoveStaleTemporaryFiles(root.get()))
            std::fprintf(stderr, "tovin: removed %zu temporary file%s left by an interrupted run\n",
                         removed, removed == 1 ? "" : "s");
    }
    StyleFailure styleFailure;  // unused: a style that fails, fails each picture
    PixelBudget wholeDecodes;
    const auto contextFor = [&] {
        return FrameContext{options, *host, format, false,
                            ShrinkTargetFor(options.placement, options.exact,
                                            StyleImageFile(host->Settings(), options.style,
                                                           tovin::kBaseFileName)
                                                .string()),
                            styleFailure, &wholeDecodes, Publishing::ByRename};
    };
    std::optional<FrameContext> context(contextFor());
    std::string styleProblem;
    HotFolderHooks hooks;
    hooks.frame = [&](const PictureTask& task) -> FramedPicture {
        if (!context) return {PictureOutcome::Failed, styleProblem};
        ClearCaughtMessages();
        std::string reason;
        Picture picture;
        if (!ReadInputPicture(task.source,
                         ReadSettings{options.maxPixels, options.failOn,
                                      context->shrink ? &*context->shrink : nullptr,
                                      options.intent, context->wholeDecodes},
                         picture, reason))
            return {PictureOutcome::Unreadable, reason};
        FrameResult result = FrameAndWrite(std::move(picture), task, *context, folders);
        switch (result.outcome) {
            case Outcome::Written: return {PictureOutcome::Written, {}};
            case Outcome::Skipped: return {PictureOutcome::Skipped, {}};
            default:
                return {result.mayPass ? PictureOutcome::FailedForNow : PictureOutcome::Failed,
                        std::move(result.reason)};
        }
    };
    hooks.outputFolder = [&folders] { return folders.Root(); };
    hooks.outputGone = [&folders] { folders.Forget(); };
    hooks.outputBack = [&folders](bool& back) { return folders.Reopen(back); };
    hooks.styleChanged = [&]() -> std::string {
        context.reset();
        host.reset();
        styleProblem = LoadModuleForStyle(options, format, host);
        if (!styleProblem.empty()) {
            host.reset();
            return styleProblem;
        }
        context.emplace(contextFor());
        return {};
    };
    HotFolderSettings settings;
    settings.folders.assign(options.pictures.begin(), options.pictures.end());
    settings.recursive = options.recursive;
    settings.naming = {outputDir, options.nameTemplate, options.style, format.extension.substr(1),
                       options.output.overwrite};
    settings.threads = options.jobs ? options.jobs : AvailableCores();
    settings.quiet = options.quiet;
    settings.settle = std::chrono::milliseconds(std::lround(options.settleSeconds * 1000));
    settings.styleImages = {
        StyleImageFile(host->Settings(), options.style, tovin::kBaseFileName),
        StyleImageFile(host->Settings(), options.style, tovin::kWrapFileName)};
    const auto start = std::chrono::steady_clock::now();
    HotFolderSummary summary;
    try {
        summary = WatchHotFolder(settings, hooks);
    } catch (const std::exception& failure) {
        folders.RemoveEmpty();
        ReportError(failure.what());
        return kExitUsage;
    }
    // The output folder stays, made or not by this run: results were promised
    // there, and a folder of its name may be one the user made meanwhile.
    const long seconds = std::lround(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!options.quiet)
        std::fprintf(stderr,
                     "watched for %ld:%02ld:%02ld: framed %zu pictures into %s, %zu failed, %zu "
                     "skipped (results exist)\n",
                     seconds / 3600, seconds / 60 % 60, seconds % 60, summary.framed,
                     options.outputDir.c_str(), summary.failed, summary.skipped);
    return kExitSuccess;
}

// The share this run frames: --shard K/N, or with auto the array job's, whose
// variables are checked before anything is read.
std::optional<Shard> ResolveShard(const std::string& asked, std::string& problem) {
    if (asked.empty()) return Shard{};
    if (asked != "auto") return ParseShard(asked);
    std::optional<Shard> shard = ShardFromEnvironment(
        [](const std::string& name) -> std::optional<std::string> {
            const char* value = std::getenv(name.c_str());
            return value ? std::optional<std::string>(value) : std::nullopt;
        },
        problem);
    if (!shard) problem = "--shard auto: " + problem;
    return shard;
}

// "shard 3/8: " for a sharded run's lines; empty for a whole batch.
std::string ShardPrefix(const std::string& asked, const Shard& shard) {
    if (asked.empty()) return {};
    return "shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) + ": ";
}

// The batch of the pictures given, or of the share of them the shard takes.
int FrameBatch(const FrameOptions& options, const Shard& shard) {
    std::string formatRefusal;
    const std::optional<OutputFormat> resolved = ResolveOutputFormat(options.output, formatRefusal);
    if (!resolved) {
        ReportError(formatRefusal);
        return kExitUsage;
    }
    const OutputFormat& format = *resolved;
    const bool toStandardOutput = options.outputDir == "-";
    const fs::path outputDir = toStandardOutput ? fs::path() : fs::path(options.outputDir);
    InputScan inputs;
    std::unique_ptr<ModuleHost> host;
    OutputTree folders;
    std::string problem = CommandLineProblem(options, format);
    if (problem.empty() && options.watch) problem = WatchProblem(options);
    if (problem.empty() && !options.watch) problem = GatherInputs(options, toStandardOutput, inputs);
    if (problem.empty()) problem = LoadModuleForStyle(options, format, host);
    if (problem.empty() && !toStandardOutput)
        problem = PrepareOutputFolder(outputDir, options.dryRun, folders);
    if (!problem.empty()) {
        ReportError(problem);
        return kExitUsage;
    }
    if (options.watch) return WatchFolders(options, format, outputDir, host, folders);

    const NamingRule naming{outputDir, options.nameTemplate, options.style,
                            format.extension.substr(1), options.output.overwrite || toStandardOutput};
    // Results already there, looked for as they are written: without following links.
    FileQueries files = RealFileQueries();
    if (!options.dryRun && !toStandardOutput)
        files.exists = [&folders](const fs::path& path) { return folders.Holds(path); };
    BatchPlan plan = PlanBatch(inputs.pictures, naming, files, shard);
    // Files refused before they have a result name go to a share by their own name.
    std::vector<Refusal> refused;
    size_t otherShares = plan.otherShares;
    for (Refusal& refusal : inputs.refused) {
        if (ShardTakes(shard, refusal.input)) refused.push_back(std::move(refusal));
        else ++otherShares;
    }
    refused.insert(refused.end(), plan.refused.begin(), plan.refused.end());
    const std::string shardPrefix = ShardPrefix(options.shard, shard);
    const size_t given = inputs.pictures.size() + inputs.refused.size();
    if (!shardPrefix.empty())  // said even with -q: a batch job's log is all its user sees
        std::fprintf(stderr, "%s%s of %s pictures\n", shardPrefix.c_str(),
                     GroupedDigits(given - otherShares).c_str(), GroupedDigits(given).c_str());
    if (options.dryRun)  // exits as the run would, where it can tell without decoding
        return PrintDryRun(plan, refused, toStandardOutput, options.nameTemplate) ? kExitPictureFailed
                                                                                   : kExitSuccess;
    if (!toStandardOutput) RemoveStaleTemporaryFilesOf(plan, folders);

    size_t toFrame = 0;
    for (const auto& group : plan.work) toFrame += group.size();
    for (const auto& group : plan.clashesOverKeptResults) toFrame += group.size();
    const size_t total = toFrame + plan.skipped.size() + refused.size();
    const unsigned wanted = options.jobs ? options.jobs : AvailableCores();
    const unsigned threads = static_cast<unsigned>(std::max<size_t>(
        1, std::min<size_t>(wanted, plan.work.size() + plan.clashesOverKeptResults.size())));
    const bool showBar = !options.quiet && toFrame > 1 && isatty(STDERR_FILENO);

    BatchReporter reporter(toFrame, showBar);
    for (const Refusal& refusal : refused) reporter.Failure(refusal.input, refusal.reason);
    const auto start = std::chrono::steady_clock::now();
    const std::optional<ShrinkTarget> shrink = ShrinkTargetFor(
        options.placement, options.exact,
        StyleImageFile(host->Settings(), options.style, tovin::kBaseFileName).string());
    StyleFailure styleFailure;
    PixelBudget wholeDecodes;
    const size_t written = RunPlan(
        plan, FrameContext{options, *host, format, toStandardOutput, shrink, styleFailure, &wholeDecodes},
        threads, folders, reporter);
    reporter.Close();
    folders.RemoveEmpty();
    if (styleFailure.Failed()) {
        ReportError(styleFailure.Reason());
        return kExitUsage;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Results, not pictures: a sidecar file that shares a result's name is no skipped picture.
    std::set<fs::path> skippedResults;
    for (const PictureTask& task : plan.skipped) skippedResults.insert(task.output);
    const size_t skipped = skippedResults.size() + reporter.Skips();
    if (skipped && !options.quiet)
        std::fprintf(stderr, "%zu skipped: results exist; --overwrite replaces them\n", skipped);
    const size_t failed = reporter.Failures();
    if (!shardPrefix.empty())
        std::fprintf(stderr, "%sframed %s, %s skipped, %s failed of %s pictures\n",
                     shardPrefix.c_str(), GroupedDigits(written).c_str(),
                     GroupedDigits(skipped).c_str(), GroupedDigits(failed).c_str(),
                     GroupedDigits(total).c_str());
    if (failed) {
        if (!options.quiet)
            std::fprintf(stderr, "tovin: %zu of %zu pictures failed\n", failed, total);
        return kExitPictureFailed;
    }
    if (showBar)
        std::fprintf(stderr, "framed %zu pictures into %s in %.1f s (%.1f pictures/s)\n", written,
                     options.outputDir.c_str(), seconds, written / seconds);
    return kExitSuccess;
}

}  // namespace

int RunFrame(const FrameOptions& given) {
    std::string shardProblem;
    const std::optional<Shard> resolvedShard = ResolveShard(given.shard, shardProblem);
    if (!resolvedShard) {
        ReportError(shardProblem);
        return kExitUsage;
    }
    const Shard shard = *resolvedShard;
    FrameOptions options = given;
    if (!options.filesFrom.empty()) {
        std::vector<std::string> listed;
        if (std::string problem =
                ReadNameListFile(options.filesFrom, options.nullSeparated, listed);
            !problem.empty()) {
            ReportError("--files-from: " + problem);
            return kExitUsage;
        }
        options.pictures.insert(options.pictures.end(), std::make_move_iterator(listed.begin()),
                                std::make_move_iterator(listed.end()));
        if (options.pictures.empty()) {
            ReportError("--files-from " + options.filesFrom + " names no picture");
            return kExitUsage;
        }
    }
    return FrameBatch(options, shard);
}

}  // namespace tovincli
