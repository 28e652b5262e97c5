// What the Windows tests put around the module: folders of their own, files
// made to order, the module copied into a folder and loaded with LoadLibraryW
// the way the host application loads it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "bitmap_host.h"
#include "module_entries.h"

namespace winhost {

// Every case starts from a fresh counting layer and ends with no bitmap released
// twice or unknown to it.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override { counting::Reset(); }
    void TearDown() override { EXPECT_EQ(counting::Faults(), ""); }
};

// UTF-8 and UTF-16, for test text.
std::wstring Widen(std::string_view utf8);
std::string ToUtf8(std::wstring_view text);

// The built Tovin.dll and the project checkout, as Windows paths.
std::wstring BuiltModuleFile();
std::wstring SourceDir();
std::wstring SamplePhoto(const wchar_t* name);

// A fresh folder under the Windows temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    // A folder at a path of the caller's choice (created, and removed afterwards).
    explicit TempFolder(std::wstring path);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(std::wstring_view name) const;

private:
    std::wstring path_;
};

// Creates every missing folder of the path (which may be longer than MAX_PATH).
void CreateFolders(const std::wstring& path);
void RemoveTree(const std::wstring& path);
void WriteBytes(const std::wstring& path, std::string_view bytes);
// Tovin.setting in the folder, with the given content.
void WriteSettings(const std::wstring& folder, std::string_view content);
// <styleFolder>\<name>\Base.png and Wrap.png made from the bitmaps (which stay the caller's).
void WriteStyle(const std::wstring& styleFolder, const std::wstring& name, const FIBITMAP* base,
                const FIBITMAP* wrap);
// A settings file naming a style folder (none when empty) and styles to preload, as UTF-8.
std::string SettingsXml(std::wstring_view folder, std::initializer_list<std::wstring_view> preloads);
// A style of two solid images: base 24-bit, wrap 32-bit half transparent.
void WriteSolidStyle(const std::wstring& styleFolder, const std::wstring& name);
// A bitmap of one colour, untracked.
FIBITMAP* SolidBitmap(unsigned width, unsigned height, unsigned bpp, uint32_t bgra);
void SetWriteTime(const std::wstring& path, uint64_t fileTime);

// The module loaded from a file with LoadLibraryW, its exports found by name.
class LoadedModule : public hostkit::ModuleEntries {
public:
    // Throws std::runtime_error when the file cannot be loaded or lacks an export.
    explicit LoadedModule(const std::wstring& file);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    HMODULE Handle() const { return handle_; }

    // FreeLibrary: the module's static objects are destroyed now.
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }

private:
    HMODULE handle_ = nullptr;
};

// Copies the built module into the folder as Tovin.dll; the copy's path.
std::wstring CopyModuleInto(const std::wstring& folder);

// The built module copied as Tovin.dll into a folder and loaded from there, with
// the counting table, the given module index and the recording next entries.
struct ModuleCopy {
    explicit ModuleCopy(const std::wstring& folder, uint32_t moduleId = 0);
    std::wstring file;
    std::unique_ptr<LoadedModule> module;
};

}  // namespace winhost
