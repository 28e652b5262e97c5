// The Linux settings document beyond the measured rows (settings_rows_test.cpp):
// paths, well-formedness as the Windows XML DOM enforces it, and hostile files.
// Every case goes through a file on disk and the document the module itself creates.
#include <unistd.h>

#include <fstream>
#include <iomanip>
#include <sstream>
#include <vector>

#include "platform/platform.h"
#include "settings_rows.h"
#include "settings_text_cases.h"
#include "platform/settings_document.h"
#include "test_support.h"

namespace tovintest {
namespace {

using tovin::HResult;
using tovin::SettingsDocument;
using tovin::SettingsNode;
using tovin::SettingsNodeList;

// Writes in binary mode and by size rather than up to a terminator, because several cases carry
// NUL and CR bytes that must reach the disk unchanged. An ASSERT inside a void helper returns only
// from this helper, so a failed write is reported but the calling test goes on.
void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

using Outcome = SettingsOutcome;
// Every strictness case below goes in through this one call, with the bytes exactly as the case
// literal spells them.
Outcome ReadBytes(std::string_view bytes) { return ReadSettingsBytes(bytes); }

}  // namespace

// The shared rows' hooks (settings_rows.h): text is UTF-8 here, as the document gives it.
tovin::PathString PlatformText(std::string_view utf8) { return tovin::PathString(utf8); }

// Each call makes its own temporary folder, so files from different rows never share a path. The
// shared pointer travels with the returned path, so the folder's lifetime follows the returned
// value rather than this function's scope.
SettingsFile WriteSettingsFile(std::string_view bytes) {
    auto dir = std::make_shared<TempDir>();
    WriteFile(*dir / "Tovin.setting", bytes);
    return {(*dir / "Tovin.setting").string(), dir};
}

namespace {

// ---- paths ----

constexpr std::string_view kWellFormed =
    "<R><TovinFolderPath>F</TovinFolderPath><Preload>a</Preload></R>";

// Covers four paths: a file that is missing, a parent folder that is missing, a folder where a
// file is expected, and an empty path. Each must give not parsed with status 1, not some other
// status.
TEST(SettingsDocumentPaths, MissingOrNonFilePathsAreRefusedWithSFalse) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    for (const fs::path& path : {dir / "missing.setting", dir / "no-such-folder" / "Tovin.setting",
                                 dir / "folder", fs::path("")}) {
        const Outcome outcome = ReadThroughDocument(path.string());
        EXPECT_FALSE(outcome.parsed) << path;
        EXPECT_EQ(outcome.status, 1) << path;
    }
}

TEST(SettingsDocumentPaths, RelativeAndNonAsciiPathsLoad) {
    TempDir dir;
    // The folder name mixes Latin letters outside ASCII with CJK characters, all in UTF-8, so the
    // path bytes themselves are not ASCII.
    const fs::path folder = dir / "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC";
    fs::create_directory(folder);
    WriteFile(folder / "Tovin.setting", kWellFormed);
    EXPECT_EQ(ReadThroughDocument((folder / "Tovin.setting").string()).folder, "F");
    // The "." and ".." hop leads back into the same folder, so the path text differs but it names
    // the same file.
    EXPECT_EQ(ReadThroughDocument((folder / "." / ".." / folder.filename() / "Tovin.setting").string()).folder, "F");

    // The working directory is state shared by the whole process, so it is restored right after
    // the one relative read and before the checks run. Later tests then see the directory they
    // started with.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const Outcome relative = ReadThroughDocument("Tovin.setting");
    fs::current_path(before);
    EXPECT_TRUE(relative.parsed);
    EXPECT_EQ(relative.folder, "F");
}

// A second load into the same document replaces the first, and a refused one
// leaves nothing of it behind.
TEST(SettingsDocumentPaths, ALoadReplacesWhatTheDocumentHeld) {
    TempDir dir;
    WriteFile(dir / "good.setting", kWellFormed);
    WriteFile(dir / "bad.setting", "<R><TovinFolderPath>G</TovinFolderPath>");
    // One document is created and loaded twice, so the second Load starts from whatever the first
    // left behind.
    std::unique_ptr<SettingsDocument> document;
    ASSERT_EQ(tovin::platform::CreateSettingsDocument(document), 0);
    bool parsed = false;
    ASSERT_EQ(document->Load((dir / "good.setting").c_str(), parsed), 0);
    ASSERT_TRUE(parsed);
    // The refused load must return 1 and set parsed back to false, even though the variable still
    // holds true from the first load.
    EXPECT_EQ(document->Load((dir / "bad.setting").c_str(), parsed), 1);
    EXPECT_FALSE(parsed);
}

// ---- what the Windows DOM refuses, and what it accepts around the measured rows ----
// Not measured row by row: these follow the rules of XML that the DOM enforces.

struct StrictCase {
    // Names the case in failure messages.
    const char* what;
    // A string_view, so cases built with sv literals keep their embedded NUL bytes in the length.
    std::string_view file;
    bool accepted;
    // Null means an accepted file with no TovinFolderPath child is expected.
    const char* folder;  // when accepted
};

// Each case goes through ReadBytes. The folder is checked only when the file was expected to be
// accepted and was accepted, so a wrong accept or refuse is reported once instead of also failing
// the folder check.
TEST(SettingsDocumentStrictness, WellFormednessAsTheDomEnforcesIt) {
    // The UTF-16 rows spell their bytes by hand with sv literals because they hold NULs. The digit
    // 1 after a \0 is written as \x31 because \01 would be read as a single octal escape. In the
    // surrogate-pair row, the little-endian units D83D and DE00 combine into one code point, which
    // the expected folder gives as four UTF-8 bytes.
    const StrictCase cases[] = {
        {"bare ampersand", "<R><TovinFolderPath>a & b</TovinFolderPath></R>", false, nullptr},
        {"reference without semicolon", "<R><TovinFolderPath>&amp</TovinFolderPath></R>", false, nullptr},
        {"character reference to NUL", "<R><TovinFolderPath>&#0;</TovinFolderPath></R>", false, nullptr},
        {"character reference to a surrogate", "<R><TovinFolderPath>&#xD800;</TovinFolderPath></R>", false, nullptr},
        {"control character", "<R><TovinFolderPath>a\x01</TovinFolderPath></R>", false, nullptr},
        {"NUL byte", "<R><TovinFolderPath>a\0</TovinFolderPath></R>"sv, false, nullptr},
        {"overlong UTF-8", "<R><TovinFolderPath>\xC0\xAF</TovinFolderPath></R>", false, nullptr},
        {"UTF-8 surrogate", "<R><TovinFolderPath>\xED\xA0\x80</TovinFolderPath></R>", false, nullptr},
        {"text after the root", "<R><TovinFolderPath>F</TovinFolderPath></R>x", false, nullptr},
        {"reference outside the root", "&amp;<R/>", false, nullptr},
        {"CDATA outside the root", "<![CDATA[x]]><R/>", false, nullptr},
        {"'<' in an attribute", "<R a=\"<\"><TovinFolderPath>F</TovinFolderPath></R>", false, nullptr},
        {"undefined entity in an attribute", "<R a=\"&foo;\"><TovinFolderPath>F</TovinFolderPath></R>", false, nullptr},
        {"attribute given twice", "<R><TovinFolderPath a=\"1\" a=\"2\">F</TovinFolderPath></R>", false, nullptr},
        {"declaration after white space", "\n<?xml version=\"1.0\"?><R/>", false, nullptr},
        {"second declaration", "<?xml version=\"1.0\"?><R><?xml version=\"1.0\"?></R>", false, nullptr},
        {"double hyphen in a comment", "<R><!-- a -- b --><TovinFolderPath>F</TovinFolderPath></R>", false, nullptr},
        {"']]>' in text", "<R><TovinFolderPath>a]]>b</TovinFolderPath></R>", false, nullptr},
        {"unclosed comment", "<R><!-- <TovinFolderPath>F</TovinFolderPath></R>", false, nullptr},
        {"mismatched end tag", "<R><TovinFolderPath>F</Other></R>", false, nullptr},
        {"UTF-16 named in a single-byte file", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><R/>", false, nullptr},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><R/>", false, nullptr},
        {"byte outside US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><R>\xE9</R>", false, nullptr},
        {"UTF-16 with an odd byte", "\xFF\xFE<\0R\0/\0>\0\n"sv, false, nullptr},
        {"UTF-16 lone surrogate", "\xFF\xFE<\0R\0>\0\x00\xD8<\0/\0R\0>\0"sv, false, nullptr},
        {"entity loop", "<!DOCTYPE R [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><R><TovinFolderPath>&a;</TovinFolderPath></R>", false, nullptr},
        {"entity opening an element it does not close", "<!DOCTYPE R [<!ENTITY e \"<y>\">]><R><TovinFolderPath>&e;</y></TovinFolderPath></R>", false, nullptr},
        {"unparsed entity in text", "<!DOCTYPE R [<!NOTATION n SYSTEM \"n\"><!ENTITY e SYSTEM \"f\" NDATA n>]><R>&e;</R>", false, nullptr},
        {"two DOCTYPEs", "<!DOCTYPE R><!DOCTYPE R><R/>", false, nullptr},
        {"DOCTYPE after the root", "<R/><!DOCTYPE R>", false, nullptr},
        // accepted
        {"comments, PIs and white space around the root", "<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?>\n<R><TovinFolderPath>F</TovinFolderPath></R>\n<!-- d -->\n", true, "F"},
        {"xml-stylesheet is not the declaration", "<?xml-stylesheet href=\"s\"?><R><TovinFolderPath>F</TovinFolderPath></R>", true, "F"},
        {"declared entity in an attribute", "<!DOCTYPE R [<!ENTITY e \"v\">]><R a=\"&e;\"><TovinFolderPath>F</TovinFolderPath></R>", true, "F"},
        {"nested entities", "<!DOCTYPE R [<!ENTITY a \"A&b;\"><!ENTITY b \"&amp;B\">]><R><TovinFolderPath>&a;</TovinFolderPath></R>", true, "A&B"},
        {"character reference in an entity value", "<!DOCTYPE R [<!ENTITY e \"&#60;y>z&#60;/y>\">]><R><TovinFolderPath>&e;</TovinFolderPath></R>", true, "z"},
        {"first entity declaration counts", "<!DOCTYPE R [<!ENTITY e \"1\"><!ENTITY e \"2\">]><R><TovinFolderPath>&e;</TovinFolderPath></R>", true, "1"},
        {"predefined entity keeps its meaning", "<!DOCTYPE R [<!ENTITY lt \"&#38;#60;\">]><R><TovinFolderPath>&lt;</TovinFolderPath></R>", true, "<"},
        {"entity in CDATA is literal", "<!DOCTYPE R [<!ENTITY e \"v\">]><R><TovinFolderPath><![CDATA[&e;]]></TovinFolderPath></R>", true, "&e;"},
        {"undefined entity with an unread external subset", "<!DOCTYPE R SYSTEM \"r.dtd\"><R><TovinFolderPath>a&foo;b</TovinFolderPath></R>", true, "ab"},
        {"external entity gives nothing", "<!DOCTYPE R [<!ENTITY e SYSTEM \"e.xml\">]><R><TovinFolderPath>a&e;b</TovinFolderPath></R>", true, "ab"},
        {"UTF-16 BOM with a UTF-8 declaration", "\xFF\xFE<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0\"\0\x31\0.\0\x30\0\"\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0\"\0U\0T\0F\0-\0\x38\0\"\0?\0>\0<\0R\0/\0>\0"sv, true, nullptr},
        {"UTF-16 surrogate pair", "\xFF\xFE<\0R\0>\0<\0T\0o\0v\0i\0n\0F\0o\0l\0\x64\0\x65\0r\0P\0\x61\0t\0h\0>\0\x3D\xD8\x00\xDE<\0/\0T\0o\0v\0i\0n\0F\0o\0l\0\x64\0\x65\0r\0P\0\x61\0t\0h\0>\0<\0/\0R\0>\0"sv, true, "\xF0\x9F\x98\x80"},
        {"ISO-8859-15 euro sign", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><R><TovinFolderPath>\xA4</TovinFolderPath></R>", true, "\xE2\x82\xAC"},
        {"CR LF inside CDATA", "<R><TovinFolderPath><![CDATA[a\r\nb\rc]]></TovinFolderPath></R>", true, "a\nb\nc"},
        {"xml:space inherited", "<R xml:space=\"preserve\"><TovinFolderPath> a </TovinFolderPath></R>", true, " a "},
        {"xml:space default ends it", "<R xml:space=\"preserve\"><TovinFolderPath xml:space=\"default\"> a </TovinFolderPath></R>", true, "a"},
        {"preserve keeps white-space-only nodes", "<R><TovinFolderPath xml:space=\"preserve\"><x>a</x>  <x>b</x></TovinFolderPath></R>", true, "a  b"},
    };
    for (const StrictCase& c : cases) {
        const Outcome outcome = ReadBytes(c.file);
        EXPECT_EQ(outcome.parsed, c.accepted) << c.what << ": " << Escaped(c.file);
        // The first condition is the expectation and the second is the result; both must hold
        // before the folder is looked at.
        if (c.accepted && outcome.parsed) {
            EXPECT_EQ(outcome.folderFound, c.folder != nullptr) << c.what;
            if (c.folder) {
                // Both sides go through Escaped, the same function the failure message above uses,
                // so a mismatch prints the expected and actual bytes in the same readable form.
                EXPECT_EQ(Escaped(outcome.folder), Escaped(c.folder)) << c.what;
            }
        }
    }
}

// The processing-instruction targets match the element names exactly. Only the real Preload
// element may be found, and no folder may be found.
TEST(SettingsDocumentStrictness, ProcessingInstructionsAreNotElements) {
    const Outcome outcome =
        ReadBytes("<R><?TovinFolderPath x?><?Preload y?><Preload>p</Preload></R>");
    ASSERT_TRUE(outcome.parsed);
    EXPECT_FALSE(outcome.folderFound);
    EXPECT_EQ(outcome.preloads, std::vector<std::string>{"p"});
}

// Entities that multiply each other are refused once they grow past a bound,
// instead of taking the memory of the host.
TEST(SettingsDocumentStrictness, EntityExpansionIsBounded) {
    // e0 is ten characters, and each level k holds ten references to level k-1. Level k therefore
    // expands to 10^(k+1) characters: e6 gives 10^7, which is the ten megabytes, and e9 gives
    // 10^10.
    std::string file = "<!DOCTYPE R [<!ENTITY e0 \"0123456789\">";
    // Only declarations are built here; each read below appends its own end of the DOCTYPE and the
    // root.
    for (int level = 1; level <= 9; ++level) {
        file += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int copy = 0; copy < 10; ++copy) file += "&e" + std::to_string(level - 1) + ";";
        file += "\">";
    }
    // Ten megabytes, in text and in an attribute value (where the parser itself
    // expands the references): quick to expand, and still past the bound.
    EXPECT_FALSE(ReadBytes(file + "]><R><TovinFolderPath>&e6;</TovinFolderPath></R>").parsed);
    // The same e6 expansion again, this time reached through an attribute value instead of element
    // text.
    EXPECT_FALSE(ReadBytes(file + "]><R a=\"&e6;\"><TovinFolderPath>F</TovinFolderPath></R>").parsed);
    // Ten gigabytes.
    EXPECT_FALSE(ReadBytes(file + "]><R><TovinFolderPath>&e9;</TovinFolderPath></R>").parsed);

    // A few levels stay well inside the bound.
    const std::string small =
        "<!DOCTYPE R [<!ENTITY a \"ab\"><!ENTITY b \"&a;&a;&a;\">]>"
        "<R><TovinFolderPath>&b;</TovinFolderPath></R>";
    // b holds three copies of "ab", six characters in all, so a small nested expansion must still
    // come through whole.
    EXPECT_EQ(ReadBytes(small).folder, "ababab");
}

// An external entity is never read, even where it names a file that exists.
TEST(SettingsDocumentStrictness, ExternalEntitiesAreNotRead) {
    TempDir dir;
    // The file really exists, so an empty result can only mean it was not read, not that it was
    // missing.
    WriteFile(dir / "secret.txt", "secret");
    // The SYSTEM identifier is the file's full path, so resolving it needs no base folder.
    const std::string file = "<!DOCTYPE R [<!ENTITY e SYSTEM \"" + (dir / "secret.txt").string() +
                             "\">]><R a=\"x\"><TovinFolderPath>a&e;b</TovinFolderPath></R>";
    const Outcome outcome = ReadBytes(file);
    ASSERT_TRUE(outcome.parsed);
    // "ab" shows that the reference stood for nothing, with the text on both sides of it kept.
    EXPECT_EQ(outcome.folder, "ab");
}

// Deep nesting must not exhaust the stack in the text walk or the tree check.
TEST(SettingsDocumentStrictness, DeepNesting) {
    // 100000 levels of <x> lie between TovinFolderPath and its text. Because the text of an
    // element gathers from all its descendants, "deep" only comes through if every level is
    // walked.
    constexpr int kDepth = 100000;
    std::string file = "<R><TovinFolderPath>";
    // Each opening tag adds three bytes and each closing tag four, so the nesting alone is about
    // 700000 bytes of input.
    for (int i = 0; i < kDepth; ++i) file += "<x>";
    file += "deep";
    for (int i = 0; i < kDepth; ++i) file += "</x>";
    file += "</TovinFolderPath></R>";
    const Outcome outcome = ReadBytes(file);
    ASSERT_TRUE(outcome.parsed);
    EXPECT_EQ(outcome.folder, "deep");
}

}  // namespace
}  // namespace tovintest
