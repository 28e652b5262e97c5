// Style files on a Windows file system: last-write times through CreateFileA and
// GetFileTime, what cannot be opened for its attributes, and style names used
// byte for byte by the ANSI file functions.
#include <algorithm>

#include <gtest/gtest.h>

#include "chain.h"
#include "host_job.h"
#include "host_support.h"
#include "platform/platform.h"

using namespace winhost;

class Files : public HostTest {};

namespace {

constexpr uint64_t kBaseTime = 0x01D9'0000'1234'5670;  // 2022, to the 100 ns
constexpr uint64_t kWrapTime = 0x01D0'ABCD'0000'0001;  // 2015
constexpr uint64_t kUntouched = 0x5A5A'5A5A'5A5A'5A5A;

uint64_t QueryTime(const std::wstring& path, HRESULT* status) {
    uint64_t time = kUntouched;
    *status = tovin::platform::QueryWriteTime(ToUtf8(path).c_str(), &time);
    return time;
}

// The record OnConvert writes for the style named by the parameter.
hostkit::HostJob Convert(const LoadedModule& module, const char* style) {
    hostkit::HostJob job;
    hostkit::Parameters parameters(std::map<std::string, std::string>{{"tovin", style}});
    module.OnConvert(nullptr, &parameters, job.get(), nullptr, nullptr);
    return job;
}

}  // namespace

TEST_F(Files, WriteTimesOfRealFiles) {
    TempFolder folder;
    WriteBytes(folder / L"file.png", "x");
    SetWriteTime(folder / L"file.png", kBaseTime);
    CreateFolders(folder / L"Wrap.png");
    HRESULT status = E_FAIL;

    EXPECT_EQ(QueryTime(folder / L"file.png", &status), kBaseTime);
    EXPECT_EQ(status, S_OK);

    const std::wstring failing[] = {folder / L"missing.png", folder / L"no-folder\\file.png",
                                    folder / L"Wrap.png", folder.path()};
    for (const std::wstring& path : failing) {
        SCOPED_TRACE(ToUtf8(path));
        EXPECT_EQ(QueryTime(path, &status), kUntouched);
        EXPECT_EQ(status, E_FAIL);
    }

    // Opening for attributes alone does not conflict with a handle that shares nothing.
    const HANDLE held = CreateFileW((folder / L"file.png").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(held != INVALID_HANDLE_VALUE);
    EXPECT_EQ(QueryTime(folder / L"file.png", &status), kBaseTime);
    CloseHandle(held);
    EXPECT_EQ(status, S_OK);
}

TEST_F(Files, RecordsCarryTheFilesWriteTimes) {
    TempFolder folder;
    const std::wstring styles = folder / L"styles";
    WriteSolidStyle(styles, L"Disk");
    WriteSolidStyle(styles, L"Cached");
    for (const wchar_t* style : {L"Disk", L"Cached"}) {
        SetWriteTime(styles + L"\\" + style + L"\\Base.png", kBaseTime);
        SetWriteTime(styles + L"\\" + style + L"\\Wrap.png", kWrapTime);
    }
    ModuleCopy copy(folder / L"module");
    WriteSettings(folder / L"module", SettingsXml(styles, {L"Cached"}));
    ASSERT_TRUE(copy.module->Loaded());

    // Times noted at preload stay with the cached style, whatever the files do since.
    SetWriteTime(styles + L"\\Cached\\Base.png", kWrapTime);
    for (const char* style : {"Disk", "Cached"}) {
        SCOPED_TRACE(style);
        const hostkit::HostJob job = Convert(*copy.module, style);
        EXPECT_EQ(job.WorkFlag(), 1);
        EXPECT_EQ(std::string(job.Record(0).StyleName), std::string(style));
        EXPECT_EQ(job.Record(0).BaseWriteTime, kBaseTime);
        EXPECT_EQ(job.Record(0).WrapWriteTime, kWrapTime);
    }
}

// A folder where Wrap.png should be cannot be opened without the flag that
// opening a folder needs: the style is neither recorded nor preloaded.
TEST_F(Files, FolderNamedWrapPng) {
    TempFolder folder;
    const std::wstring styles = folder / L"styles";
    WriteSolidStyle(styles, L"S");
    DeleteFileW((styles + L"\\S\\Wrap.png").c_str());
    CreateFolders(styles + L"\\S\\Wrap.png");
    ModuleCopy copy(folder / L"module");
    WriteSettings(folder / L"module", SettingsXml(styles, {L"S"}));
    EXPECT_TRUE(copy.module->Loaded());
    EXPECT_EQ(counting::LiveBitmaps(), 0u);

    const hostkit::HostJob job = Convert(*copy.module, "S");
    const hostkit::HostJob untouched;
    EXPECT_EQ(job.WorkFlag(), 0);
    EXPECT_TRUE(std::equal(job.bytes(), job.bytes() + hostkit::kJobSize, untouched.bytes()));
}

// Style names reach CreateFileA and FreeImage as the host's narrow bytes, which
// the ANSI file functions read in the process's code page (1252 here).
TEST_F(Files, NonAsciiStyleName) {
    TempFolder folder;
    const std::wstring styles = folder / L"styles";
    WriteSolidStyle(styles, L"Gr\u00FC\u00DFe");
    SetWriteTime(styles + L"\\Gr\u00FC\u00DFe\\Base.png", kBaseTime);
    ModuleCopy copy(folder / L"module");
    WriteSettings(folder / L"module", SettingsXml(styles, {}));
    ASSERT_TRUE(copy.module->Loaded());

    hostkit::HostJob job = Convert(*copy.module, "Gr\xFC\xDF" "e");
    EXPECT_EQ(job.WorkFlag(), 1);
    EXPECT_EQ(job.Record(0).BaseWriteTime, kBaseTime);
    FIBITMAP* picture = counting::Adopt(SolidBitmap(3, 2, 32, 0xFF0000FF));
    FIBITMAP* const received = picture;
    copy.module->OnConvertCore(job.get(), &picture, nullptr);
    EXPECT_TRUE(picture != received);
    EXPECT_EQ(picture ? picture->width : 0u, 6u);
    counting::Release(picture);
    // The same name in UTF-8 bytes names another folder.
    EXPECT_EQ(Convert(*copy.module, "Gr\xC3\xBC\xC3\x9F" "e").WorkFlag(), 0);
}
