// The settings reader and the module's lifecycle: statuses, the style folder,
// the styles preloaded, and the module loaded from a folder of its own.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <new>

#include "host/exports.h"
#include "setup/module_state.h"
#include "setup/settings.h"
#include "setup/style_cache.h"
#include "test_support.h"

#include "allocation_failure.h"

namespace tovintest {
namespace {

using tovin::HResult;
using tovin::kEFail;
using tovin::kSFalse;
using tovin::kSOk;

// --- The reader's steps and statuses, on a document the test scripts ----------

struct Script {
    // Each HResult is what the matching scripted call returns; with the defaults every step
    // succeeds, the folder is "/styles" and there are no preloads.
    HResult create = kSOk, load = kSOk;
    bool parsed = true;
    HResult root = kSOk, selectFolder = kSOk, folderText = kSOk;
    // False makes SelectFirstChild hand back no node and return kSFalse.
    bool hasFolder = true;
    std::string folder = "/styles";
    HResult selectPreloads = kSOk, length = kSOk;
    std::vector<std::string> preloads;
    // failingItem is the index for which Item returns kEFail without a node; failingText is the
    // index whose Text returns kEFail after still setting the text; -1 matches no index.
    int failingItem = -1, failingText = -1;
    // Records calls in order as "load", "select <name>", "select all <name>" and "length"; the
    // tests search it to see how far the reader got. Item, Text and DocumentElement leave no
    // entry.
    std::vector<std::string> log;
};

class ScriptedNode;
class ScriptedList final : public tovin::SettingsNodeList {
public:
    explicit ScriptedList(Script& s) : s_(s) {}
    // The length is set from preloads even when the returned status is a failure.
    HResult Length(int32_t& length) override {
        s_.log.push_back("length");
        length = static_cast<int32_t>(s_.preloads.size());
        return s_.length;
    }
    HResult Item(int32_t index, std::unique_ptr<tovin::SettingsNode>& node) override;

private:
    Script& s_;
};

// index_ marks what a node stands for: -2 the folder node, -1 the root, 0 and up a preload item;
// Text chooses its status by it.
class ScriptedNode final : public tovin::SettingsNode {
public:
    ScriptedNode(Script& s, std::string text, int index) : s_(s), text_(std::move(text)), index_(index) {}
    HResult SelectFirstChild(const char* name, std::unique_ptr<tovin::SettingsNode>& child) override {
        s_.log.push_back(std::string("select ") + name);
        if (s_.hasFolder) child = std::make_unique<ScriptedNode>(s_, s_.folder, -2);
        // A negative selectFolder wins over hasFolder, so a failed selection can still leave a
        // folder node in child.
        return s_.selectFolder < 0 ? s_.selectFolder : (s_.hasFolder ? kSOk : kSFalse);
    }
    HResult SelectChildren(const char* name, std::unique_ptr<tovin::SettingsNodeList>& list) override {
        s_.log.push_back(std::string("select all ") + name);
        list = std::make_unique<ScriptedList>(s_);
        return s_.selectPreloads;
    }
    HResult Text(tovin::PathString& text) override {
        text = text_;
        if (index_ == -2) return s_.folderText;
        return index_ == s_.failingText ? kEFail : kSOk;
    }

private:
    Script& s_;
    std::string text_;
    int index_;
};

// The failing index returns kEFail and leaves node untouched; any other index must lie within
// preloads, since it is used to index that vector directly.
HResult ScriptedList::Item(int32_t index, std::unique_ptr<tovin::SettingsNode>& node) {
    if (index == s_.failingItem) return kEFail;
    node = std::make_unique<ScriptedNode>(s_, s_.preloads[size_t(index)], index);
    return kSOk;
}

class ScriptedDocument final : public tovin::SettingsDocument {
public:
    explicit ScriptedDocument(Script& s) : s_(s) {}
    HResult Load(const tovin::PathChar*, bool& parsed) override {
        s_.log.push_back("load");
        parsed = s_.parsed;
        return s_.load;
    }
    HResult DocumentElement(std::unique_ptr<tovin::SettingsNode>& element) override {
        // A root node is handed back even when s_.root is a failure status, so the reader must act
        // on the status rather than on the pointer.
        element = std::make_unique<ScriptedNode>(s_, "", -1);
        return s_.root;
    }

private:
    Script& s_;
};

class SettingsTest : public StaticModuleTest {
protected:
    void SetUp() override {
        StaticModuleTest::SetUp();
        // The temporary folder becomes the module directory, so relative folder values resolve
        // under it; strcpy needs the path to fit ModuleDirectory.
        std::strcpy(tovin::ModuleDirectory, dir.str().c_str());
        // "/before" is a marker: a test sees that the reader changed the folder only when it
        // differs afterwards.
        SetStyleFolder("/before");
    }
    HResult Read(Script& script) {
        ScriptedDocument document(script);
        // The document lives on this frame only, so every node and list the reader takes must be
        // released before the call returns.
        return tovin::ReadSettingsDocument(document, "settings");
    }
    TempDir dir;
};

TEST_F(SettingsTest, StatusesAndWhereTheReaderStops) {
    // A failure status distinct from kEFail, so each case shows that the reader returns the
    // failing step's own status.
    const HResult kBroken = static_cast<HResult>(0x80070005);
    struct Case {
        const char* label;
        void (*arrange)(Script&);
        HResult status;
        bool folderSet;
        bool preloadsSelected;  // whether the reader got as far as the Preload elements
    };
    // Failures up to the folder text stop the reader before the Preload elements and keep
    // "/before"; failures in preload selection or length return their status but keep the folder
    // already set; a missing or empty folder leaves the old one and goes on; a failing item or
    // text still ends in kSOk.
    const Case cases[] = {
        {"all well", [](Script&) {}, kSOk, true, true},
        {"load fails", [](Script& s) { s.load = kBroken; }, kBroken, false, false},
        {"file not parsed", [](Script& s) { s.load = kSFalse; s.parsed = false; }, kSFalse, false, false},
        {"no document element", [](Script& s) { s.root = kBroken; }, kBroken, false, false},
        {"folder selection fails", [](Script& s) { s.selectFolder = kBroken; }, kBroken, false, false},
        {"folder text fails", [](Script& s) { s.folderText = kBroken; }, kBroken, false, false},
        {"no folder element", [](Script& s) { s.hasFolder = false; }, kSOk, false, true},
        {"empty folder", [](Script& s) { s.folder = ""; }, kSOk, false, true},
        {"preload selection fails", [](Script& s) { s.selectPreloads = kBroken; }, kBroken, true, true},
        {"length fails", [](Script& s) { s.length = kBroken; }, kBroken, true, true},
        {"an item fails", [](Script& s) { s.failingItem = 0; s.failingText = 1; }, kSOk, true, true},
    };
    for (const Case& c : cases) {
        // Reset for each case, since an earlier case may have set "/styles".
        std::strcpy(tovin::StyleFolder, "/before");
        Script script;
        c.arrange(script);
        EXPECT_EQ(Read(script), c.status) << c.label;
        EXPECT_STREQ(tovin::StyleFolder, c.folderSet ? "/styles" : "/before") << c.label;
        const bool preloadsSelected =
            std::find(script.log.begin(), script.log.end(), "select all Preload") != script.log.end();
        EXPECT_EQ(preloadsSelected, c.preloadsSelected) << c.label;
    }
}

TEST_F(SettingsTest, TheFolderIsInPlaceBeforeTheFirstPreloadAndItemsFailAlone) {
    // Styles under the folder the document names: the preloads find them only if
    // the folder was set first.
    FIBITMAP* image = MakeBitmap(2, 2, 32, Pixel{1, 2, 3, 255});
    // Each style uses one image for both of its images; the test's own reference is released next,
    // so only the cache's copies stay live.
    for (const char* name : {"A", "B", "C"}) WriteStyle(dir / "named", name, image, image);
    hostkit::counting::Release(image);
    Script script;
    script.folder = (dir / "named").string();
    script.preloads = {"A", "B", "C"};
    script.failingText = 1;  // B's text cannot be read: only B is lost
    EXPECT_EQ(Read(script), kSOk);
    EXPECT_NE(tovin::FindPreloadedStyle("A"), nullptr);
    EXPECT_EQ(tovin::FindPreloadedStyle("B"), nullptr);
    EXPECT_NE(tovin::FindPreloadedStyle("C"), nullptr);
    // The reader asks for the list's length once and does not query it again for each item.
    EXPECT_EQ(std::count(script.log.begin(), script.log.end(), "length"), 1);
}

// --- Real settings files -----------------------------------------------------

class SettingsFileTest : public SettingsTest {
protected:
    // Writes the content over Tovin.setting in the module directory and reads it through the real
    // file reader.
    HResult ReadFile(const std::string& content) {
        std::ofstream(dir / "Tovin.setting") << content;
        return tovin::ReadSettingsFile((dir / "Tovin.setting").c_str());
    }
};

// Every case returns kSOk. A relative value is joined to the module directory with "/" and not
// normalised, and "C:\\Styles" counts as relative here; an empty or whitespace-only value, a
// missing, nested or lower-case element leaves "/before"; only the first matching child is used;
// UTF-8 bytes are kept as they are.
TEST_F(SettingsFileTest, FolderValues) {
    const std::string module = dir.str();
    struct Case {
        std::string document;
        std::string folder;  // StyleFolder afterwards
    };
    const Case cases[] = {
        {"<R><TovinFolderPath>/srv/styles</TovinFolderPath></R>", "/srv/styles"},
        {"<R><TovinFolderPath>styles</TovinFolderPath></R>", module + "/styles"},
        {"<R><TovinFolderPath>../x/./y/</TovinFolderPath></R>", module + "/../x/./y/"},
        {"<R><TovinFolderPath>C:\\Styles</TovinFolderPath></R>", module + "/C:\\Styles"},
        {"<R><TovinFolderPath>s</TovinFolderPath></R>", module + "/s"},
        {"<R><TovinFolderPath></TovinFolderPath></R>", "/before"},
        {"<R><TovinFolderPath>  </TovinFolderPath></R>", "/before"},
        {"<R/>", "/before"},
        {"<R><TovinFolderPath>/first</TovinFolderPath><TovinFolderPath>/second</TovinFolderPath></R>",
         "/first"},
        {"<R><X><TovinFolderPath>/nested</TovinFolderPath></X></R>", "/before"},
        {"<R><tovinfolderpath>/lower</tovinfolderpath></R>", "/before"},
        {"<R><TovinFolderPath>/Gr\xC3\xBC\xC3\x9F" "e</TovinFolderPath></R>", "/Gr\xC3\xBC\xC3\x9F" "e"},
    };
    for (const Case& c : cases) {
        // Reset, so each case shows only its own effect.
        std::strcpy(tovin::StyleFolder, "/before");
        EXPECT_EQ(ReadFile(c.document), kSOk) << c.document;
        EXPECT_EQ(std::string(tovin::StyleFolder), c.folder) << c.document;
    }
}

TEST_F(SettingsFileTest, MissingOrMalformedFilesChangeNothing) {
    EXPECT_EQ(tovin::ReadSettingsFile((dir / "absent.setting").c_str()), kSFalse);
    // A folder passed as the settings file is reported like a missing file, with kSFalse.
    EXPECT_EQ(tovin::ReadSettingsFile(dir.str().c_str()), kSFalse);  // a folder
    for (const char* broken : {"", "   ", "<R><TovinFolderPath>/x</R>", "not xml",
                               "<R><TovinFolderPath>/x</TovinFolderPath></R><R2/>"}) {
        EXPECT_EQ(ReadFile(broken), kSFalse) << broken;
        EXPECT_STREQ(tovin::StyleFolder, "/before") << broken;
    }
}

TEST_F(SettingsFileTest, AFolderTooLongForTheFieldIsIgnoredAndPreloadsGoOn) {
    FIBITMAP* image = MakeBitmap(2, 2, 32, Pixel{1, 2, 3, 255});
    WriteStyle(dir / "keep", "A", image, image);
    hostkit::counting::Release(image);
    std::strcpy(tovin::StyleFolder, (dir / "keep").c_str());
    // With capacity C, tooLong has C + 1 characters and leaves no room for the terminator, while
    // fits has C - 1, so with its terminator it fills the field exactly.
    const std::string tooLong = "/" + std::string(tovin::kStyleFolderCapacity, 'x');
    const std::string fits = "/" + std::string(tovin::kStyleFolderCapacity - 2, 'y');
    // The rejected folder still returns kSOk, and A is preloaded from the folder already in place.
    EXPECT_EQ(ReadFile("<R><TovinFolderPath>" + tooLong + "</TovinFolderPath><Preload>A</Preload></R>"),
              kSOk);
    EXPECT_EQ(std::string(tovin::StyleFolder), (dir / "keep").string());
    EXPECT_NE(tovin::FindPreloadedStyle("A"), nullptr);
    EXPECT_EQ(ReadFile("<R><TovinFolderPath>" + fits + "</TovinFolderPath></R>"), kSOk);
    EXPECT_EQ(std::string(tovin::StyleFolder), fits) << "a folder that just fits is taken";
}

TEST_F(SettingsFileTest, PreloadsInDocumentOrder) {
    FIBITMAP* small = MakeBitmap(2, 2, 32, Pixel{1, 2, 3, 255});
    FIBITMAP* large = MakeBitmap(5, 5, 32, Pixel{1, 2, 3, 255});
    WriteStyle(dir / "one", "Twice", small, small);
    WriteStyle(dir / "two", "Twice", large, large);
    WriteStyle(dir / "one", "nested/Deep", small, small);
    hostkit::counting::Release(small);
    hostkit::counting::Release(large);
    // The same name twice: the second load wins and the first pair is released.
    EXPECT_EQ(ReadFile("<R><TovinFolderPath>" + (dir / "one").string() +
                       "</TovinFolderPath><Preload>Twice</Preload><Preload>nested/Deep</Preload>"
                       "<X><Preload>Hidden</Preload></X><Preload/><Preload>Missing</Preload></R>"),
              kSOk);
    ASSERT_NE(tovin::FindPreloadedStyle("Twice"), nullptr);
    EXPECT_NE(tovin::FindPreloadedStyle("nested/Deep"), nullptr);
    EXPECT_EQ(tovin::FindPreloadedStyle("Missing"), nullptr);
    EXPECT_EQ(tovin::TheStyleCache.entries.size(), 2u);
    // The cache is not emptied between reads: nested/Deep stays, and Twice is reloaded from the
    // second folder as the 5 by 5 image.
    EXPECT_EQ(ReadFile("<R><TovinFolderPath>" + (dir / "two").string() +
                       "</TovinFolderPath><Preload>Twice</Preload></R>"),
              kSOk);
    EXPECT_EQ(FreeImage_GetWidth(tovin::FindPreloadedStyle("Twice")->Images.BaseImage), 5u);
    // Four bitmaps are the two pairs for Twice from folder two and for nested/Deep; the 2 by 2
    // pair Twice held before was released.
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 4u) << "the replaced pair was not released";
}

// Exactly four units, backslash, backslash, question mark, backslash, are dropped, once and only
// from the start, so an extended UNC path keeps "UNC\\"; a doubled prefix loses only the first;
// the "\\\\.\\" prefix, a prefix without its final backslash, and the empty string pass unchanged.
TEST(ExtendedLengthPrefix, OnlyTheFourUnitsAreDropped) {
    struct Case {
        const wchar_t* path;
        const wchar_t* settings;
    };
    const Case cases[] = {
        {L"\\\\?\\C:\\Tools\\Tovin.setting", L"C:\\Tools\\Tovin.setting"},
        {L"\\\\?\\UNC\\server\\share\\Tovin.setting", L"UNC\\server\\share\\Tovin.setting"},
        {L"\\\\?\\\\\\?\\x", L"\\\\?\\x"},
        {L"C:\\Tools\\Tovin.setting", L"C:\\Tools\\Tovin.setting"},
        {L"\\\\server\\share\\Tovin.setting", L"\\\\server\\share\\Tovin.setting"},
        {L"\\\\.\\C:\\Tovin.setting", L"\\\\.\\C:\\Tovin.setting"},
        {L"\\\\?", L"\\\\?"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(tovin::SkipExtendedLengthPrefix(c.path)), c.settings);
}

TEST_F(SettingsTest, RunningOutOfMemoryMakesLoadedFalse) {
    std::ofstream(dir / "Tovin.setting") << "<R><TovinFolderPath>/x</TovinFolderPath></R>";
    // Every allocation Loaded makes fails in turn, until one run makes too few.
    long failures = 0;
    // Run n fails the n-th allocation; the loop ends with the first run in which no allocation was
    // failed, that is when n exceeds the count Loaded makes.
    for (long n = 1;; ++n) {
        FailNthAllocation(n);
        bool result = true;
        // An allocation failure must not escape Loaded as an exception; it makes Loaded return
        // false.
        EXPECT_NO_THROW(result = Loaded());
        const bool failed = AllocationFailed();
        // Injection is switched off before the checks, so the test's own allocations do not fail.
        FailNthAllocation(0);
        if (!failed) {
            EXPECT_TRUE(result);
            break;
        }
        ++failures;
        EXPECT_FALSE(result) << "allocation " << n;
    }
    // Loaded must have made at least one allocation, or the loop tested nothing.
    EXPECT_GT(failures, 0);
    EXPECT_STREQ(tovin::StyleFolder, "/x") << "the last run, with no failure, reads the file";
}

// --- The loaded module, as a host uses it ------------------------------------

class LifecycleTest : public CountingTest {
protected:
    void WriteStyles(const fs::path& folder) {
        // Different seeds give base and wrap images that differ, so a swap between them would
        // change the framed pixels.
        FIBITMAP* base = MakeNoiseBitmap(64, 48, 32, 5);
        FIBITMAP* wrap = MakeNoiseBitmap(64, 48, 32, 6);
        for (const char* name : {"Gold", "Silver", "Plain"}) WriteStyle(folder, name, base, wrap);
        hostkit::counting::Release(base);
        hostkit::counting::Release(wrap);
    }
    // Frames a photo through both stages; true when a composite came back.
    bool Frame(const hostkit::LoadedModule& module, const char* style, bool fit,
               std::vector<uint8_t>* bytes = nullptr) {
        hostkit::HostJob job;
        // Only the fitted run sets a fit, with 'C' and 'M', so both paths through the module are
        // framed.
        if (fit) job.SetFit('C', 'M');
        hostkit::Parameters parameters;
        parameters.Set("tovin", style);
        // The parameter tovin names the style; OnConvert records it for the job before
        // OnConvertCore receives the picture.
        module.OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
        FIBITMAP* picture = hostkit::LoadPicture((PhotosDir() / "chelsea.png").string());
        FIBITMAP* const received = picture;
        module.OnConvertCore(job.get(), &picture, nullptr);
        // A composite replaces the picture pointer; an unchanged pointer means the module passed
        // the photo through.
        const bool composed = picture != received;
        if (bytes) *bytes = PixelBytes(picture);
        // Releases whichever bitmap remains, the composite or the original photo.
        hostkit::counting::Release(picture);
        return composed;
    }
    TempDir dir;
};

TEST_F(LifecycleTest, AModuleBesideItsSettingsFramesPreloadedAndOtherStylesAfterAChdir) {
    const fs::path install = dir / "install";
    fs::create_directories(install);
    WriteStyles(install / "styles");
    std::ofstream(install / "Tovin.setting")
        << "<Tovin>\n  <TovinFolderPath>styles</TovinFolderPath>\n"
           "  <Preload>Gold</Preload>\n  <Preload>Silver</Preload>\n</Tovin>\n";
    // The module sits beside its settings file, whose relative folder "styles" therefore lies
    // under install.
    fs::copy_file(ModuleFile(), install / "Tovin.so");

    // Loaded by a relative path; the host then moves elsewhere.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    hostkit::LoadedModule module("./install/Tovin.so");
    // Prepare and Loaded run after the working directory has moved to "/", so the relative styles
    // folder cannot be found through the working directory.
    fs::current_path("/");
    module.Prepare(hostkit::counting::Table(), 0, &hostkit::RecordingConvertNext,
                   &hostkit::RecordingConvertCoreNext);
    ASSERT_TRUE(module.Loaded());
    // Four bitmaps: Gold and Silver, each a base and a wrap image.
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 4u) << "two styles preloaded";

    std::vector<uint8_t> cached, uncached;
    for (const bool fit : {false, true}) {
        EXPECT_TRUE(Frame(module, "Gold", fit, &cached));
        EXPECT_TRUE(Frame(module, "Silver", fit));
        EXPECT_TRUE(Frame(module, "Plain", fit, &uncached));
        // Gold comes from the cache and Plain from disk; both were written from the same bitmaps,
        // so their pixels must match.
        EXPECT_EQ(cached, uncached) << "same images, preloaded or not";
        EXPECT_FALSE(Frame(module, "Missing", fit));
    }
    EXPECT_TRUE(module.Unloaded());
    // Unloaded keeps the cache, so a preloaded style still frames afterwards.
    EXPECT_TRUE(Frame(module, "Gold", false)) << "cached styles work after Unloaded";
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 4u);

