// Where the module looks for its settings and styles: its own folder from
// GetModuleFileNameW, the settings path, absolute and relative style folders,
// the thread's ANSI code page, the extended-length prefix and paths too long
// for the 260-unit buffers. The style folder shows in the paths the module
// hands to FreeImage_GetFileType when it preloads a style.
#include <cstdlib>

#include <gtest/gtest.h>

#include "host_support.h"
#include "setup/module_state.h"

using namespace winhost;

class Paths : public HostTest {};
class DriveRoot : public HostTest {};

namespace {

// The paths handed to FreeImage while Loaded preloads the style "S" named in a
// settings file with the folder value, the module lying in moduleFolder.
std::vector<std::string> PreloadPaths(const std::wstring& moduleFolder, std::wstring_view folderValue,
                                      bool* loaded = nullptr) {
    counting::Reset();
    ModuleCopy copy(moduleFolder);
    WriteSettings(moduleFolder, SettingsXml(folderValue, {L"S"}));
    const bool result = copy.module->Loaded();
    if (loaded) *loaded = result;
    return counting::FileTypePaths();
}

std::string FirstPreloadPath(const std::wstring& moduleFolder, std::wstring_view folderValue) {
    const std::vector<std::string> paths = PreloadPaths(moduleFolder, folderValue);
    return paths.empty() ? std::string("(none)") : paths.front();
}

// ASCII text as the narrow bytes the module makes of it.
std::string Ascii(const std::wstring& text) { return ToUtf8(text); }

}  // namespace

TEST_F(Paths, FolderValuesAbsoluteAndRelative) {
    TempFolder folder;
    const std::wstring module = folder / L"module";
    const std::string moduleDirectory = Ascii(module);
    struct Row {
        const wchar_t* value;
        std::string styleFolder;
    };
    const Row rows[] = {
        {L"C:\\Styles", "C:\\Styles"},                    // drive letter
        {L"D:relative", "D:relative"},                    // a second character colon
        {L"C:", "C:"},
        {L"\\Styles\\Root", "\\Styles\\Root"},            // root-relative
        {L"\\", "\\"},
        {L"\\\\server\\share\\styles", "\\\\server\\share\\styles"},  // UNC form
        {L"styles", moduleDirectory + "\\styles"},        // relative: one backslash between
        {L"s", moduleDirectory + "\\s"},                  // one character, not a backslash
        {L"/styles", moduleDirectory + "\\/styles"},      // a forward slash counts for nothing
        {L"C/styles", moduleDirectory + "\\C/styles"},
        {L"..\\up\\.\\x\\", moduleDirectory + "\\..\\up\\.\\x\\"},  // nothing normalised
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(ToUtf8(row.value));
        EXPECT_EQ(FirstPreloadPath(module, row.value), row.styleFolder + "\\S\\Base.png");
    }
}

TEST_F(Paths, StyleFolderOf259BytesFitsAnd260DoesNot) {
    TempFolder folder;
    const std::wstring module = folder / L"module";
    const std::wstring longest = L"C:\\" + std::wstring(256, L'x');
    EXPECT_EQ(FirstPreloadPath(module, longest), Ascii(longest) + "\\S\\Base.png");
    // One byte more cannot be held: the folder stays as it was (empty), rather
    // than being cut short into another folder's name.
    EXPECT_EQ(FirstPreloadPath(module, longest + L"y"), "\\S\\Base.png");
}

// Settings text becomes narrow in the calling thread's ANSI code page: the
// module's folder too, when a relative value puts it in front.
TEST_F(Paths, NarrowTextInTheThreadsCodePage) {
    TempFolder folder;
    EXPECT_EQ(GetACP(), 1252u);  // the prefix's default, which the rows below assume
    const std::wstring module = folder / L"module";
    EXPECT_EQ(FirstPreloadPath(module, L"C:\\Gr\u00FC\u00DFe"), "C:\\Gr\xFC\xDF" "e\\S\\Base.png");
    EXPECT_EQ(FirstPreloadPath(module, L"C:\\\u65E5\u672C"), "C:\\??\\S\\Base.png");

    const std::wstring accented = folder / L"m\u00F6dule-\u65E5";
    EXPECT_EQ(FirstPreloadPath(accented, L"styles"),
             Ascii(folder.path()) + "\\m\xF6" "dule-?\\styles\\S\\Base.png");

    // A Japanese thread locale switches the thread to code page 932.
    const LCID before = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), SORT_DEFAULT)));
    const std::string japanese = FirstPreloadPath(module, L"C:\\\u65E5\u672C");
    // No conversion flags: a character the code page lacks gets its best-fit
    // look-alike where Windows has one, and the default character only otherwise.
    const std::string bestFit = FirstPreloadPath(module, L"C:\\\u00E9\u0100");
    SetThreadLocale(before);
    EXPECT_EQ(japanese, "C:\\\x93\xFA\x96\x7B\\S\\Base.png");
    EXPECT_EQ(bestFit, "C:\\e?\\S\\Base.png");
}

