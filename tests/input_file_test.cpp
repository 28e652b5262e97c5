// Inputs opened once through the folder they were found in: the rule for
// links found in folders, named pipes and other files that are no pictures,
// folder listings and levels entered without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "folder_access.h"
#include "input_file.h"
#include "standard_input.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tovincli::Descriptor;
using tovincli::InputFile;
using tovincli::LinkUse;
using tovintest::TempDir;

// Only the owner and type/permission bits are set, which is enough for the link rule's cases
// below; every other field is zero.
struct stat Owned(uid_t owner, mode_t mode) {
    struct stat info {};
    info.st_uid = owner;
    info.st_mode = mode;
    return info;
}

// From the cases: a link is followed when the user owns it. A link owned by someone else is
// followed only in the user's own folder that neither group nor others can write to. A root-owned
// link in a root-owned folder is refused for a user.
TEST(LinkRuleTest, FollowsOnlyLinksNobodyElseCouldHavePlaced) {
    constexpr uid_t kUser = 1000, kOther = 1001;
    struct Case {
        const char* what;
        uid_t linkOwner;
        uid_t folderOwner;
        mode_t folderMode;
        bool follows;
    } const cases[] = {
        {"own link in a shared sticky folder", kUser, 0, S_IFDIR | 01777, true},
        {"own link in another's folder", kUser, kOther, S_IFDIR | 0755, true},
        {"other's link in a shared sticky folder", kOther, 0, S_IFDIR | 01777, false},
        {"other's link in the user's world-writable folder", kOther, kUser, S_IFDIR | 0777, false},
        {"other's link in the user's group-writable folder", kOther, kUser, S_IFDIR | 0775, false},
        {"other's link in the user's own private folder", kOther, kUser, S_IFDIR | 0755, true},
        {"other's link in the other's folder", kOther, kOther, S_IFDIR | 0755, false},
        {"root's link in root's folder, for a user", 0, 0, S_IFDIR | 0755, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tovincli::MayFollowLink(Owned(c.linkOwner, S_IFLNK | 0777),
                                          Owned(c.folderOwner, c.folderMode), kUser),
                  c.follows)
            << c.what;
}

// The refusal names the link owner's uid, with "root" for uid 0. It then gives the reason: either
// the folder is writable by others, or the folder is owned by that uid.
TEST(LinkRuleTest, RefusalNamesTheLinksOwnerAndWhy) {
    EXPECT_EQ(tovincli::LinkRefusal(Owned(0, S_IFLNK | 0777), Owned(0, S_IFDIR | 01777)),
              "a symbolic link of uid 0 (root) in a folder others can write to; not followed");
    EXPECT_EQ(tovincli::LinkRefusal(Owned(0, S_IFLNK | 0777), Owned(0, S_IFDIR | 0755)),
              "a symbolic link of uid 0 (root) in a folder of uid 0 (root); not followed");
}

// O_PATH gives a handle for lookups relative to the folder without opening it for reading.
Descriptor OpenFolder(const fs::path& folder) {
    return Descriptor(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// pread at offset 0 reads without moving the file position, so the same input can be read again
// later.
std::string Contents(const InputFile& input) {
    char bytes[64];
    const ssize_t count = pread(input.file.get(), bytes, sizeof bytes, 0);
    return count < 0 ? std::string("(unreadable)") : std::string(bytes, static_cast<size_t>(count));
}

// What opening a file found in a folder gives: its contents, or the reason.
std::string OpenFound(int folder, const std::string& name) {
    InputFile input;
    std::string reason;
    // IfTrusted applies the link rule above to links found in the folder.
    if (!tovincli::OpenInputAt(folder, name, LinkUse::IfTrusted, input, reason)) return "refused: " + reason;
    return Contents(input);
}

// The pipe case must be refused without opening the pipe for reading, which would block with no
// writer and hang the test.
TEST(InputFileTest, OpensRegularFilesAndRefusesOthersWithoutBlocking) {
    TempDir temp;
    tovintest::WriteWholeFile(temp / "photo.jpg", "pixels");
    ASSERT_EQ(mkfifo((temp / "pipe.jpg").c_str(), 0600), 0);
    fs::create_directory(temp / "folder.jpg");
    fs::create_symlink("photo.jpg", temp / "own-link.jpg");
    // The user's own link is followed, so this case shows that the target's type, a device, is
    // what gets refused.
    fs::create_symlink("/dev/null", temp / "device.jpg");
    const Descriptor folder = OpenFolder(temp.path());
    struct Case {
        const char* name;
        std::string expected;
    } const cases[] = {
        {"photo.jpg", "pixels"},
        {"own-link.jpg", "pixels"},  // the user's own link
        {"pipe.jpg", "refused: is a named pipe, not a file"},
        {"device.jpg", "refused: is a device, not a file"},
        {"folder.jpg", "refused: is a folder (-r frames the pictures in it and below it)"},
        {"missing.jpg", "refused: No such file or directory"},
    };
    for (const Case& c : cases) EXPECT_EQ(OpenFound(folder.get(), c.name), c.expected) << c.name;
}

// Once opened, the input is tied to the file itself. Renaming it and putting a pipe under the old
// name changes neither its contents nor the path reported for it.
TEST(InputFileTest, TheDescriptorReadsTheFileOpenedWhateverItsNameBecomes) {
    TempDir temp;
    tovintest::WriteWholeFile(temp / "photo.jpg", "first");
    const Descriptor folder = OpenFolder(temp.path());
    InputFile input;
    std::string reason;
    ASSERT_TRUE(tovincli::OpenInputAt(folder.get(), "photo.jpg", LinkUse::IfTrusted, input, reason));
    fs::rename(temp / "photo.jpg", temp / "moved.jpg");
    ASSERT_EQ(mkfifo((temp / "photo.jpg").c_str(), 0600), 0);
    EXPECT_EQ(Contents(input), "first");
    EXPECT_EQ(tovintest::ReadWholeFile(tovincli::PathOfOpenFile(input)), "first");
    // Opening the name again now meets the pipe and refuses it at once.
    EXPECT_EQ(OpenFound(folder.get(), "photo.jpg"), "refused: is a named pipe, not a file");
}

// A location made from a held folder and a relative path walks each level from that folder without
// following links, so swapping a level for a link is detected rather than read through.
TEST(InputFileTest, APathBelowAHeldFolderEntersNoLinkedFolder) {
    TempDir temp;
    fs::create_directories(temp / "top" / "trip");
    fs::create_directories(temp / "elsewhere");
    tovintest::WriteWholeFile(temp / "top" / "trip" / "a.jpg", "trip");
    tovintest::WriteWholeFile(temp / "elsewhere" / "a.jpg", "elsewhere");
    const auto top = std::make_shared<const Descriptor>(OpenFolder(temp / "top"));
    const tovincli::InputLocation location(top, "trip/a.jpg");
    InputFile input;
    std::string reason;
    ASSERT_TRUE(tovincli::OpenInput(location, input, reason)) << reason;
    EXPECT_EQ(Contents(input), "trip");
    // The folder swapped for a link to another: refused, never read through it.
    fs::rename(temp / "top" / "trip", temp / "top" / "old");
    fs::create_symlink(temp / "elsewhere", temp / "top" / "trip");
    EXPECT_FALSE(tovincli::OpenInput(location, input, reason));
    EXPECT_NE(reason.find("its folder trip is a symbolic link"), std::string::npos) << reason;
    // A path as the user named it follows links.
    ASSERT_TRUE(tovincli::OpenInput(tovincli::InputLocation((temp / "top/trip/a.jpg").string()), input,
                                    reason));
    EXPECT_EQ(Contents(input), "elsewhere");
}

TEST(FolderAccessTest, LevelsAreOpenedOrMadeWithoutFollowingLinks) {
    TempDir temp;
    fs::create_directory(temp / "real");
    fs::create_symlink(temp / "real", temp / "link");
    tovintest::WriteWholeFile(temp / "file", "");
    const Descriptor folder = OpenFolder(temp.path());
    using tovincli::LevelProblem;
    struct Case {
        const char* name;
        bool make;
        LevelProblem problem;
        bool made;
        const char* text;
    } const cases[] = {
        {"real", false, LevelProblem::None, false, ""},
        {"link", true, LevelProblem::Link, false, "x is a symbolic link"},
        {"file", true, LevelProblem::NotFolder, false, "x is not a folder"},
        {"missing", false, LevelProblem::Missing, false, "cannot open x: No such file or directory"},
        {"new", true, LevelProblem::None, true, ""},
    };
    // Under umask 0077 the requested 0750 becomes 0700 for the made folder; the old mask is put
    // back after the loop.
    const mode_t oldMask = umask(0077);
    for (const Case& c : cases) {
        const tovincli::Level level = tovincli::OpenLevel(folder.get(), c.name, c.make, 0750);
        EXPECT_EQ(level.problem, c.problem) << c.name;
        EXPECT_EQ(level.made, c.made) << c.name;
        // A level has an open folder exactly when no problem was found.
        EXPECT_EQ(level.folder.valid(), c.problem == LevelProblem::None) << c.name;
        EXPECT_EQ(tovincli::LevelProblemText(level, "x"), c.text) << c.name;
    }
    umask(oldMask);
    EXPECT_EQ(fs::status(temp / "new").permissions(), fs::perms(0700));  // the umask narrows it
}

// Listing works from an O_PATH descriptor and returns hidden names and subfolders but not "." or
// "..". The order is not fixed, hence the sort.
TEST(FolderAccessTest, ListsNamesThroughAPathDescriptor) {
    TempDir temp;
    for (const char* name : {"b.jpg", "a.jpg", ".hidden"}) tovintest::WriteWholeFile(temp / name, "");
    fs::create_directory(temp / "sub");
    const Descriptor folder = OpenFolder(temp.path());
    std::vector<std::string> names;
    std::string reason;
    ASSERT_TRUE(tovincli::ListFolder(folder.get(), names, reason)) << reason;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.jpg", "b.jpg", "sub"}));
    const Descriptor file(open((temp / "a.jpg").c_str(), O_PATH | O_CLOEXEC));
    // A descriptor of a file rather than a folder fails with the system's "Not a directory" text.
    EXPECT_FALSE(tovincli::ListFolder(file.get(), names, reason));
    EXPECT_EQ(reason, "Not a directory");
}

// Standard input is copied into memory up to a bound, and not a byte past it.
TEST(StandardInputTest, CopiesUpToTheBoundAndRefusesMore) {
    // The limit is larger than one read's buffer, so the copy has to loop through several reads.
    constexpr uint64_t kLimit = 200000;  // more than one read's buffer
    struct Case {
        uint64_t bytes;
        bool copied;
    } const cases[] = {{0, true}, {kLimit - 1, true}, {kLimit, true}, {kLimit + 1, false}, {3 * kLimit, false}};
    TempDir temp;
    for (const Case& c : cases) {
        std::string content(c.bytes, '\0');
        // A varying byte pattern, so that a byte lost, repeated or misplaced makes the comparison
        // fail.
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
        tovintest::WriteWholeFile(temp / "input", content);
        const Descriptor from(open((temp / "input").c_str(), O_RDONLY | O_CLOEXEC));
        std::string reason;
        const Descriptor copy(tovincli::CopyIntoMemoryFile(from.get(), kLimit, reason));
        ASSERT_EQ(copy.valid(), c.copied) << c.bytes << ": " << reason;
        if (!c.copied) {
            EXPECT_NE(reason.find("more than 200000 bytes"), std::string::npos) << reason;
            continue;
        }
        std::string back(c.bytes, '\0');
        EXPECT_EQ(pread(copy.get(), back.data(), back.size(), 0), static_cast<ssize_t>(c.bytes));
        EXPECT_EQ(back, content) << c.bytes;
    }
}

}  // namespace
