/*
 * Implements the shared test helpers: scoped environment variables and temporary folders, file and
 * process helpers, bitmaps made through FreeImage and adopted by the counting layer, and
 * comparisons of their pixel bytes. Pixel helpers count rows from the top and flip them to
 * FreeImage's bottom-up scan lines. CountingTest resets the counting layer before each test and
 * checks it for faults after. StaticModuleTest adds the static library's globals on top, and its
 * TearDown releases the style cache before counting live bitmaps. TableNotingLoads copies the
 * counting table with its Load slot swapped for a wrapper that records each load in NotedLoads.
 */
#include "test_support.h"

#include "host/exports.h"
#include "setup/module_state.h"
#include "setup/style_cache.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace tovintest {

ScopedVariable::ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string before setenv, because setenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) {
        hadValue_ = true;
        oldValue_ = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    // A variable that had no value before is removed again rather than left set.
    if (hadValue_) setenv(name_, oldValue_.c_str(), 1);
    else unsetenv(name_);
}


TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own writable buffer is passed
    // and then becomes the folder's path.
    std::string pattern = (fs::temp_directory_path() / "tovin-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ignored);
}

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // When the file cannot be opened nothing is inserted, so the result is empty.
    text << in.rdbuf();
    return text.str();
}

void WriteWholeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

fs::path SourceDir() { return TOVIN_SOURCE_DIR; }
fs::path PhotosDir() { return SourceDir() / "samples" / "photos"; }
std::string ModuleFile() { return TOVIN_MODULE_FILE; }

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << int(p.b) << ", " << int(p.g) << ", " << int(p.r) << ", " << int(p.a)
               << ")";
}

FIBITMAP* MakeBitmap(int width, int height, int bpp, Pixel fill) {
    // Adopting the bitmap makes the counting layer track it, so a test that does not unload it
    // fails the leak check.
    FIBITMAP* bitmap = hostkit::counting::Adopt(
        FreeImage_Allocate(width, height, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                           FI_RGBA_BLUE_MASK));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) SetPixel(bitmap, x, y, fill);
    return bitmap;
}

FIBITMAP* MakeBitmap(int width, int height, int bpp, PixelFunction generator) {
    // The bitmap starts zeroed, and then the generator is called once per pixel, row by row from
    // the top.
    FIBITMAP* bitmap = MakeBitmap(width, height, bpp, Pixel{0, 0, 0, 0});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) SetPixel(bitmap, x, y, generator(x, y));
    return bitmap;
}

FIBITMAP* MakeNoiseBitmap(int width, int height, int bpp, uint32_t seed) {
    FIBITMAP* bitmap = MakeBitmap(width, height, bpp, Pixel{0, 0, 0, 0});
    std::mt19937 random(seed);
    // FreeImage_GetLine counts only pixel bytes, so row padding stays zero. For example, width 3
    // at 24 bpp gives 9 random bytes per row, and at 32 bpp the alpha bytes are random too.
    const unsigned rowBytes = FreeImage_GetLine(bitmap);
    for (int row = 0; row < height; ++row) {
        BYTE* line = FreeImage_GetScanLine(bitmap, row);
        for (unsigned i = 0; i < rowBytes; ++i) line[i] = static_cast<uint8_t>(random());
    }
    return bitmap;
}

Pixel GetPixel(FIBITMAP* bitmap, int column, int rowFromTop) {
    const int bytes = static_cast<int>(FreeImage_GetBPP(bitmap)) / 8;
    const BYTE* p = FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap)) -
                                                      1 - rowFromTop) +
                    bytes * column;
    // Bytes are stored as blue, green, red, alpha; a 24-bit pixel reads as fully opaque (alpha
    // 255).
    return Pixel{p[0], p[1], p[2], bytes == 4 ? p[3] : uint8_t{255}};
}

void SetPixel(FIBITMAP* bitmap, int column, int rowFromTop, Pixel pixel) {
    const int bytes = static_cast<int>(FreeImage_GetBPP(bitmap)) / 8;
    BYTE* p = FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap)) - 1 -
                                                rowFromTop) +
              bytes * column;
    p[0] = pixel.b;
    p[1] = pixel.g;
    p[2] = pixel.r;
    // A 24-bit bitmap has no alpha byte, so the pixel's alpha is dropped.
    if (bytes == 4) p[3] = pixel.a;
}

std::vector<uint8_t> PixelBytes(FIBITMAP* bitmap) {
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    // Bits are rounded up to whole bytes and padding is left out: width 3 at 24 bpp gives (72+7)/8
    // = 9, and width 5 at 1 bpp gives 1.
    const unsigned rowBytes = (width * FreeImage_GetBPP(bitmap) + 7) / 8;
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t{rowBytes} * height);
    for (unsigned row = 0; row < height; ++row) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(row));
        bytes.insert(bytes.end(), line, line + rowBytes);
    }
    return bytes;
}

