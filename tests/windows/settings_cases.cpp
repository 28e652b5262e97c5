// The settings file through real MSXML: the measured text and load tables that
// the Linux reader is held to as well, which paths MSXML loads from, and what
// Loaded makes of a file that does not load.
#include <cstring>

#include "check.h"
#include "host_support.h"
#include "platform/platform.h"
#include "settings_text_cases.h"
#include "platform/settings_document.h"

using namespace winhost;
using tovin::HResult;

namespace {

// What the module's reader sees of one settings file, through the module's own
// MSXML document.
struct Outcome {
    HResult status = -1;
    bool parsed = false;
    bool folderFound = false;
    std::wstring folder;
    std::vector<std::wstring> preloads;
};

Outcome ReadThroughDocument(const std::wstring& path) {
    Outcome outcome;
    std::unique_ptr<tovin::SettingsDocument> document;
    REQUIRE(tovin::platform::CreateSettingsDocument(document) == S_OK);
    outcome.status = document->Load(path.c_str(), outcome.parsed);
    if (!outcome.parsed) return outcome;

    std::unique_ptr<tovin::SettingsNode> root;
    CHECK_EQ(document->DocumentElement(root), S_OK);
    REQUIRE(root);
    std::unique_ptr<tovin::SettingsNode> folder;
    const HResult selected = root->SelectFirstChild("TovinFolderPath", folder);
    CHECK_EQ(selected, folder ? S_OK : S_FALSE);
    if (folder) {
        outcome.folderFound = true;
        CHECK_EQ(folder->Text(outcome.folder), S_OK);
    }
    std::unique_ptr<tovin::SettingsNodeList> list;
    CHECK_EQ(root->SelectChildren("Preload", list), S_OK);
    REQUIRE(list);
    int32_t length = -1;
    CHECK_EQ(list->Length(length), S_OK);
    for (int32_t index = 0; index < length; ++index) {
        std::unique_ptr<tovin::SettingsNode> item;
        CHECK_EQ(list->Item(index, item), S_OK);
        REQUIRE(item);
        std::wstring text;
        CHECK_EQ(item->Text(text), S_OK);
        outcome.preloads.push_back(text);
    }
    return outcome;
}

Outcome ReadBytes(std::string_view bytes) {
    TempFolder folder;
    WriteBytes(folder / L"Tovin.setting", bytes);
    return ReadThroughDocument(folder / L"Tovin.setting");
}

void CheckDocumentRow(const tovintest::SettingsDocumentCase& row) {
    check::Label label(row.name);
    const Outcome outcome = ReadBytes(row.bytes);
    CHECK_EQ(outcome.parsed, row.accepted);
    CHECK_EQ(outcome.status, row.accepted ? S_OK : S_FALSE);
    if (!row.accepted || !outcome.parsed) return;
    CHECK_EQ(outcome.folderFound, row.folder != nullptr);
    if (row.folder) CHECK_EQ(outcome.folder, Widen(row.folder));
    std::vector<std::wstring> preloads;
    for (const char* name : row.preloads) {
        if (!name) break;
        preloads.push_back(Widen(name));
    }
    CHECK_EQ(outcome.preloads, preloads);
}

constexpr std::string_view kWellFormed =
    "<R><TovinFolderPath>F</TovinFolderPath><Preload>a</Preload></R>";

}  // namespace

TOVIN_CASE(settings, text_table) {
    for (const tovintest::SettingsTextCase& row : tovintest::kSettingsTextCases) {
        check::Label label(check::Show(row.input));
        std::string file = "<R><TovinFolderPath>";
        file.append(row.input);
        file += "</TovinFolderPath></R>";
        const Outcome outcome = ReadBytes(file);
        CHECK(outcome.parsed);
        CHECK(outcome.folderFound);
        CHECK_EQ(outcome.folder, Widen(row.text));
    }
}

TOVIN_CASE(settings, load_table) {
    for (const tovintest::SettingsDocumentCase& row : tovintest::kSettingsLoadCases)
        CheckDocumentRow(row);
}

TOVIN_CASE(settings, selection_table) {
    for (const tovintest::SettingsDocumentCase& row : tovintest::kSettingsSelectionCases)
        CheckDocumentRow(row);
}

// Paths that name no loadable file give S_FALSE, never a failure; among them
// the extended-length form, which is why Loaded leaves that prefix out.
TOVIN_CASE(settings, paths_that_do_not_load) {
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
        check::Label label(ToUtf8(path));
        const Outcome outcome = ReadThroughDocument(path);
        CHECK_EQ(outcome.status, S_FALSE);
        CHECK(!outcome.parsed);
    }

    // A file another handle holds without sharing.
    const HANDLE held = CreateFileW((folder / L"Tovin.setting").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    const Outcome locked = ReadThroughDocument(folder / L"Tovin.setting");
    CloseHandle(held);
    CHECK_EQ(locked.status, S_FALSE);
    CHECK(!locked.parsed);
}

TOVIN_CASE(settings, paths_that_load) {
    TempFolder folder;
    const std::wstring nonAscii = folder / L"Gr\u00FC\u00DFe \u65E5\u672C";
    CreateFolders(nonAscii);
    WriteBytes(nonAscii + L"\\Tovin.setting", kWellFormed);

    std::wstring forward = nonAscii + L"\\Tovin.setting";
    for (wchar_t& c : forward)
        if (c == L'\\') c = L'/';
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    REQUIRE(SetCurrentDirectoryW(nonAscii.c_str()));
    const std::wstring rows[] = {
        nonAscii + L"\\Tovin.setting",
        forward,
        L"file:///" + forward,
        L"Tovin.setting",                           // relative to the current folder
        (nonAscii + L"\\Tovin.setting").substr(2),  // root-relative, no drive
    };
    for (const std::wstring& path : rows) {
        check::Label label(ToUtf8(path));
        const Outcome outcome = ReadThroughDocument(path);
        CHECK_EQ(outcome.status, S_OK);
        CHECK_EQ(outcome.folder, std::wstring(L"F"));
    }
    SetCurrentDirectoryW(current);
}

// A settings file that does not load is no failure: Loaded returns true and
// nothing is read, as when there is no file at all.
TOVIN_CASE(settings, loaded_with_a_file_that_does_not_load) {
    TempFolder folder;
    WriteSolidStyle(folder / L"styles", L"S");
    const std::string listing = "<TovinFolderPath>" + ToUtf8(folder / L"styles") +
                                "</TovinFolderPath><Preload>S</Preload>";
    const std::string rows[] = {
        "",
        "<R>" + listing,                  // not closed
        "<R>" + listing + "</R><R/>",     // two roots
        "<R>" + listing + "&foo;</R>",    // undefined entity
    };
    for (const std::string& content : rows) {
        check::Label label(content);
        counting::Reset();
        ModuleCopy copy(folder / L"module");
        WriteSettings(folder / L"module", content);
        CHECK(copy.module->Loaded());
        CHECK_EQ(counting::TotalCalls(), 0u);
    }
    // The same listing, well formed, is read.
    counting::Reset();
    ModuleCopy copy(folder / L"module");
    WriteSettings(folder / L"module", "<R>" + listing + "</R>");
    CHECK(copy.module->Loaded());
    CHECK_EQ(counting::LiveBitmaps(), 2u);
}
