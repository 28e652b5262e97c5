// The module as a host sees it: its exports, its load and unload, the chain rule
// and the module index, through the built Tovin.so.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "test_support.h"

namespace tovintest {
namespace {

// Runs the command through a shell with popen and collects its standard output in 4096-byte reads
// until fread returns 0; only a pipe that cannot be opened throws, and pclose's result is not
// looked at.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    return output;
}

TEST(ModuleFile, ExportsExactlyTheEightNames) {
    // `nm -D --defined-only` prints one "address type name" line per defined dynamic symbol; the
    // path is single-quoted so that spaces in it reach nm as one argument.
    std::istringstream lines(RunCommand("nm -D --defined-only '" + ModuleFile() + "'"));
    std::set<std::string> names;
    std::string address, type, name;
    while (lines >> address >> type >> name) names.insert(name);
    const std::set<std::string> expected = {"OnConvert",    "OnConvertCore", "Loaded",
                                            "Unloaded",     "ModuleID",      "FreeImageAPI",
                                            "OnConvertNext", "OnConvertCoreNext"};
    // Comparing whole sets means that both a missing export and an extra one fail the test.
    EXPECT_EQ(names, expected);
}

TEST(ModuleFile, LinksNoImageLibrary) {
    // `readelf -d` lists the dynamic section, whose NEEDED entries name the shared libraries the
    // module asks for; the first check makes sure output came back, so that the absence of
    // FreeImage is not vacuous.
    const std::string dynamic = RunCommand("readelf -d '" + ModuleFile() + "'");
    ASSERT_NE(dynamic.find("NEEDED"), std::string::npos);
    EXPECT_EQ(dynamic.find("freeimage"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("FreeImage"), std::string::npos) << dynamic;
}

// Each test gets its own TempDir for module copies, styles and settings.
class ExportsTest : public CountingTest {
protected:
    TempDir dir;
};

TEST_F(ExportsTest, DataItemsHoldTheirInitialValuesAtLoad) {
    // A copy under a new path is loaded, so its data items are read as the file holds them rather
    // than as another loaded instance left them.
    fs::copy_file(ModuleFile(), dir / "Tovin.so");
    hostkit::LoadedModule fresh((dir / "Tovin.so").string());
    // The ModuleID item's first four bytes must read 0xFF, 0, 0, 0, and the three pointer items
    // must be null.
    const unsigned char* id = reinterpret_cast<const unsigned char*>(fresh.ModuleIdItem());
    EXPECT_EQ(id[0], 0xFF);
    EXPECT_EQ(id[1], 0);
    EXPECT_EQ(id[2], 0);
    EXPECT_EQ(id[3], 0);
    EXPECT_EQ(*fresh.FreeImageApiItem(), nullptr);
    EXPECT_EQ(*fresh.ConvertNextItem(), nullptr);
    EXPECT_EQ(*fresh.ConvertCoreNextItem(), nullptr);
}

TEST_F(ExportsTest, DlcloseUnloadsTheModuleFromTheProcess) {
    ModuleCopy copy(dir.path());
    // The copy must be mapped after loading and gone after Unload, so no reference keeps the
    // module resident.
    EXPECT_TRUE(hostkit::IsMapped(copy.file.string()));
    EXPECT_TRUE(copy.module->Loaded());
    EXPECT_TRUE(copy.module->Unloaded());
    copy.module->Unload();
    EXPECT_FALSE(hostkit::IsMapped(copy.file.string())) << "the module stayed resident";
}

// A style folder with one style, and a settings file naming it, beside the copy.
struct ModuleWithStyle {
    // Builds a style "Plain" from an 8×6 opaque black base and a fully transparent wrap, releases
    // those bitmaps once written, and points the settings at the style folder by its absolute
    // path. Loaded is called here, so every user of this struct converts with an already loaded
    // module.
    explicit ModuleWithStyle(const TempDir& dir, uint32_t moduleId = 0) : copy(dir.path(), moduleId) {
        FIBITMAP* base = MakeBitmap(8, 6, 32, Pixel{0, 0, 0, 255});
        FIBITMAP* wrap = MakeBitmap(8, 6, 32, Pixel{0, 0, 0, 0});
        WriteStyle(dir / "styles", "Plain", base, wrap);
        hostkit::counting::Release(base);
        hostkit::counting::Release(wrap);
        std::ofstream(dir / "Tovin.setting")
            << "<Tovin><TovinFolderPath>" << (dir / "styles").string()
            << "</TovinFolderPath></Tovin>";
        EXPECT_TRUE(copy.module->Loaded());
    }
    ModuleCopy copy;
};

TEST_F(ExportsTest, ChainRulePassesEveryCallOnOnceWithItsArguments) {
    ModuleWithStyle setup(dir);
    const hostkit::LoadedModule& module = *setup.copy.module;
    struct Case {
        const char* label;
        bool withParameter;
        const char* style;
    };
    // Only the last case finds a style; the other three must still pass both calls on untouched.
    const Case cases[] = {{"no parameter", false, ""},
                          {"unknown style", true, "Missing"},
                          {"rejected name", true, "../Plain"},
                          {"style found", true, "Plain"}};
    for (const Case& c : cases) {
        // Cleared per case so that the size checks count only this case's calls.
        hostkit::ClearRecordedCalls();
        hostkit::HostJob job;
        hostkit::Parameters parameters;
        if (c.withParameter) parameters.Set("tovin", c.style);
        // Arbitrary distinct addresses, never dereferenced by the test, compared only for identity
        // with what the next entry received.
        void* const p1 = reinterpret_cast<void*>(0x1111);
        void* const p4 = reinterpret_cast<void*>(0x4444);
        void* const p5 = reinterpret_cast<void*>(0x5555);
        EXPECT_EQ(module.OnConvert(p1, &parameters, job.get(), p4, p5),
                  hostkit::kNextConvertResult)
            << c.label;
        ASSERT_EQ(hostkit::RecordedConvertCalls().size(), 1u) << c.label;
        const hostkit::ConvertCall& call = hostkit::RecordedConvertCalls()[0];
        EXPECT_EQ(call.pass1, p1);
        EXPECT_EQ(call.parameters, &parameters);
        EXPECT_EQ(call.job, job.get());
        EXPECT_EQ(call.pass4, p4);
        EXPECT_EQ(call.pass5, p5);
        // Even with no parameter set, "tovin" is the last key the module asked for.
        EXPECT_EQ(parameters.LastKey(), "tovin");

        FIBITMAP* picture = MakeBitmap(4, 4, 32, Pixel{9, 9, 9, 255});
        FIBITMAP* const received = picture;
        void* const pass = reinterpret_cast<void*>(0x3333);
        EXPECT_EQ(module.OnConvertCore(job.get(), &picture, pass),
                  hostkit::kNextConvertCoreResult)
            << c.label;
        ASSERT_EQ(hostkit::RecordedConvertCoreCalls().size(), 1u) << c.label;
        const hostkit::ConvertCoreCall& core = hostkit::RecordedConvertCoreCalls()[0];
        EXPECT_EQ(core.job, job.get());
        EXPECT_EQ(core.picture, &picture);
        EXPECT_EQ(core.pass, pass);
        // pictureSeen is what the handle held when the next entry ran; it must equal what the host
        // holds now.
        EXPECT_EQ(core.pictureSeen, picture) << "the next entry saw another handle";
        // Only a found style composes: the handle then points at a new composite and the received
        // bitmap has been released.
        if (std::string(c.style) == "Plain") {
            EXPECT_NE(picture, received) << "the next link must receive the composite";
            EXPECT_FALSE(hostkit::counting::IsLive(received));
        }
        hostkit::counting::Release(picture);
    }
}

TEST_F(ExportsTest, NullNextEntriesGiveZeroInsteadOfACrash) {
    ModuleCopy copy(dir.path());
    // Prepare with null next entries; both exports must then return 0 instead of calling through a
    // null pointer.
    copy.module->Prepare(hostkit::counting::Table(), 0, nullptr, nullptr);
    hostkit::HostJob job;
    hostkit::Parameters parameters;
    EXPECT_EQ(copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr), 0);
    FIBITMAP* picture = nullptr;
    EXPECT_EQ(copy.module->OnConvertCore(job.get(), &picture, nullptr), 0);
}

// Every parameter lookup throws, driving OnConvert's exception path.
class ThrowingParameters final : public tovin::ParameterSource {
public:
    const char* GetParameter(const char*) override { throw std::runtime_error("host failure"); }
};

TEST_F(ExportsTest, AnExceptionInTheStageStillPassesTheCallOnOnce) {
    ModuleCopy copy(dir.path());
    hostkit::HostJob job;
    const hostkit::HostJob untouched;
    ThrowingParameters parameters;
    EXPECT_EQ(copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr),
              hostkit::kNextConvertResult);
    EXPECT_EQ(hostkit::RecordedConvertCalls().size(), 1u);
    // The job record is compared byte for byte with a fresh HostJob, so the failed stage wrote
    // nothing into it.
    EXPECT_TRUE(std::equal(job.bytes(), job.bytes() + hostkit::kJobSize, untouched.bytes()));
}

