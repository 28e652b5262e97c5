// The measured rows (settings_text_cases.h) through the module's settings
// document, on Linux and under Wine alike: element text, which files load, and
// which elements the reader finds.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "platform/settings_document.h"
#include "settings_rows.h"
#include "settings_text_cases.h"

namespace tovintest {

// Wraps the bytes in double quotes and spells out newline, carriage return and tab by name, puts a
// backslash before a quote or backslash, and writes any other byte below 0x20 or from 0x7F upward
// as two uppercase hex digits, so the byte 0xC3 prints as \xC3; std::dec restores decimal output
// for the characters that follow.
std::string Escaped(std::string_view bytes) {
    std::ostringstream out;
    out << '"';
    for (const char c : bytes) {
        // Casting to unsigned char makes bytes above 0x7F compare as 128 to 255 rather than as
        // negative values, so the range test below catches them.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') out << "\\n";
        else if (c == '\r') out << "\\r";
        else if (c == '\t') out << "\\t";
        else if (c == '"' || c == '\\') out << '\\' << c;
        else if (byte < 0x20 || byte >= 0x7F)
            out << "\\x" << std::hex << std::uppercase << std::setw(2) << std::setfill('0')
                << int(byte) << std::dec;
        else out << c;
    }
    return out.str() + '"';
}

// Rows as gtest prints them.
void PrintTo(const SettingsTextCase& row, std::ostream* out) {
    *out << Escaped(row.input) << " -> " << Escaped(row.text);
}
// Document rows print by name alone, the same name RowName gives the test.
void PrintTo(const SettingsDocumentCase& row, std::ostream* out) { *out << row.name; }

// Walks the module's own steps in order: create a document, Load, take the document element,
// select the first TovinFolderPath child, then every Preload child. Each step returns early when
// its object is missing, so the fields it did not reach keep their defaults, and status stays -1
// only when no document could be created.
SettingsOutcome ReadThroughDocument(const tovin::PathString& path) {
    SettingsOutcome outcome;
    std::unique_ptr<tovin::SettingsDocument> document;
    EXPECT_EQ(tovin::platform::CreateSettingsDocument(document), kOk);
    if (!document) return outcome;
    outcome.status = document->Load(path.c_str(), outcome.parsed);
    // A file the parser refused stops here with the status Load returned and parsed left false.
    if (!outcome.parsed) return outcome;

    std::unique_ptr<tovin::SettingsNode> root;
    EXPECT_EQ(document->DocumentElement(root), kOk);
    if (!root) return outcome;
    std::unique_ptr<tovin::SettingsNode> folder;
    const tovin::HResult selected = root->SelectFirstChild("TovinFolderPath", folder);
    // The status must agree with the result: kOk when a node came back, kFalse when none did.
    EXPECT_EQ(selected, folder ? kOk : kFalse) << "S_OK when found, S_FALSE when not";
    if (folder) {
        outcome.folderFound = true;
        EXPECT_EQ(folder->Text(outcome.folder), kOk);
    }
    std::unique_ptr<tovin::SettingsNodeList> list;
    EXPECT_EQ(root->SelectChildren("Preload", list), kOk);
    if (!list) return outcome;
    int32_t length = 0;
    EXPECT_EQ(list->Length(length), kOk);
    // An item that comes back null is skipped, so preloads can hold fewer entries than length
    // reports.
    for (int32_t index = 0; index < length; ++index) {
        std::unique_ptr<tovin::SettingsNode> item;
        EXPECT_EQ(list->Item(index, item), kOk);
        if (!item) continue;
        tovin::PathString text;
        EXPECT_EQ(item->Text(text), kOk);
        outcome.preloads.push_back(text);
    }
    return outcome;
}

SettingsOutcome ReadSettingsBytes(std::string_view bytes) {
    // The returned SettingsFile holds the folder's shared_ptr, so the file still exists while
    // ReadThroughDocument reads it and is dropped only on return.
    const SettingsFile file = WriteSettingsFile(bytes);
    return ReadThroughDocument(file.path);
}

namespace {

// ---- the text of one element ----

class SettingsTextRows : public ::testing::TestWithParam<SettingsTextCase> {};

// The row's input becomes the whole content of TovinFolderPath under a root R, and the result is
// compared after PlatformText, so one expected UTF-8 text serves both the UTF-8 and the UTF-16
// document.
TEST_P(SettingsTextRows, TextMatchesTheWindowsDom) {
    const SettingsTextCase& row = GetParam();
    std::string file = "<R><TovinFolderPath>";
    file.append(row.input);
    file += "</TovinFolderPath></R>";
    const SettingsOutcome outcome = ReadSettingsBytes(file);
    ASSERT_TRUE(outcome.parsed) << "input " << Escaped(row.input);
    ASSERT_TRUE(outcome.folderFound);
    EXPECT_EQ(outcome.folder, PlatformText(row.text)) << "input " << Escaped(row.input);
}

INSTANTIATE_TEST_SUITE_P(SettingsMeasured, SettingsTextRows,
                         ::testing::ValuesIn(kSettingsTextCases));

// ---- load acceptance and selection ----

class SettingsDocumentRows : public ::testing::TestWithParam<SettingsDocumentCase> {};

TEST_P(SettingsDocumentRows, LoadAndSelectionMatchTheWindowsDom) {
    const SettingsDocumentCase& row = GetParam();
    const SettingsOutcome outcome = ReadSettingsBytes(row.bytes);
    // An assertion, so a row whose acceptance differs stops before the folder and preload checks,
    // which only mean something for a parsed file.
    ASSERT_EQ(outcome.parsed, row.accepted) << Escaped(row.bytes);
    EXPECT_EQ(outcome.status, row.accepted ? kOk : kFalse) << "S_OK loaded, S_FALSE refused";
    if (!row.accepted) return;

    ASSERT_EQ(outcome.folderFound, row.folder != nullptr);
    if (row.folder) {
        EXPECT_EQ(outcome.folder, PlatformText(row.folder));
    }
    std::vector<tovin::PathString> preloads;
    // A null name ends the row's preload list, so a row may name fewer preloads than the array
    // holds.
    for (const char* name : row.preloads) {
        if (!name) break;
        preloads.push_back(PlatformText(name));
    }
    EXPECT_EQ(outcome.preloads, preloads);
}

// The row's name becomes the test's name; gtest needs each name in one instantiation to be unique
// and made of letters, digits and underscores.
std::string RowName(const ::testing::TestParamInfo<SettingsDocumentCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(SettingsLoad, SettingsDocumentRows,
                         ::testing::ValuesIn(kSettingsLoadCases), RowName);
// The same test runs over a second table, so load acceptance and selection get separate test name
// prefixes.
INSTANTIATE_TEST_SUITE_P(SettingsSelection, SettingsDocumentRows,
                         ::testing::ValuesIn(kSettingsSelectionCases), RowName);

}  // namespace

}  // namespace tovintest