int LargestChannelDifference(FIBITMAP* a, FIBITMAP* b, unsigned channel) {
    // The channel is a byte index within the pixel (0 blue, 1 green, 2 red, 3 alpha); b must match
    // a in size and depth.
    const unsigned bytes = FreeImage_GetBPP(a) / 8;
    int largest = 0;
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y) {
        const BYTE* p = FreeImage_GetScanLine(a, y);
        const BYTE* q = FreeImage_GetScanLine(b, y);
        for (unsigned x = 0; x < FreeImage_GetWidth(a); ++x)
            largest = std::max(largest, std::abs(p[bytes * x + channel] - q[bytes * x + channel]));
    }
    return largest;
}

int LargestDifference(FIBITMAP* a, FIBITMAP* b) {
    int largest = 0;
    // This checks three channels for 24-bit bitmaps and four for 32-bit ones.
    for (unsigned channel = 0; channel < FreeImage_GetBPP(a) / 8; ++channel)
        largest = std::max(largest, LargestChannelDifference(a, b, channel));
    return largest;
}

::testing::AssertionResult SameImage(FIBITMAP* expected, FIBITMAP* actual) {
    // Null is checked before any FreeImage call reads the bitmaps.
    if (!expected || !actual)
        return ::testing::AssertionFailure() << "null bitmap (expected " << expected
                                             << ", actual " << actual << ")";
    const unsigned w = FreeImage_GetWidth(expected), h = FreeImage_GetHeight(expected);
    const unsigned bpp = FreeImage_GetBPP(expected);
    if (w != FreeImage_GetWidth(actual) || h != FreeImage_GetHeight(actual) ||
        bpp != FreeImage_GetBPP(actual))
        return ::testing::AssertionFailure()
               << "expected " << w << "x" << h << "x" << bpp << ", got "
               << FreeImage_GetWidth(actual) << "x" << FreeImage_GetHeight(actual) << "x"
               << FreeImage_GetBPP(actual);
    const std::vector<uint8_t> a = PixelBytes(expected), b = PixelBytes(actual);
    // Depths below 8 bpp give 0, so 1 is used instead and the reported column becomes a byte
    // offset within the row.
    const unsigned bytesPerPixel = bpp / 8 ? bpp / 8 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            // h is nonzero here, because with zero height the vectors are empty and the loop never
            // runs.
            const size_t rowBytes = a.size() / h;
            // Example: width 3, 24 bpp, h 2 gives rowBytes 9; i = 13 gives row from bottom 1 (row
            // from top 0), column 1 and byte 1.
            const size_t rowFromBottom = i / rowBytes;
            const size_t column = (i % rowBytes) / bytesPerPixel;
            return ::testing::AssertionFailure()
                   << "first difference at column " << column << ", row from top "
                   << (h - 1 - rowFromBottom) << ", byte " << (i % rowBytes) % bytesPerPixel
                   << ": expected " << int(a[i]) << ", got " << int(b[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

void SaveImage(FIBITMAP* bitmap, const fs::path& path) {
    FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
    // An extension FreeImage does not recognise falls back to PNG.
    if (format == FIF_UNKNOWN) format = FIF_PNG;
    if (!FreeImage_Save(format, bitmap, path.c_str(), 0))
        throw std::runtime_error("cannot save " + path.string());
}

void WriteStyle(const fs::path& styleFolder, const std::string& name, FIBITMAP* base,
                FIBITMAP* wrap) {
    const fs::path folder = styleFolder / name;
    // An existing folder is reused, and its Base.png and Wrap.png are overwritten.
    fs::create_directories(folder);
    SaveImage(base, folder / "Base.png");
    SaveImage(wrap, folder / "Wrap.png");
}

void SetWriteTime(const fs::path& path, uint64_t fileTime) {
    // The standard offset between the FILETIME and Unix epochs, in 100 ns ticks, is subtracted.
    // Example: offset + 15000000 gives 1 s and 500000000 ns.
    const int64_t unixTicks = static_cast<int64_t>(fileTime) - 116444736000000000LL;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = unixTicks / 10000000;
    times[0].tv_nsec = times[1].tv_nsec = (unixTicks % 10000000) * 100;
    // Access time and write time are both set to the same value.
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path.string());
}

void CountingTest::SetUp() {
    // FreeImage is initialised before the counters are reset, so each test starts from zero counts
    // and an empty call record.
    hostkit::InitialiseFreeImage();
    hostkit::counting::Reset();
    hostkit::ClearRecordedCalls();
}

void CountingTest::TearDown() {
    // Faults returns an empty string when the counting layer saw no misuse.
    EXPECT_EQ(hostkit::counting::Faults(), "");
}

void StaticModuleTest::SetUp() {
    CountingTest::SetUp();
    // The module's globals are pointed at the counting table, so every FreeImage call the static
    // code makes is counted.
    FreeImageAPI = const_cast<void**>(hostkit::counting::Table());
    ModuleID = 0;
    OnConvertNext = &hostkit::RecordingConvertNext;
    OnConvertCoreNext = &hostkit::RecordingConvertCoreNext;
}

void StaticModuleTest::TearDown() {
    // The cache is released first, because bitmaps it still holds would otherwise count as leaked.
    tovin::TheStyleCache.Release();
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 0u) << "bitmaps leaked";
    CountingTest::TearDown();
}

namespace {
// The table slot holds a plain function pointer with no captures, so the callback is kept here and
// set by TableNotingLoads.
AfterLoad gAfterLoad = nullptr;

FIBITMAP* DLL_CALLCONV LoadNoted(FREE_IMAGE_FORMAT format, const char* path, int flags) {
    using Load = FIBITMAP*(DLL_CALLCONV*)(FREE_IMAGE_FORMAT, const char*, int);
    const auto load =
        reinterpret_cast<Load>(hostkit::counting::Table()[int(hostkit::Slot::Load)]);
    FIBITMAP* bitmap = load(format, path, flags);
    // The load is noted before the callback runs, so the callback can see its own load; a null
    // result is noted as well.
    NotedLoads().push_back({path, bitmap});
    if (gAfterLoad) gAfterLoad(path);
    return bitmap;
}
}  // namespace

std::vector<NotedLoad>& NotedLoads() {
    static std::vector<NotedLoad> loads;
    return loads;
}

std::array<void*, hostkit::kTableSize> TableNotingLoads(AfterLoad afterLoad) {
    gAfterLoad = afterLoad;
    // Notes from an earlier table are dropped; only one callback is active at a time, because it
    // lives in one global.
    NotedLoads().clear();
    std::array<void*, hostkit::kTableSize> table;
    std::copy_n(hostkit::counting::Table(), hostkit::kTableSize, table.begin());
    table[int(hostkit::Slot::Load)] = reinterpret_cast<void*>(&LoadNoted);
    return table;
}

::testing::AssertionResult ReleasedInOrder(FIBITMAP* first, FIBITMAP* second) {
    // The latest releases: FreeImage may hand out a released address again.
    const std::vector<FIBITMAP*> log = hostkit::counting::ReleaseLog();
    // Reverse search finds each pointer's latest release.
    const auto a = std::find(log.rbegin(), log.rend(), first);
    const auto b = std::find(log.rbegin(), log.rend(), second);
    if (a == log.rend() || b == log.rend())
        return ::testing::AssertionFailure() << "not both released";
    // With reverse iterators, a < b means first was released after second. Example: log [first,
    // second] gives b = 0 and a = 1, which succeeds.
    if (a < b) return ::testing::AssertionFailure() << "released in the opposite order";
    return ::testing::AssertionSuccess();
}

void SetStyleFolder(const std::string& folder) {
    // ASSERT_LT returns only from this function; the strict bound leaves room for the terminating
    // zero.
    ASSERT_LT(folder.size(), sizeof tovin::StyleFolder);
    // The whole buffer is zeroed so that no tail of a longer earlier folder name remains.
    std::memset(tovin::StyleFolder, 0, sizeof tovin::StyleFolder);
    std::memcpy(tovin::StyleFolder, folder.data(), folder.size());
}

ModuleCopy::ModuleCopy(const fs::path& folder, uint32_t moduleId, void* const* table) {
    file = folder / "Tovin.so";
    fs::copy_file(ModuleFile(), file, fs::copy_options::overwrite_existing);
    // Loading from the per-test copy keeps each test's module file separate; overwrite_existing
    // lets a folder be reused.
    module = std::make_unique<hostkit::LoadedModule>(file.string());
    module->Prepare(table, moduleId, &hostkit::RecordingConvertNext,
                    &hostkit::RecordingConvertCoreNext);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const fs::path& scratch, const fs::path& workingDir, const fs::path& stdinFile) {
    const fs::path outFile = scratch / "stdout.txt", errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 is reopened from the named file, or from /dev/null so the child never waits on
    // the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.empty() ? "/dev/null" : stdinFile.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The non-portable _np action changes the child's working folder only; without one, the child
    // keeps the caller's.
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    // argv[0] is the program path itself, and the list ends with the null pointer execve needs.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    RunResult result;
    // The child inherits this process's environment, so ScopedVariable settings reach it. If
    // spawning fails, exitCode stays -1.
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Polling every 10 ms, kHangSeconds * 100 polls make roughly kHangSeconds seconds, which
        // is 12000 polls for 120.
        for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
            if (waited == kHangSeconds * 100) {
                kill(child, SIGKILL);
                // The killed child is reaped so that it does not linger as a zombie.
                waitpid(child, &status, 0);
                ADD_FAILURE() << program << " still ran after " << kHangSeconds << " s";
                break;
            }
            usleep(10000);
        }
        // A child ended by a signal reports 128 plus its number, for example 137 for SIGKILL.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadWholeFile(outFile);
    result.err = ReadWholeFile(errFile);
    std::istringstream lines(result.err);
    // getline drops each newline, and a trailing newline adds no empty last line.
    for (std::string line; std::getline(lines, line);) result.errLines.push_back(line);
    return result;
}

}  // namespace tovintest