TEST_F(Paths, ExtendedLengthPrefixRule) {
    struct Row {
        const wchar_t* path;
        size_t skipped;
    };
    const Row rows[] = {
        {L"\\\\?\\C:\\m\\Tovin.setting", 4},
        {L"\\\\?\\UNC\\server\\share\\Tovin.setting", 4},
        {L"\\\\?\\\\\\?\\C:\\x", 4},  // only the first four units go
        {L"\\\\?\\", 4},
        {L"\\\\.\\C:\\x", 0},
        {L"\\\\server\\share", 0},
        {L"//?/C:/x", 0},
        {L"\\\\?/C:\\x", 0},
        {L"\\\\?", 0},
        {L"\\\\", 0},
        {L"", 0},
        {L"C:\\m\\Tovin.setting", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(ToUtf8(row.path));
        EXPECT_TRUE(tovin::SkipExtendedLengthPrefix(row.path) == row.path + row.skipped);
    }
}

// A module loaded through an extended-length path: GetModuleFileNameW keeps the
// prefix, which MSXML cannot load from, so Loaded leaves it out of the settings
// path; the style folder keeps it.
TEST_F(Paths, ModuleLoadedThroughExtendedLengthPath) {
    TempFolder folder;
    const std::wstring moduleFolder = folder / L"module";
    const std::wstring file = CopyModuleInto(moduleFolder);
    WriteSettings(moduleFolder, SettingsXml(L"styles", {L"S"}));
    WriteSolidStyle(moduleFolder + L"\\styles", L"S");

    LoadedModule module(L"\\\\?\\" + file);
    module.Prepare(counting::Table(), 0, nullptr, nullptr);
    wchar_t reported[MAX_PATH] = {};
    GetModuleFileNameW(module.Handle(), reported, MAX_PATH);
    SCOPED_TRACE("module file " + ToUtf8(reported));
    
    EXPECT_TRUE(module.Loaded());
    const std::vector<std::string> paths = counting::FileTypePaths();
    ASSERT_TRUE(!paths.empty());
    const std::string expectedFolder =
        (std::wstring(reported).rfind(L"\\\\?\\", 0) == 0 ? "\\\\?\\" : "") + Ascii(moduleFolder);
    EXPECT_EQ(paths.front(), expectedFolder + "\\styles\\S\\Base.png");
    EXPECT_EQ(counting::LiveBitmaps(), 2u);
}

// GetModuleFileNameW cuts a module path of 260 units or more short. Cut inside
// the name of the module's folder, it would make the parent folder (whose own
// settings file lists a style here) look like the module's folder.
TEST_F(Paths, ModulePathTooLongReadsNoSettings) {
    TempFolder folder;
    const std::wstring parent = folder / L"parent";
    WriteSolidStyle(folder / L"styles", L"S");
    CreateFolders(parent);
    WriteSettings(parent, SettingsXml(folder / L"styles", {L"S"}));

    const size_t nameLength = MAX_PATH + 10 - parent.size();  // the cut falls in this name
    const std::wstring moduleFolder = parent + L"\\" + std::wstring(nameLength, L'n');
    ASSERT_TRUE(nameLength < 250);
    ModuleCopy copy(moduleFolder);
    WriteSettings(moduleFolder, SettingsXml(folder / L"styles", {L"S"}));
    EXPECT_TRUE(copy.file.size() >= MAX_PATH);
    EXPECT_TRUE(copy.module->Loaded());
    EXPECT_EQ(counting::TotalCalls(), 0u);
    EXPECT_TRUE(counting::FileTypePaths().empty());
}

// The settings path is four units longer than the module's path: a module path
// of up to 255 units has its settings read, a longer one cannot form the
// settings path within 260 units and reads none.
TEST_F(Paths, LongestModulePathWhoseSettingsAreRead) {
    TempFolder folder;
    WriteSolidStyle(folder / L"styles", L"S");
    const std::wstring parent = folder / L"p";
    for (const size_t moduleLength : {size_t{255}, size_t{256}, size_t{259}}) {
        SCOPED_TRACE("module path of " + std::to_string(moduleLength));
        const size_t nameLength = moduleLength - parent.size() - 1 - 10;
        const std::wstring moduleFolder = parent + L"\\" + std::wstring(nameLength, L'n');
        counting::Reset();
        {
            ModuleCopy copy(moduleFolder);
            ASSERT_TRUE(copy.file.size() == moduleLength);
            WriteSettings(moduleFolder, SettingsXml(folder / L"styles", {L"S"}));
            EXPECT_TRUE(copy.module->Loaded());
            EXPECT_EQ(counting::LiveBitmaps(), moduleLength <= 255 ? 2u : 0u);
        }
        RemoveTree(moduleFolder);
    }
}

// Run with a drive letter mapped to an empty folder (with_drive.sh does it).
TEST_F(DriveRoot, ModuleInADriveRoot) {
    const char* drive = std::getenv("TOVIN_TEST_DRIVE");
    ASSERT_TRUE(drive && drive[0] && drive[1] == ':');
    const std::wstring root = Widen(drive) + L"\\";
    WriteSolidStyle(root + L"styles", L"S");
    WriteSettings(root.substr(0, 2), SettingsXml(L"styles", {L"S"}));
    struct Cleanup {
        std::wstring root;
        ~Cleanup() {
            DeleteFileW((root + L"Tovin.dll").c_str());
            DeleteFileW((root + L"Tovin.setting").c_str());
            RemoveTree(root + L"styles");
        }
    } cleanup{root};

    ModuleCopy copy(root.substr(0, 2));
    ASSERT_TRUE(copy.file == root + L"Tovin.dll");
    // The settings file is found in the root, and the relative folder follows the
    // root's own backslash with one more.
    EXPECT_TRUE(copy.module->Loaded());
    const std::string styleFolder = std::string(drive) + "\\\\styles";
    EXPECT_EQ(counting::FileTypePaths(),
             (std::vector<std::string>{styleFolder + "\\S\\Base.png", styleFolder + "\\S\\Wrap.png"}));
    EXPECT_EQ(counting::LiveBitmaps(), 2u);
    copy.module->Unload();
    EXPECT_EQ(counting::LiveBitmaps(), 0u);
}
