// Fixtures shared by the tests: temporary folders, bitmaps made to order,
// style folders on disk, and the module loaded from a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chain.h"
#include "freeimage_host.h"
#include "host_job.h"
#include "module_loader.h"

namespace tovintest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

// A file's bytes (empty when it cannot be read), and a file written with these bytes.
std::string ReadWholeFile(const fs::path& path);

// What a program run by RunProgram did: its exit status (128 + the signal
// that ended it), its output, and its error output whole and line by line.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::string> errLines;
};

// Runs a program with its output caught in files in scratch; stdin is
// /dev/null unless a file is named. A program that has not finished after
// kHangSeconds is taken to hang: far above any run here, so that a hang fails
// the test instead of stalling it.
inline constexpr int kHangSeconds = 120;
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const fs::path& scratch, const fs::path& workingDir = {},
                     const fs::path& stdinFile = {});
void WriteWholeFile(const fs::path& path, const std::string& bytes);

fs::path SourceDir();   // the project's checkout
fs::path PhotosDir();   // the sample photos bundled with the project
std::string ModuleFile();  // the built Tovin.so

struct Pixel {
    uint8_t b, g, r, a;
    bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Pixel& p);

// Bitmaps made through the real FreeImage and adopted by the counting layer.
// bpp 32 or 24 (24 ignores alpha). The generator gives the pixel at (column,
// row counted from the top).
using PixelFunction = Pixel (*)(int column, int rowFromTop);
FIBITMAP* MakeBitmap(int width, int height, int bpp, Pixel fill);
FIBITMAP* MakeBitmap(int width, int height, int bpp, PixelFunction generator);
// Deterministic noise: every byte from a seeded generator.
FIBITMAP* MakeNoiseBitmap(int width, int height, int bpp, uint32_t seed);

// Pixel access by (column, row counted from the top), for 24- and 32-bit bitmaps.
Pixel GetPixel(FIBITMAP* bitmap, int column, int rowFromTop);
void SetPixel(FIBITMAP* bitmap, int column, int rowFromTop, Pixel pixel);

// Every pixel byte, rows from the bottom as FreeImage stores them, without padding.
std::vector<uint8_t> PixelBytes(FIBITMAP* bitmap);

// The largest difference of two 8-bit bitmaps of the same size and depth in
// one channel (its byte in each pixel), or in any.
int LargestChannelDifference(FIBITMAP* a, FIBITMAP* b, unsigned channel);
int LargestDifference(FIBITMAP* a, FIBITMAP* b);
// Same size, depth and bytes; a message naming the first difference otherwise.
::testing::AssertionResult SameImage(FIBITMAP* expected, FIBITMAP* actual);

// Saves a bitmap (not taken over) as PNG, or in the format the extension names.
void SaveImage(FIBITMAP* bitmap, const fs::path& path);

// A style folder <folder>/<name> with Base.png and Wrap.png made from the bitmaps
// (which stay the caller's).
void WriteStyle(const fs::path& styleFolder, const std::string& name, FIBITMAP* base,
                FIBITMAP* wrap);

// Sets a file's last-write time (FILETIME ticks), to a known value.
void SetWriteTime(const fs::path& path, uint64_t fileTime);

// The counting layer, fresh for one test, checked for faults at the end.
class CountingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The module's code on the static library, as a host sets it up: the counting
// table, module index 0 and the recording next entries. At the end the style
// cache is released and every bitmap must be gone.
class StaticModuleTest : public CountingTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A copy of the counting table whose Load slot notes, in order, the bitmap each
// path gave, then calls afterLoad(path) when one is set (a test may change the
// disk there, between the module's steps).
struct NotedLoad {
    std::string path;
    FIBITMAP* bitmap;
};
using AfterLoad = void (*)(const std::string& path);
std::array<void*, hostkit::kTableSize> TableNotingLoads(AfterLoad afterLoad = nullptr);
std::vector<NotedLoad>& NotedLoads();

// Whether the counting table last released first and then second, in that order.
::testing::AssertionResult ReleasedInOrder(FIBITMAP* first, FIBITMAP* second);

// Sets the static library's style folder (it must fit).
void SetStyleFolder(const std::string& folder);

// The built module copied into a folder of the test's own and loaded from there,
// with the counting table, module index 0 and the recording next entries.
struct ModuleCopy {
    // `table`: the counting layer over FreeImage's own Rescale, or over
    // tovin's faster one (counting::FastRescaleTable) to match tovin's default mode.
    explicit ModuleCopy(const fs::path& folder, uint32_t moduleId = 0,
                        void* const* table = hostkit::counting::Table());
    fs::path file;
    std::unique_ptr<hostkit::LoadedModule> module;
};

}  // namespace tovintest
