// Many host threads framing pictures at once through one loaded Tovin.so, with
// cached styles (whose bitmaps every thread shares) and styles read from disk.
// Every composite must equal the one a single thread makes, every call must be
// passed on once, and nothing may leak. The sanitizer run repeats this under
// ThreadSanitizer.
//
// It runs twice: through the counting table, which tracks every bitmap but
// takes a lock on each call, and through the real library's table, which takes
// none, so that ThreadSanitizer sees the module's own accesses without the
// ordering that those locks would impose.
#include <fstream>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tovintest {
namespace {

namespace counting = hostkit::counting;

constexpr int kThreads = 16;
constexpr int kRounds = 2;

struct StyleSpec {
    const char* name;
    bool cached;
    int bpp;
};
constexpr StyleSpec kStyles[] = {
    {"Gold", true, 32}, {"Silver", true, 24}, {"Paper", false, 32}, {"Ink", false, 24}};

struct PictureShape {
    int width, height, bpp;
    uint32_t seed;
};
constexpr PictureShape kPictures[] = {{31, 20, 32, 1}, {20, 31, 24, 2}, {48, 36, 32, 3}};

struct Job {
    const StyleSpec* style;
    const PictureShape* picture;
    bool fit;
};

// What a host sees of a composite: its size, depth and every pixel byte.
struct Result {
    unsigned width = 0, height = 0, bpp = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Result&) const = default;
};

Pixel BasePixel(int column, int row) {
    return Pixel{uint8_t(column * 5), uint8_t(row * 7), 120, uint8_t((column + row) % 6 ? 255 : 0)};
}

Pixel WrapPixel(int column, int row) {
    const bool frame = column < 2 || row < 2 || column >= 46 || row >= 34;
    return frame ? Pixel{200, 180, 20, 255} : Pixel{0, 0, 0, uint8_t(row % 4 == 0 ? 90 : 0)};
}

