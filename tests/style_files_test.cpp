// A style's files: the paths built from the style folder, images loaded by their
// content, and file write times.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "host/exports.h"
#include "platform/platform.h"
#include "setup/module_state.h"
#include "setup/style_files.h"
#include "test_support.h"

namespace tovintest {
namespace {

using hostkit::Slot;
using tovin::LoadStyleImage;
using tovin::StyleImagePath;
using tovin::platform::QueryWriteTime;

class StyleFilesTest : public StaticModuleTest {
protected:
    void TearDown() override {
        SetStyleFolder("");
        StaticModuleTest::TearDown();
    }
    TempDir dir;
};

// The folder, the name and the file name joined by one separator each, with
// nothing added, removed or changed.
TEST_F(StyleFilesTest, PathJoinsFolderNameAndFileByteForByte) {
    struct Case {
        std::string folder, name;
        const char* file;
        std::string path;
    };
    const std::string longFolder = "/" + std::string(258, 'f');
    const std::string longName(300, 'n');
    const Case cases[] = {
        {"/styles", "Frame", "Base.png", "/styles/Frame/Base.png"},
        {"/styles", "Frame", "Wrap.png", "/styles/Frame/Wrap.png"},
        {"", "Frame", "Base.png", "/Frame/Base.png"},
        {"/styles/", "Frame", "Base.png", "/styles//Frame/Base.png"},
        {"/styles", "", "Wrap.png", "/styles//Wrap.png"},
        {"", "", "Base.png", "//Base.png"},
        {"styles", "Frame", "Base.png", "styles/Frame/Base.png"},
        {"/styles", " My Style ", "Base.png", "/styles/ My Style /Base.png"},
        {"/styles", "..", "Base.png", "/styles/../Base.png"},
        {"/styles", "a\\b", "Base.png", "/styles/a\\b/Base.png"},
        {"/styles", "Gr\xC3\xBC\xC3\x9F\xFF", "Base.png",
         "/styles/Gr\xC3\xBC\xC3\x9F\xFF/Base.png"},
        {"/St Yles", "fRaMe", "Wrap.png", "/St Yles/fRaMe/Wrap.png"},
        {longFolder, longName, "Base.png", longFolder + "/" + longName + "/Base.png"},
    };
    for (const Case& c : cases) {
        SetStyleFolder(c.folder);
        EXPECT_EQ(StyleImagePath(c.name.c_str(), c.file), c.path)
            << "folder \"" << c.folder << "\", name \"" << c.name << "\"";
    }
}

// The format comes from the content; the bitmap comes back as FreeImage loads it.
TEST_F(StyleFilesTest, LoadsByContentWithoutConverting) {
    FIBITMAP* rgba = MakeNoiseBitmap(9, 7, 32, 11);
    FIBITMAP* rgb = MakeNoiseBitmap(9, 7, 24, 12);
    SaveImage(rgba, dir / "rgba.png");
    SaveImage(rgb, dir / "rgb.png");
    fs::copy_file(PhotosDir() / "rocket.jpg", dir / "Base.png");
    fs::copy_file(SourceDir() / "samples" / "odd" / "foo3x5x4indexed.png", dir / "Wrap.png");

    struct Case {
        const char* file;
        FIBITMAP* expected;  // null: compare with the library's own load of the file
        unsigned bpp;
    };
    const Case cases[] = {{"rgba.png", rgba, 32},
                          {"rgb.png", rgb, 24},
                          {"Base.png", nullptr, 24},  // a JPEG under a PNG name
                          {"Wrap.png", nullptr, 8}};  // a palette image stays a palette image
    for (const Case& c : cases) {
        const std::string path = (dir / c.file).string();
        FIBITMAP* loaded = LoadStyleImage(path.c_str());
        ASSERT_NE(loaded, nullptr) << c.file;
        EXPECT_EQ(FreeImage_GetBPP(loaded), c.bpp) << c.file;
        FIBITMAP* expected = c.expected ? c.expected : hostkit::LoadPicture(path);
        EXPECT_TRUE(SameImage(expected, loaded)) << c.file;
        if (!c.expected) hostkit::counting::Release(expected);
        hostkit::counting::Release(loaded);
    }
    EXPECT_EQ(hostkit::counting::Calls(Slot::ConvertTo32Bits), 0u);
    hostkit::counting::Release(rgba);
    hostkit::counting::Release(rgb);
}

TEST_F(StyleFilesTest, UnloadableFilesGiveNoImage) {
    std::ofstream(dir / "text.png") << "this is not an image at all\n";
    std::ofstream(dir / "empty.png");
    fs::create_directory(dir / "folder.png");
    const char* files[] = {"text.png", "empty.png", "folder.png", "missing.png"};
    for (const char* file : files) {
        const std::string path = (dir / file).string();
        const size_t loadsBefore = hostkit::counting::Calls(Slot::Load);
        EXPECT_EQ(LoadStyleImage(path.c_str()), nullptr) << file;
        // The unidentified format is handed to the load as it is; no other way is tried.
        EXPECT_EQ(hostkit::counting::Calls(Slot::Load), loadsBefore + 1) << file;
    }
}

TEST_F(StyleFilesTest, WriteTimeIsTheModificationTimeAsFileTime) {
    const fs::path file = dir / "Base.png";
    std::ofstream(file) << "x";
    const uint64_t times[] = {
        133534567891234567ull,  // 2024, with 100-nanosecond ticks
        116444736000000000ull,  // 1 January 1970
        116444736000000001ull,  // one tick later
        113288544000000000ull,  // 1 January 1960, before the Unix epoch
        125911584000000000ull,  // 1 January 2000
    };
    for (uint64_t time : times) {
        SetWriteTime(file, time);
        tovin::FileTime answered = 0;
        EXPECT_EQ(QueryWriteTime(file.c_str(), &answered), 0) << time;
        EXPECT_EQ(answered, time);
    }
}

// Only the attributes are asked for, so a file that cannot be read still answers.
TEST_F(StyleFilesTest, WriteTimeNeedsNoReadAccess) {
    const fs::path file = dir / "Wrap.png";
    std::ofstream(file) << "x";
    SetWriteTime(file, 133000000000000000ull);
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    tovin::FileTime answered = 0;
    EXPECT_EQ(QueryWriteTime(file.c_str(), &answered), 0);
    EXPECT_EQ(answered, 133000000000000000ull);
}

TEST_F(StyleFilesTest, WriteTimeFailureLeavesTheVariableUnchanged) {
    const fs::path style = dir / "Style";
    fs::create_directories(style / "Wrap.png");  // a folder where the wrap image should be
    std::ofstream(style / "Base.png") << "x";
    const std::string paths[] = {(style / "Wrap.png").string(), (style / "Missing.png").string(),
                                 (style / "Base.png" / "inside").string(), "", dir.str()};
    for (const std::string& path : paths) {
        tovin::FileTime answered = 0x1122334455667788ull;
        EXPECT_EQ(QueryWriteTime(path.c_str(), &answered), tovin::kEFail) << "\"" << path << "\"";
        EXPECT_EQ(answered, 0x1122334455667788ull) << "\"" << path << "\"";
    }
}

}  // namespace
}  // namespace tovintest