    module.Unload();
    // Unload releases every cached image, so none stays live.
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 0u) << "unloading releases every cached image";
    fs::current_path(before);
}

TEST_F(LifecycleTest, WithoutSettingsNothingIsPreloadedAndDetachCallsNoFreeImage) {
    ModuleCopy copy(dir.path());
    EXPECT_TRUE(copy.module->Loaded());
    EXPECT_EQ(hostkit::counting::TotalCalls(), 0u);
    *copy.module->FreeImageApiItem() = nullptr;  // nothing may be called at detach
    copy.module->Unload();
    EXPECT_EQ(hostkit::counting::TotalCalls(), 0u);
}

TEST_F(LifecycleTest, ASecondLoadedReadsTheFileAgain) {
    WriteStyles(dir / "first");
    WriteStyles(dir / "second");
    ModuleCopy copy(dir.path());
    // An ofstream truncates by default, so each write replaces the whole settings file.
    std::ofstream(dir / "Tovin.setting") << "<R><TovinFolderPath>first</TovinFolderPath>"
                                            "<Preload>Gold</Preload></R>";
    ASSERT_TRUE(copy.module->Loaded());
    fs::remove_all(dir / "first" / "Plain");
    // Plain is no longer under first, so it cannot be framed from the folder then in use.
    EXPECT_FALSE(Frame(*copy.module, "Plain", false));
    std::ofstream(dir / "Tovin.setting") << "<R><TovinFolderPath>second</TovinFolderPath>"
                                            "<Preload>Silver</Preload></R>";
    ASSERT_TRUE(copy.module->Loaded());
    EXPECT_TRUE(Frame(*copy.module, "Plain", false)) << "the new folder is in use";
    // Gold from the first read stays cached beside Silver from the second, two images each.
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 4u) << "both preloads are kept";
    copy.module->Unload();
    EXPECT_EQ(hostkit::counting::LiveBitmaps(), 0u);
}

}  // namespace
}  // namespace tovintest