// The slot and area move with the index the host writes; an index whose places
// fall outside the record writes nothing and composes nothing.
TEST_F(ExportsTest, ModuleIndexPlacesTheSlotAndArea) {
    struct Case {
        uint32_t written;  // as the host writes ModuleID (32 bits)
        bool fits;
        size_t slotOffset, areaOffset;
    };
    // The offsets follow slot = 8 + 8·index and area = 144 + 256·index on the low byte alone: 3
    // gives 32 and 912, 15 gives 128 and 3984, and 0x0203 lands where 3 does. Low bytes of 16 and
    // above do not fit.
    const Case cases[] = {{0, true, 8, 144},        {3, true, 32, 912},
                          {15, true, 128, 3984},    {0x0203, true, 32, 912},
                          {16, false, 0, 0},        {255, false, 0, 0}};
    ModuleWithStyle setup(dir);
    for (const Case& c : cases) {
        hostkit::ClearRecordedCalls();
        *setup.copy.module->ModuleIdItem() = c.written;
        hostkit::HostJob job;
        const hostkit::HostJob untouched;
        hostkit::Parameters parameters;
        parameters.Set("tovin", "Plain");
        setup.copy.module->OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
        FIBITMAP* picture = MakeBitmap(4, 4, 32, Pixel{9, 9, 9, 255});
        FIBITMAP* const received = picture;
        setup.copy.module->OnConvertCore(job.get(), &picture, nullptr);
        EXPECT_EQ(hostkit::RecordedConvertCalls().size(), 1u);
        EXPECT_EQ(hostkit::RecordedConvertCoreCalls().size(), 1u);
        if (!c.fits) {
            // An index that does not fit must leave every byte of the job as a fresh HostJob has
            // it and hand back the same picture.
            EXPECT_TRUE(std::equal(job.bytes(), job.bytes() + hostkit::kJobSize,
                                   untouched.bytes()))
                << "index " << c.written << " wrote into the record";
            EXPECT_EQ(picture, received) << "index " << c.written << " composed";
        } else {
            EXPECT_EQ(job.WorkFlag(), 1);
            // The area begins with the style name as a NUL-terminated string.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(job.bytes() + c.areaOffset)),
                      "Plain")
                << "index " << c.written;
            // The style is on disk, so the slot is written as null; everything
            // else but the flag, the slot and the record is untouched.
            for (size_t i = 1; i < hostkit::kJobSize; ++i) {
                // The record spans 48 bytes from the area offset, and the slot spans 8 bytes from
                // the slot offset.
                const bool inRecord = i >= c.areaOffset && i < c.areaOffset + 48;
                const bool inSlot = i >= c.slotOffset && i < c.slotOffset + 8;
                if (!inRecord && !inSlot) {
                    ASSERT_EQ(job.bytes()[i], untouched.bytes()[i]) << "byte " << i;
                }
            }
            EXPECT_NE(picture, received) << "index " << c.written << " did not compose";
        }
        // Releases whichever bitmap the host holds after the case, composite or original.
        hostkit::counting::Release(picture);
    }
}

}  // namespace
}  // namespace tovintest