// The same bytes as MakeNoiseBitmap, made without the counting layer's lock.
FIBITMAP* NoisePicture(const PictureShape& shape) {
    FIBITMAP* bitmap = FreeImage_Allocate(shape.width, shape.height, shape.bpp, FI_RGBA_RED_MASK,
                                          FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    std::mt19937 random(shape.seed);
    const unsigned rowBytes = FreeImage_GetLine(bitmap);
    for (int row = 0; row < shape.height; ++row) {
        BYTE* line = FreeImage_GetScanLine(bitmap, row);
        for (unsigned i = 0; i < rowBytes; ++i) line[i] = static_cast<uint8_t>(random());
    }
    return bitmap;
}

class ConcurrencyTest : public CountingTest, public ::testing::WithParamInterface<bool> {
protected:
    bool Counting() const { return GetParam(); }

    void SetUp() override {
        CountingTest::SetUp();
        for (const StyleSpec& style : kStyles) {
            FIBITMAP* base = MakeBitmap(48, 36, style.bpp, &BasePixel);
            FIBITMAP* wrap = MakeBitmap(48, 36, style.bpp, &WrapPixel);
            WriteStyle(dir / "styles", style.name, base, wrap);
            counting::Release(base);
            counting::Release(wrap);
        }
        std::ofstream settings(dir / "Tovin.setting");
        settings << "<Tovin><TovinFolderPath>" << (dir / "styles").string() << "</TovinFolderPath>";
        for (const StyleSpec& style : kStyles)
            if (style.cached) settings << "<Preload>" << style.name << "</Preload>";
        settings << "</Tovin>";
        settings.close();
        copy = std::make_unique<ModuleCopy>(dir.path());
        if (!Counting()) {
            copy->module->Prepare(hostkit::DirectTable(), 0, &hostkit::RecordingConvertNext,
                                  &hostkit::RecordingConvertCoreNext);
        }
        ASSERT_TRUE(copy->module->Loaded());

        for (const StyleSpec& style : kStyles)
            for (const PictureShape& picture : kPictures)
                for (bool fit : {false, true}) jobs.push_back({&style, &picture, fit});
    }

    // One picture through both stages, as a host thread does it. Counts the
    // next-entry calls of this thread so that each thread can check its own.
    Result Frame(const Job& job, bool& passedOnOnce, bool& cachedRoad) const {
        const size_t convertCalls = hostkit::RecordedConvertCalls().size();
        const size_t coreCalls = hostkit::RecordedConvertCoreCalls().size();
        hostkit::HostJob hostJob;
        if (job.fit) hostJob.SetFit('C', 'M');
        else hostJob.SetFill('R', 'B');
        hostkit::Parameters parameters;
        parameters.Set("tovin", job.style->name);
        copy->module->OnConvert(nullptr, &parameters, hostJob.get(), nullptr, nullptr);
        cachedRoad = hostJob.Slot(0) != nullptr;

        FIBITMAP* picture = NoisePicture(*job.picture);
        if (Counting()) counting::Adopt(picture);
        FIBITMAP* const received = picture;
        copy->module->OnConvertCore(hostJob.get(), &picture, nullptr);
        passedOnOnce = hostkit::RecordedConvertCalls().size() == convertCalls + 1 &&
                       hostkit::RecordedConvertCoreCalls().size() == coreCalls + 1 &&
                       picture != received && picture != nullptr;
        Result result;
        if (picture) {
            result = {FreeImage_GetWidth(picture), FreeImage_GetHeight(picture),
                      FreeImage_GetBPP(picture), PixelBytes(picture)};
        }
        if (Counting()) counting::Release(picture);
        else FreeImage_Unload(picture);
        return result;
    }

    TempDir dir;
    std::unique_ptr<ModuleCopy> copy;
    std::vector<Job> jobs;
};

struct ThreadOutcome {
    int framed = 0;
    int differing = 0;
    int notPassedOnOnce = 0;
};

TEST_P(ConcurrencyTest, SixteenThreadsFrameAsOneThreadDoes) {
    std::vector<Result> expected;
    for (const Job& job : jobs) {
        bool passedOnOnce = false, cachedRoad = false;
        expected.push_back(Frame(job, passedOnOnce, cachedRoad));
        ASSERT_TRUE(passedOnOnce) << job.style->name;
        ASSERT_EQ(cachedRoad, job.style->cached) << job.style->name;
        ASSERT_EQ(expected.back().width, 48u);
    }
    const size_t liveBefore = counting::LiveBitmaps();  // the cached styles' bitmaps

    std::vector<ThreadOutcome> outcomes(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ThreadOutcome& outcome = outcomes[t];
            start.arrive_and_wait();
            // Each thread walks the jobs from its own starting point, so that
            // different styles and modes run side by side.
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < jobs.size(); ++i) {
                    const size_t index = (i + size_t(t) * 5) % jobs.size();
                    bool passedOnOnce = false, cachedRoad = false;
                    const Result result = Frame(jobs[index], passedOnOnce, cachedRoad);
                    ++outcome.framed;
                    if (!(result == expected[index])) ++outcome.differing;
                    if (!passedOnOnce) ++outcome.notPassedOnOnce;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const size_t liveAfterThreads = counting::LiveBitmaps();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(outcomes[t].framed, kRounds * int(jobs.size())) << "thread " << t;
        EXPECT_EQ(outcomes[t].differing, 0) << "thread " << t << ": composites differ";
        EXPECT_EQ(outcomes[t].notPassedOnOnce, 0) << "thread " << t << ": calls not passed on once";
    }
    copy->module->Unload();
    // Only the counting table sees the module's bitmaps; with the real library's
    // table, leaks are the address sanitizer run's to find.
    if (Counting()) {
        EXPECT_EQ(liveAfterThreads, liveBefore) << "bitmaps leaked during the conversions";
        EXPECT_EQ(counting::LiveBitmaps(), 0u) << "the cache kept bitmaps after unloading";
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ConcurrencyTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CountingTable" : "UnlockedTable";
                         });

}  // namespace
}  // namespace tovintest
