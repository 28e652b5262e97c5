// Every FreeImage call that can fail, failing in turn, in the manner of SQLite's
// allocation tests. For each slot that hands out a bitmap or a file type and for
// N = 1, 2, ... the Nth call of that slot fails during one whole conversion
// through the loaded Tovin.so: Loaded with a preload, OnConvert, OnConvertCore,
// and the module unloaded again. N grows until a run makes fewer than N calls of
// the slot. After every run the host must hold a picture (the composite, or the
// picture as it was received), each next entry must have been called exactly once
// with the arguments given, and no bitmap may be leaked or released twice.
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "test_support.h"

namespace tovintest {
namespace {

using hostkit::Slot;
namespace counting = hostkit::counting;

struct SweepConfig {
    bool cached;     // the style comes from the cache, else from disk
    bool fit;        // fit mode, else fill mode
    int pictureBpp;  // 24 or 32
    int styleBpp;    // depth of Base.png and Wrap.png
};

std::string Describe(const SweepConfig& c) {
    std::ostringstream out;
    out << (c.cached ? "cached" : "uncached") << " style, " << (c.fit ? "fit" : "fill")
        << ", " << c.pictureBpp << "-bit picture, " << c.styleBpp << "-bit style";
    return out.str();
}

std::string StyleName(const SweepConfig& c) {
    return (c.cached ? "Cached" : "Disk") + std::to_string(c.styleBpp);
}

// A base with holes of transparency, so that the picture shows only in part.
Pixel BasePixel(int column, int row) {
    const bool hole = (column + 2 * row) % 7 == 0;
    return Pixel{uint8_t(40 + column), uint8_t(90 + row), 200, uint8_t(hole ? 0 : 230)};
}

// An opaque frame three pixels wide round a faintly tinted window.
Pixel WrapPixel(int column, int row) {
    const bool frame = column < 3 || row < 3 || column >= 37 || row >= 27;
    return frame ? Pixel{10, 20, 30, 255} : Pixel{250, 250, 250, uint8_t(column % 3 == 0 ? 64 : 0)};
}

constexpr int kPictureWidth = 23, kPictureHeight = 17;  // other proportions than the base's
constexpr uint32_t kPictureSeed = 7;

struct Failure {
    Slot slot;
    size_t n;
};

class FailureSweepTest : public CountingTest {
protected:
    void SetUp() override {
        CountingTest::SetUp();
        fs::create_directories(dir / "module");
        fs::copy_file(ModuleFile(), moduleFile);
        for (int bpp : {24, 32}) {
            FIBITMAP* base = MakeBitmap(40, 30, bpp, &BasePixel);
            FIBITMAP* wrap = MakeBitmap(40, 30, bpp, &WrapPixel);
            WriteStyle(styles, "Cached" + std::to_string(bpp), base, wrap);
            WriteStyle(styles, "Disk" + std::to_string(bpp), base, wrap);
            counting::Release(base);
            counting::Release(wrap);
        }
    }

    // The settings beside the module: the style folder by its absolute path, and
    // one preloaded style of the configuration's depth, used or not.
    void WriteSettings(const SweepConfig& c) {
        std::ofstream(dir / "module" / "Tovin.setting")
            << "<Tovin><TovinFolderPath>" << styles.string() << "</TovinFolderPath><Preload>Cached"
            << c.styleBpp << "</Preload></Tovin>";
    }

