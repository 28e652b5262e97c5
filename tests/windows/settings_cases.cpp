// The settings file through real MSXML beyond the measured rows (which
// settings_rows_test.cpp runs here as on Linux): which paths MSXML loads from,
// and what Loaded makes of a file that does not load.
#include <cstring>

#include <gtest/gtest.h>

#include "host_support.h"
#include "platform/platform.h"
#include "settings_rows.h"
#include "platform/settings_document.h"
#include "platform/settings_file.h"

using namespace winhost;

class Settings : public HostTest {};
using tovin::HResult;

// The shared rows' hooks (settings_rows.h): text is UTF-16 here, as MSXML gives it.
tovin::PathString tovintest::PlatformText(std::string_view utf8) { return Widen(utf8); }

tovintest::SettingsFile tovintest::WriteSettingsFile(std::string_view bytes) {
    auto folder = std::make_shared<TempFolder>();
    WriteBytes(*folder / L"Tovin.setting", bytes);
    return {*folder / L"Tovin.setting", folder};
}

namespace {

using tovintest::ReadThroughDocument;
using Outcome = tovintest::SettingsOutcome;

constexpr std::string_view kWellFormed =
    "<R><TovinFolderPath>F</TovinFolderPath><Preload>a</Preload></R>";

}  // namespace

// Paths that name no loadable file give S_FALSE, never a failure; among them
// the extended-length form, which is why Loaded leaves that prefix out.
TEST_F(Settings, PathsThatDoNotLoad) {
    TempFolder folder;
    WriteBytes(folder / L"Tovin.setting", kWellFormed);
    CreateFolders(folder / L"folder");
    const std::wstring rows[] = {
        folder / L"missing.setting",
        folder / L"no-such-folder\\Tovin.setting",
        folder / L"folder",
        L"\\\\?\\" + (folder / L"Tovin.setting"),
        L"",
    };
    for (const std::wstring& path : rows) {
        SCOPED_TRACE(ToUtf8(path));
        const Outcome outcome = ReadThroughDocument(path);
        EXPECT_EQ(outcome.status, S_FALSE);
        EXPECT_TRUE(!outcome.parsed);
    }

    // A file another handle holds without sharing.
    const HANDLE held = CreateFileW((folder / L"Tovin.setting").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(held != INVALID_HANDLE_VALUE);
    const Outcome locked = ReadThroughDocument(folder / L"Tovin.setting");
    CloseHandle(held);
    EXPECT_EQ(locked.status, S_FALSE);
    EXPECT_TRUE(!locked.parsed);
}

TEST_F(Settings, PathsThatLoad) {
    TempFolder folder;
    const std::wstring nonAscii = folder / L"Gr\u00FC\u00DFe \u65E5\u672C";
    CreateFolders(nonAscii);
    WriteBytes(nonAscii + L"\\Tovin.setting", kWellFormed);

    std::wstring forward = nonAscii + L"\\Tovin.setting";
    for (wchar_t& c : forward)
        if (c == L'\\') c = L'/';
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    ASSERT_TRUE(SetCurrentDirectoryW(nonAscii.c_str()));
    const std::wstring rows[] = {
        nonAscii + L"\\Tovin.setting",
        forward,
        L"file:///" + forward,
        L"Tovin.setting",                           // relative to the current folder
        (nonAscii + L"\\Tovin.setting").substr(2),  // root-relative, no drive
    };
    for (const std::wstring& path : rows) {
        SCOPED_TRACE(ToUtf8(path));
        const Outcome outcome = ReadThroughDocument(path);
        EXPECT_EQ(outcome.status, S_OK);
        EXPECT_EQ(outcome.folder, std::wstring(L"F"));
    }
    SetCurrentDirectoryW(current);
}

// A settings file that does not load is no failure: Loaded returns true and
// nothing is read, as when there is no file at all.
TEST_F(Settings, LoadedWithAFileThatDoesNotLoad) {
    TempFolder folder;
    WriteSolidStyle(folder / L"styles", L"S");
    const std::string listing = "<TovinFolderPath>" + ToUtf8(folder / L"styles") +
                                "</TovinFolderPath><Preload>S</Preload>";
    const std::string rows[] = {
        "",
        "<R>" + listing,                  // not closed
        "<R>" + listing + "</R><R/>",     // two roots
        "<R>" + listing + "&foo;</R>",    // undefined entity
        "<R>" + listing + "<!--" + std::string(tovin::kLargestSettingsFile, 'x') +
            "--></R>",                    // well formed, but far larger than a settings file
    };
    for (const std::string& content : rows) {
        SCOPED_TRACE(content);
        counting::Reset();
        ModuleCopy copy(folder / L"module");
        WriteSettings(folder / L"module", content);
        EXPECT_TRUE(copy.module->Loaded());
        EXPECT_EQ(counting::TotalCalls(), 0u);
    }
    // The same listing, well formed, is read.
    counting::Reset();
    ModuleCopy copy(folder / L"module");
    WriteSettings(folder / L"module", "<R>" + listing + "</R>");
    EXPECT_TRUE(copy.module->Loaded());
    EXPECT_EQ(counting::LiveBitmaps(), 2u);
}

// A settings file is read up to kLargestSettingsFile bytes; one byte more and it
// is not read at all, as a file that cannot be read (S_FALSE).
TEST_F(Settings, AFileLargerThanTheLimitIsNotRead) {
    const std::string head = "<R><TovinFolderPath>F</TovinFolderPath><!--";
    const std::string tail = "--></R>";
    const size_t padding = tovin::kLargestSettingsFile - head.size() - tail.size();
    TempFolder folder;
    WriteBytes(folder / L"limit.setting", head + std::string(padding, 'x') + tail);
    WriteBytes(folder / L"over.setting", head + std::string(padding + 1, 'x') + tail);
    const Outcome limit = ReadThroughDocument(folder / L"limit.setting");
    EXPECT_EQ(limit.status, S_OK);
    EXPECT_EQ(limit.folder, std::wstring(L"F"));
    const Outcome over = ReadThroughDocument(folder / L"over.setting");
    EXPECT_EQ(over.status, S_FALSE);
    EXPECT_TRUE(!over.parsed);
}
