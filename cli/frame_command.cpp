// tovin frame: every picture through the module, on a pool of threads.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "layout.h"
#include "library_messages.h"
#include "module_host.h"
#include "output_file.h"
#include "pictures.h"
#include "progress.h"
#include "style_problems.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

struct PictureTask {
    std::string input;
    fs::path output;
    std::string refusal;  // set when the picture must not be framed at all
};

struct FrameContext {
    const FrameOptions& options;
    const ModuleHost& host;
    OutputFormat format;
};

unsigned AvailableCores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores);
    const unsigned count = std::thread::hardware_concurrency();
    return count ? count : 1;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// Each picture's result name, refusing what would lose data: a result that
// exists already (without --overwrite), two pictures with the same result name,
// a result that would replace the picture itself.
std::vector<PictureTask> PlanTasks(const FrameOptions& options, const OutputFormat& format) {
    std::vector<PictureTask> tasks;
    std::map<fs::path, std::string> claimedBy;
    for (const std::string& input : options.pictures) {
        PictureTask task;
        task.input = input;
        task.output = fs::path(options.outputDir) /
                      (fs::path(input).stem().string() + format.extension);
        std::error_code error;
        const auto claimed = claimedBy.find(task.output);
        if (claimed != claimedBy.end()) {
            task.refusal = claimed->second == input
                               ? "named twice; framed once"
                               : "its result " + task.output.string() +
                                     " is already the result of " + claimed->second;
        } else if (SameFile(input, task.output)) {
            task.refusal = "its result " + task.output.string() + " would replace the picture itself";
        } else if (!options.output.overwrite && fs::exists(fs::symlink_status(task.output, error))) {
            task.refusal = task.output.string() + " exists already (--overwrite replaces it)";
        }
        if (task.refusal.empty()) claimedBy.emplace(task.output, input);
        tasks.push_back(std::move(task));
    }
    return tasks;
}

std::string WithCaught(std::string reason) {
    const std::string caught = CaughtMessages();
    return caught.empty() ? reason : reason + " (" + caught + ")";
}

// Frames one picture and writes the result; empty on success, else why not.
std::string FrameOne(const PictureTask& task, const FrameContext& context) {
    if (!task.refusal.empty()) return task.refusal;
    ClearCaughtMessages();
    std::string reason;
    Bitmap picture = LoadPicture(task.input, context.options.maxPixels, reason);
    if (!picture) return reason;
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
            return DescribeMissingStyle(style, context.host.Settings());
        case FrameStatus::PictureUnchanged:
            unframed.libraryMessages = CaughtMessages();
            return DescribeUnframedPicture(style, context.host.Settings(), unframed,
                                           context.options.maxPixels);
        case FrameStatus::NoPicture:
            return WithCaught("the module handed back no picture");
        case FrameStatus::ChainNotPassedOn:
            return "the module did not pass the picture on along the chain";
    }

    if (!PrepareForFormat(result, context.format))
        return WithCaught(std::string("the framed picture could not be converted for ") +
                          FreeImage_GetFormatFromFIF(context.format.format));
    switch (WriteBitmapFile(result.get(), context.format.format, context.format.saveFlags,
                            task.output, context.options.output.overwrite, reason)) {
        case WriteResult::Written:
            return {};
        case WriteResult::Exists:
            return task.output.string() + " exists already (--overwrite replaces it)";
        case WriteResult::Failed:
            break;
    }
    return "cannot write " + task.output.string() + ": " + reason;
}

void RunTasks(const std::vector<PictureTask>& tasks, const FrameContext& context, unsigned threads,
              BatchReporter& reporter) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t index = next++; index < tasks.size(); index = next++) {
            const std::string failure = FrameOne(tasks[index], context);
            if (!failure.empty()) reporter.Failure(tasks[index].input, failure);
            reporter.Finished();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
}

}  // namespace

int RunFrame(const FrameOptions& options) {
    OutputFormat format;
    try {
        format = ResolveOutputFormat(options.output);
    } catch (const UsageError& error) {
        ReportError(error.what());
        return kExitUsage;
    }

    const fs::path modulePath = ModulePath(options.modulePath);
    std::unique_ptr<ModuleHost> host;
    try {
        host = std::make_unique<ModuleHost>(modulePath, options.styleDirs);
    } catch (const ModuleError& error) {
        ReportError(error.what());
        return kExitUsage;
    }
    if (const std::string refusal = RefuseStyleName(options.style, host->Settings());
        !refusal.empty()) {
        ReportError(refusal);
        return kExitUsage;
    }
    if (!host->RecordsStyle(options.style)) {
        ReportError(DescribeMissingStyle(options.style, host->Settings()));
        return kExitUsage;
    }
    // Refused once here, rather than read (or failed) again for every picture.
    if (const std::string oversize =
            RefuseOversizeStyle(options.style, host->Settings(), options.maxPixels);
        !oversize.empty()) {
        ReportError(oversize);
        return kExitUsage;
    }

    std::error_code error;
    fs::create_directories(options.outputDir, error);
    if (error || !fs::is_directory(options.outputDir)) {
        ReportError("cannot make the output folder " + options.outputDir +
                    (error ? ": " + error.message() : ""));
        return kExitUsage;
    }

    const std::vector<PictureTask> tasks = PlanTasks(options, format);
    const unsigned wanted = options.jobs ? options.jobs : AvailableCores();
    const unsigned threads = static_cast<unsigned>(std::min<size_t>(wanted, tasks.size()));
    const bool showBar = !options.quiet && tasks.size() > 1 && isatty(STDERR_FILENO);

    BatchReporter reporter(tasks.size(), showBar);
    const auto start = std::chrono::steady_clock::now();
    RunTasks(tasks, FrameContext{options, *host, format}, threads, reporter);
    reporter.Close();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const size_t failed = reporter.Failures();
    if (failed) {
        if (!options.quiet)
            std::fprintf(stderr, "tovin: %zu of %zu pictures failed\n", failed, tasks.size());
        return kExitPictureFailed;
    }
    if (showBar)
        std::fprintf(stderr, "framed %zu pictures into %s in %.1f s (%.1f pictures/s)\n",
                     tasks.size(), options.outputDir.c_str(), seconds, tasks.size() / seconds);
    return kExitSuccess;
}

}  // namespace tovincli