    // One conversion with a fresh module. Returns the handle the host holds
    // afterwards, with the module unloaded, and checks everything that holds
    // whether or not anything failed. The picture as received is snapshotted so
    // that "unchanged" can be told from "composed".
    FIBITMAP* Convert(const SweepConfig& c, std::optional<Failure> failure, bool& received) {
        counting::Reset();
        hostkit::ClearRecordedCalls();
        FIBITMAP* const picture = MakeNoiseBitmap(kPictureWidth, kPictureHeight, c.pictureBpp,
                                                  kPictureSeed);
        const std::vector<uint8_t> pictureBytes = PixelBytes(picture);

        auto module = std::make_unique<hostkit::LoadedModule>(moduleFile.string());
        module->Prepare(counting::Table(), 0, &hostkit::RecordingConvertNext,
                        &hostkit::RecordingConvertCoreNext);
        if (failure) counting::FailNthCall(failure->slot, failure->n);
        EXPECT_TRUE(module->Loaded()) << "a failed preload is silent";

        hostkit::HostJob job;
        if (c.fit) job.SetFit('C', 'B');
        else job.SetFill('R', 'M');
        hostkit::Parameters parameters;
        parameters.Set("tovin", StyleName(c));
        void* const pass1 = reinterpret_cast<void*>(0x1111);
        void* const pass4 = reinterpret_cast<void*>(0x4444);
        void* const pass5 = reinterpret_cast<void*>(0x5555);
        EXPECT_EQ(module->OnConvert(pass1, &parameters, job.get(), pass4, pass5),
                  hostkit::kNextConvertResult);
        const auto& calls = hostkit::RecordedConvertCalls();
        EXPECT_EQ(calls.size(), 1u) << "OnConvertNext calls";
        if (calls.size() == 1) {
            EXPECT_EQ(calls[0].pass1, pass1);
            EXPECT_EQ(calls[0].parameters, &parameters);
            EXPECT_EQ(calls[0].job, job.get());
            EXPECT_EQ(calls[0].pass4, pass4);
            EXPECT_EQ(calls[0].pass5, pass5);
        }
        if (!failure) {
            EXPECT_EQ(job.Slot(0) != nullptr, c.cached) << "the style did not take its road";
        }

        FIBITMAP* handle = picture;
        void* const pass = reinterpret_cast<void*>(0x3333);
        EXPECT_EQ(module->OnConvertCore(job.get(), &handle, pass),
                  hostkit::kNextConvertCoreResult);
        const auto& coreCalls = hostkit::RecordedConvertCoreCalls();
        EXPECT_EQ(coreCalls.size(), 1u) << "OnConvertCoreNext calls";
        if (coreCalls.size() == 1) {
            EXPECT_EQ(coreCalls[0].job, job.get());
            EXPECT_EQ(coreCalls[0].picture, &handle);
            EXPECT_EQ(coreCalls[0].pass, pass);
            EXPECT_EQ(coreCalls[0].pictureSeen, handle) << "the next link saw another handle";
        }

        // Unloading releases the cache: afterwards only the host's picture is live.
        module.reset();
        EXPECT_FALSE(hostkit::IsMapped(moduleFile.string())) << "the module stayed resident";
        EXPECT_NE(handle, nullptr) << "the picture was lost";
        EXPECT_TRUE(handle == nullptr || counting::IsLive(handle)) << "the handle is released";
        EXPECT_EQ(counting::LiveBitmaps(), handle ? 1u : 0u) << "bitmaps leaked";
        EXPECT_EQ(counting::Faults(), "");
        received = handle == picture && handle && PixelBytes(handle) == pictureBytes &&
                   FreeImage_GetBPP(handle) == unsigned(c.pictureBpp);
        return handle;
    }

    TempDir dir;
    fs::path moduleFile = dir / "module" / "Tovin.so";
    fs::path styles = dir / "styles";
};

TEST_F(FailureSweepTest, EveryFallibleCallFailingInTurn) {
    std::vector<SweepConfig> configs;
    for (bool cached : {true, false})
        for (bool fit : {false, true})
            for (int pictureBpp : {24, 32})
                for (int styleBpp : {24, 32}) configs.push_back({cached, fit, pictureBpp, styleBpp});

    size_t totalRuns = 0;
    std::map<Slot, size_t> runsBySlot;
    for (const SweepConfig& c : configs) {
        SCOPED_TRACE(Describe(c));
        WriteSettings(c);
        bool received = false;
        FIBITMAP* const composite = Convert(c, std::nullopt, received);
        ++totalRuns;
        ASSERT_FALSE(received) << "without failures the picture must be composed";
        ASSERT_EQ(FreeImage_GetWidth(composite), 40u);
        ASSERT_EQ(FreeImage_GetBPP(composite), 32u);
        // Kept outside the counting layer, which every run starts afresh.
        const hostkit::Bitmap expected(FreeImage_Clone(composite));
        counting::Release(composite);

        for (Slot slot : hostkit::kFallibleSlots) {
            for (size_t n = 1;; ++n) {
                SCOPED_TRACE(std::string(hostkit::SlotName(slot)) + " call " + std::to_string(n) +
                             " fails");
                FIBITMAP* const result = Convert(c, Failure{slot, n}, received);
                const bool fired = counting::FailureFired();
                ++totalRuns;
                ++runsBySlot[slot];
                if (result && !received) {
                    EXPECT_TRUE(SameImage(expected.get(), result))
                        << "neither the composite nor the picture as received";
                }
                if (!fired) {
                    EXPECT_FALSE(received) << "a run without a failure did not compose";
                }
                counting::Release(result);
                if (HasFailure() || !fired) break;
            }
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }

    std::ostringstream summary;
    summary << "failure sweep: " << totalRuns << " conversions over " << configs.size()
            << " configurations (";
    const char* separator = "";
    for (const auto& [slot, runs] : runsBySlot) {
        summary << separator << hostkit::SlotName(slot) << " " << runs;
        separator = ", ";
    }
    summary << ")";
    std::cout << summary.str() << std::endl;
    RecordProperty("runs", static_cast<int>(totalRuns));
}

}  // namespace
}  // namespace tovintest
