// Styles of one's own: the folders searched, which of two same-named styles is
// used, and the private module folder each run prepares and removes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>

#include "test_support.h"

#ifdef TOVIN_CLI_FILE
#include "module_host.h"
#include "module_loader.h"
#include "private_module.h"
#include "style_folders.h"

namespace tovintest {
namespace {

using namespace tovincli;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty style folder <folder>/<name>: enough for gathering by name.
void MakeStyleFolder(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder / name);
}

class StyleFoldersTest : public ::testing::Test {
protected:
    TempDir temp_;
    ScopedVariable data_{"XDG_DATA_HOME", (temp_ / "data").string()};
    ScopedVariable cache_{"XDG_CACHE_HOME", (temp_ / "cache").string()};
    ScopedVariable runtime_{"XDG_RUNTIME_DIR", ""};
};

TEST_F(StyleFoldersTest, ANameInTwoFoldersIsTakenFromTheFirst) {
    const fs::path mine = temp_ / "mine", bundled = temp_ / "bundled";
    for (const char* name : {"Film", "Mine"}) MakeStyleFolder(mine, name);
    for (const char* name : {"Film", "Instant"}) MakeStyleFolder(bundled, name);
    std::ofstream(bundled / "notes.txt") << "not a style";

    const GatheredStyles gathered = GatherStyles({mine, bundled});
    std::vector<std::pair<std::string, fs::path>> styles;
    for (const GatheredStyle& style : gathered.styles) styles.emplace_back(style.name, style.folder);
    EXPECT_EQ(styles, (std::vector<std::pair<std::string, fs::path>>{
                          {"Film", mine}, {"Instant", bundled}, {"Mine", mine}}));
    ASSERT_EQ(gathered.hidden.size(), 1u);
    EXPECT_EQ(gathered.hidden[0].name, "Film");
    EXPECT_EQ(gathered.hidden[0].folder, bundled);
    EXPECT_EQ(gathered.hidden[0].usedFolder, mine);
}

TEST_F(StyleFoldersTest, StylesFoldersComeFirstThenThePerUserFolder) {
    EXPECT_EQ(PerUserStyleFolder(), temp_ / "data/tovin/styles");
    EXPECT_EQ(OwnStyleFolders({}), std::vector<fs::path>{}) << "no per-user folder yet";

    fs::create_directories(temp_ / "data/tovin/styles");
    fs::create_directories(temp_ / "extra");
    EXPECT_EQ(OwnStyleFolders({(temp_ / "extra").string(), (temp_ / "extra/").string()}),
              (std::vector<fs::path>{temp_ / "extra", temp_ / "data/tovin/styles"}))
        << "a folder named twice is searched once";

    EXPECT_THROW(OwnStyleFolders({(temp_ / "missing").string()}), ModuleError);
    std::ofstream(temp_ / "file") << "x";
    EXPECT_THROW(OwnStyleFolders({(temp_ / "file").string()}), ModuleError);
}

TEST_F(StyleFoldersTest, RelativeXdgFoldersAreIgnoredForTheHomeDefaults) {
    ScopedVariable data("XDG_DATA_HOME", "relative/data");
    ScopedVariable cache("XDG_CACHE_HOME", "");
    ScopedVariable home("HOME", temp_.str());
    EXPECT_EQ(PerUserStyleFolder(), temp_ / ".local/share/tovin/styles");
    EXPECT_EQ(PrivateModulesFolder(), temp_ / ".cache/tovin/modules");
    ScopedVariable runtime("XDG_RUNTIME_DIR", (temp_ / "run").string());
    EXPECT_EQ(PrivateModulesFolder(), temp_ / "run/tovin/modules") << "the runtime folder first";
}

// A module with its own settings and style folder, as installed.
class PrivateModuleTest : public StyleFoldersTest {
protected:
    void SetUp() override {
        fs::create_directories(moduleDir_ / "styles");
        fs::copy_file(ModuleFile(), moduleDir_ / "Tovin.so");
        std::ofstream(moduleDir_ / "Tovin.setting")
            << "<Tovin><TovinFolderPath>styles</TovinFolderPath>"
               "<Preload>Film</Preload><Preload>A&amp;B</Preload></Tovin>";
        MakeStyleFolder(moduleDir_ / "styles", "Film");
        MakeStyleFolder(moduleDir_ / "styles", "Instant");
        MakeStyleFolder(mine_, "Film");
        MakeStyleFolder(mine_, "Mine");
    }

    StyleSettings ModuleSettings() const { return ReadStyleSettings(moduleDir_ / "Tovin.so"); }

    // A private module for the installed settings and one's own styles.
    std::unique_ptr<PrivateModule> Prepare() const {
        const StyleSettings settings = ModuleSettings();
        return std::make_unique<PrivateModule>(moduleDir_ / "Tovin.so", settings,
                                               std::vector<fs::path>{mine_}, settings.preloaded);
    }

    // Why preparing fails: the message of the refusal, or empty.
    std::string Refusal() const {
        try {
            Prepare();
        } catch (const ModuleError& error) {
            return error.what();
        }
        return {};
    }

    // A folder as a run leaves it when it is killed: marked, its lock free.
    static void LeaveRunFolder(const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "lock") << "";
        std::ofstream(folder / kRunFolderMark) << kRunFolderMarkText;
    }

    std::vector<fs::path> RunFolders() const {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(PrivateModulesFolder()))
            folders.push_back(entry.path());
        return folders;
    }

    fs::path moduleDir_ = temp_ / "module";
    fs::path mine_ = temp_ / "mine";
};

TEST_F(PrivateModuleTest, ItsSettingsNameOneFolderGatheringEveryStyle) {
    const std::string installedSettings = ReadText(moduleDir_ / "Tovin.setting");
    std::unique_ptr<PrivateModule> module = Prepare();

    const fs::path path = module->ModulePath();
    EXPECT_EQ(path.parent_path().parent_path(), temp_ / "cache/tovin/modules");
    EXPECT_EQ(ReadText(path), ReadText(ModuleFile()));
    const StyleSettings seen = ReadStyleSettings(path);
    ASSERT_TRUE(seen.fileRead);
    EXPECT_EQ(seen.styleFolder, path.parent_path() / "styles");
    EXPECT_EQ(seen.preloaded, (std::vector<std::string>{"Film", "A&B"}));
    EXPECT_TRUE(fs::equivalent(seen.styleFolder / "Film", mine_ / "Film")) << "own styles first";
    EXPECT_TRUE(fs::equivalent(seen.styleFolder / "Mine", mine_ / "Mine"));
    EXPECT_TRUE(fs::equivalent(seen.styleFolder / "Instant", moduleDir_ / "styles/Instant"));

    module.reset();
    EXPECT_TRUE(RunFolders().empty()) << "the folder goes with the run";
    EXPECT_EQ(ReadText(moduleDir_ / "Tovin.setting"), installedSettings);
    EXPECT_EQ(fs::directory_iterator(moduleDir_ / "styles/Film"), fs::directory_iterator())
        << "nothing is written into the installed styles";
}

TEST_F(PrivateModuleTest, RunsAtOnceHaveFoldersOfTheirOwnAndKilledRunsAreCleanedUp) {
    std::unique_ptr<PrivateModule> first = Prepare(), second = Prepare();
    EXPECT_NE(first->ModulePath().parent_path(), second->ModulePath().parent_path());
    second.reset();
    EXPECT_TRUE(fs::exists(first->ModulePath())) << "a run in progress keeps its folder";

    // A run killed before it could remove its folder: its lock is free.
    const fs::path abandoned = PrivateModulesFolder() / "run-killed";
    fs::create_directories(abandoned / "styles");
    LeaveRunFolder(abandoned);
    std::unique_ptr<PrivateModule> third = Prepare();
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(first->ModulePath()));
    first.reset();
    third.reset();
    EXPECT_TRUE(RunFolders().empty());
}

TEST_F(PrivateModuleTest, ACacheFolderThatCannotBeMadeIsReported) {
    std::ofstream(temp_ / "cache") << "a file where the cache folder should be";
    EXPECT_EQ(Refusal(), "cannot prepare a private module folder in " +
                             (temp_ / "cache/tovin/modules").string() + ": " +
                             (temp_ / "cache").string() + " is not a folder");
}

// The module copy is loaded from the private folder, so whoever can write to
// any folder above it (or rename one) could put their own code there: every
// level is refused, by name and reason, when it belongs to someone else or
// others can write to it.
TEST_F(PrivateModuleTest, EveryLevelOfThePathMustBeTheUsersAloneAndARefusalSaysWhichAndWhy) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        std::string reason;
        bool needsRoot;
    };
    const std::vector<Case> cases{
        {"writable by a group of others",
         [](const fs::path& level) {
             (void)!chown(level.c_str(), geteuid(), 1001);
             chmod(level.c_str(), 0770);
         },
         "is writable by its group", true},
        {"writable by others", [](const fs::path& level) { chmod(level.c_str(), 0707); },
         "is writable by others", false},
        {"another user's", [](const fs::path& level) { (void)!chown(level.c_str(), 1001, 1001); },
         "belongs to uid 1001", true},
    };
    const std::vector<fs::path> levels{temp_.path(), temp_ / "cache", temp_ / "cache/tovin",
                                       temp_ / "cache/tovin/modules"};
    for (const Case& test : cases) {
        if (test.needsRoot && geteuid() != 0) continue;
        for (const fs::path& level : levels) {
            SCOPED_TRACE(std::string(test.what) + " " + level.string());
            fs::create_directories(temp_ / "cache/tovin/modules");
            for (const fs::path& each : levels) {
                chmod(each.c_str(), 0700);
                (void)!chown(each.c_str(), geteuid(), getegid());
            }
            test.spoil(level);
            const std::string refusal = Refusal();
            EXPECT_NE(refusal.find(": " + level.string() + " " + test.reason), std::string::npos)
                << refusal;
            EXPECT_EQ(refusal.find('\n'), std::string::npos) << "one line";
            for (const fs::path& each : levels) (void)!chown(each.c_str(), geteuid(), getegid());
            chmod(level.c_str(), 0700);
        }
    }
    EXPECT_NO_THROW(Prepare()) << "each level the user's alone";
}

// A cache folder of another user (root run with that user's HOME, say) is
// refused for that reason, even where its mode keeps tovin from looking inside.
TEST_F(PrivateModuleTest, AnotherUsersCacheFolderIsRefusedForThatNotAsPermissionDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::create_directories(temp_ / "cache");
    chmod((temp_ / "cache").c_str(), 0700);
    ASSERT_EQ(chown((temp_ / "cache").c_str(), 1001, 1001), 0);
    EXPECT_EQ(Refusal(), "cannot prepare a private module folder in " +
                             (temp_ / "cache/tovin/modules").string() + ": " +
                             (temp_ / "cache").string() + " belongs to uid 1001");
}

// A folder everybody may write to with the sticky bit (as /tmp) is trusted
// above a folder of the user's own, and never as the last level.
TEST_F(PrivateModuleTest, AStickySharedFolderIsTrustedOnlyAboveTheUsersOwn) {
    fs::create_directories(temp_ / "cache");
    chmod((temp_ / "cache").c_str(), 01777);
    EXPECT_EQ(Refusal(), "");
    EXPECT_EQ(fs::status(temp_ / "cache/tovin").permissions(), fs::perms::owner_all);

    ScopedVariable cache("XDG_CACHE_HOME", (temp_ / "shared").string());
    fs::create_directories(temp_ / "shared/tovin/modules");
    chmod((temp_ / "shared/tovin/modules").c_str(), 01777);
    EXPECT_NE(Refusal().find((temp_ / "shared/tovin/modules").string() + " is writable by others"),
              std::string::npos);
}

// With the user-private-group umask, the folders tovin makes are still the
// user's alone, so the next run trusts them too.
TEST_F(PrivateModuleTest, Umask002Works) {
    const mode_t old = umask(002);
    EXPECT_EQ(Refusal(), "");
    EXPECT_EQ(Refusal(), "") << "the second run trusts what the first made";
    umask(old);
    for (const char* level : {"cache", "cache/tovin", "cache/tovin/modules"})
        EXPECT_EQ(fs::status(temp_ / level).permissions(), fs::perms::owner_all) << level;
}

// A cache folder another program made under umask 002 is writable by the
// user's private group alone: still the user's own.
TEST_F(PrivateModuleTest, AFolderWritableByTheUsersPrivateGroupIsTrusted) {
    const gid_t privateGroup = PrivateGroupOf(geteuid());
    if (privateGroup == kNoPrivateGroup) GTEST_SKIP() << "the user has no private group";
    fs::create_directories(temp_ / "cache");
    ASSERT_EQ(chown((temp_ / "cache").c_str(), geteuid(), privateGroup), 0);
    chmod((temp_ / "cache").c_str(), 0775);
    EXPECT_EQ(Refusal(), "");
}

// The folder of a killed run is removed by the next run through the checked
// folder's descriptor, and only what is the user's own: a folder of someone
// else's that looks like one, and what a link leads to, stay.
TEST_F(PrivateModuleTest, AbandonedFoldersAreRemovedWithoutFollowingLinks) {
    std::unique_ptr<PrivateModule> first = Prepare();
    const fs::path modules = PrivateModulesFolder();
    const fs::path kept = temp_ / "kept";
    fs::create_directories(kept / "inside");
    std::ofstream(kept / "inside/file") << "not tovin's";
    LeaveRunFolder(modules / "run-killed");
    // A folder of that name without tovin's mark is not tovin's to remove.
    fs::create_directories(modules / "run-unmarked");
    std::ofstream(modules / "run-unmarked/lock") << "";
    fs::create_directory_symlink(kept, modules / "run-killed/styles");
    fs::create_directory_symlink(kept / "inside", modules / "run-link");
    std::ofstream(kept / "inside/lock") << "";
    if (geteuid() == 0) {
        fs::create_directories(modules / "run-others");
        std::ofstream(modules / "run-others/lock") << "";
        std::ofstream(modules / "run-others" / kRunFolderMark) << kRunFolderMarkText;
        ASSERT_EQ(chown((modules / "run-others/lock").c_str(), 1001, 1001), 0);
        ASSERT_EQ(chown((modules / "run-others").c_str(), 1001, 1001), 0);
    }

    std::unique_ptr<PrivateModule> next = Prepare();
    EXPECT_FALSE(fs::exists(modules / "run-killed"));
    EXPECT_TRUE(fs::exists(modules / "run-unmarked/lock"));
    EXPECT_TRUE(fs::exists(kept / "inside/file")) << "a link is removed, not what it leads to";
    EXPECT_TRUE(fs::exists(kept / "inside/lock"));
    EXPECT_EQ(fs::exists(modules / "run-others"), geteuid() == 0) << "another user's stays";
    EXPECT_TRUE(fs::exists(first->ModulePath())) << "a run in progress keeps its folder";
    first.reset();
    EXPECT_TRUE(fs::exists(kept / "inside/file"));
}

// Without HOME and the XDG folders the private folder lies in the sticky
// temporary folder, where another user may have placed a link of that name
// first: it is refused, and nothing is removed where it leads. A link of the
// user's own there is followed, and what it names checked in turn.
TEST_F(PrivateModuleTest, ALinkOfAnotherUserInTheTemporaryFolderIsRefusedAndNothingRemoved) {
    ASSERT_EQ(geteuid(), 0u) << "this test needs root, to give a link to another user (the suite "
                                "runs as root in CI)";
    const fs::path tmp = temp_ / "tmp", project = temp_ / "project";
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms(01777));
    fs::create_directories(project / "modules" / "new-work");
    LeaveRunFolder(project / "modules" / "run-work");
    const fs::path old = project / "modules" / "new-work";
    std::ofstream(old / kRunFolderMark) << kRunFolderMarkText;
    const struct timespec longAgo[2] = {{0, 0}, {0, 0}};
    utimensat(AT_FDCWD, old.c_str(), longAgo, 0);
    const fs::path planted = tmp / ("tovin-" + std::to_string(getuid()));
    fs::create_directory_symlink(project, planted);
    ASSERT_EQ(lchown(planted.c_str(), 1001, 1001), 0);

    ScopedVariable home("HOME", ""), cache("XDG_CACHE_HOME", ""), temporary("TMPDIR", tmp.string());
    EXPECT_EQ(PrivateModulesFolder(), planted / "modules");
    EXPECT_EQ(Refusal(), "cannot prepare a private module folder in " + (planted / "modules").string() +
                             ": " + planted.string() +
                             " is a symbolic link of uid 1001 in a folder others can write to");
    EXPECT_TRUE(fs::exists(old / kRunFolderMark)) << "nothing removed where the link leads";
    EXPECT_TRUE(fs::exists(project / "modules" / "run-work" / "lock"));

    ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
    EXPECT_EQ(Refusal(), "") << "the user's own link is followed";
}

// The private group: the user's primary group with no other member, by any
// name the group has.
TEST(PrivateGroupTest, AGroupIsPrivateOnlyWhenNoOtherUserIsInItUnderAnyOfItsNames) {
    const std::vector<Account> accounts{{"ann", 1000, 1000}, {"bob", 1001, 1001}, {"cat", 1002, 100}};
    struct Case {
        const char* what;
        std::vector<GroupEntry> groups;
        gid_t expected;
    } const cases[] = {
        {"its own group", {{"ann", 1000, {}}, {"bob", 1001, {}}}, 1000},
        {"its own group, the user listed", {{"ann", 1000, {"ann"}}}, 1000},
        {"another member", {{"ann", 1000, {"ann", "bob"}}}, kNoPrivateGroup},
        {"a second entry of the gid (groupadd -o)", {{"ann", 1000, {}}, {"share", 1000, {"bob"}}},
         kNoPrivateGroup},
        {"a second entry of the gid, no members", {{"ann", 1000, {}}, {"alias", 1000, {}}},
         kNoPrivateGroup},
        {"no entry at all", {{"bob", 1001, {}}}, kNoPrivateGroup},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrivateGroupAmong(1000, accounts, c.groups), c.expected) << c.what;
    EXPECT_EQ(PrivateGroupAmong(1002, accounts, {{"users", 100, {}}}), 100u);
    const std::vector<Account> sharing{{"ann", 1000, 1000}, {"dan", 1003, 1000}};
    EXPECT_EQ(PrivateGroupAmong(1000, sharing, {{"ann", 1000, {}}}), kNoPrivateGroup)
        << "another user's primary group";
    EXPECT_EQ(PrivateGroupAmong(4242, accounts, {}), kNoPrivateGroup) << "no account";
}

// The copy that is loaded is the checked one: dlopen gets its descriptor.
TEST_F(PrivateModuleTest, TheLoadPathIsTheCheckedCopysDescriptor) {
    std::unique_ptr<PrivateModule> module = Prepare();
    struct stat loaded, placed;
    ASSERT_EQ(stat(module->LoadPath().c_str(), &loaded), 0) << module->LoadPath();
    ASSERT_EQ(lstat(module->ModulePath().c_str(), &placed), 0);
    EXPECT_EQ(module->LoadPath().rfind("/proc/self/fd/", 0), 0u);
    EXPECT_EQ(loaded.st_ino, placed.st_ino);
    EXPECT_EQ(placed.st_uid, geteuid());
    EXPECT_EQ(placed.st_mode & 07777, 0500u);
}

// A run framing one style preloads only that style: the copy's settings say so
// and the module's style folder is named as the installed settings resolve it.
TEST_F(PrivateModuleTest, ARunOfOneStylePreloadsThatStyleAlone) {
    const StyleSettings installed = ModuleSettings();
    ASSERT_EQ(installed.preloaded, (std::vector<std::string>{"Film", "A&B"}));
    {
        ModuleHost host(moduleDir_ / "Tovin.so", {}, RescaleChoice::FreeImage, std::string("Film"));
        EXPECT_EQ(host.Settings().preloaded, std::vector<std::string>{"Film"});
        EXPECT_EQ(host.Settings().styleFolder, installed.styleFolder);
        EXPECT_EQ(RunFolders().size(), 1u) << "a private module for its own settings";
        const fs::path copy = RunFolders().front() / "Tovin.so";
        const StyleSettings seen = ReadStyleSettings(copy);
        EXPECT_EQ(seen.preloaded, std::vector<std::string>{"Film"});
        EXPECT_EQ(seen.styleFolder, installed.styleFolder);
        EXPECT_TRUE(hostkit::IsMapped(copy.string())) << "the copy is what is loaded";
    }
    {
        ModuleHost host(moduleDir_ / "Tovin.so", {}, RescaleChoice::FreeImage,
                        std::string("Instant"));
        EXPECT_TRUE(host.Settings().preloaded.empty());
    }
    {
        ModuleHost host(moduleDir_ / "Tovin.so");
        EXPECT_EQ(host.Settings().preloaded, installed.preloaded) << "every style: as installed";
        EXPECT_TRUE(RunFolders().empty()) << "the installed module itself";
    }
}

// The rules themselves, on attributes no test user could set up (a folder of
// root's in a shared folder, for a user who is not root).
TEST(TrustRuleTest, FoldersAndTheLoadedFile) {
    constexpr uid_t kUser = 1000;
    constexpr gid_t kUsersGroup = 1000;  // folders are otherwise of group 100, users
    auto Folder = [](uid_t owner, mode_t mode, gid_t group = 100) {
        struct stat info {};
        info.st_uid = owner;
        info.st_gid = group;
        info.st_mode = S_IFDIR | mode;
        return info;
    };
    struct Case {
        struct stat info;
        gid_t privateGroup;
        bool aboveIsShared, last;
        std::string reason;
    };
    const std::vector<Case> cases{
        {Folder(0, 0755), kUsersGroup, false, false, ""},
        {Folder(kUser, 0700), kUsersGroup, false, true, ""},
        {Folder(1001, 0700), kUsersGroup, false, false, "belongs to uid 1001"},
        {Folder(kUser, 0770), kUsersGroup, false, false, "is writable by its group"},
        // umask 002: the user's private group may write, no one else is in it
        {Folder(kUser, 0770, kUsersGroup), kUsersGroup, false, true, ""},
        {Folder(kUser, 0770, kUsersGroup), kNoPrivateGroup, false, true, "is writable by its group"},
        {Folder(kUser, 0777, kUsersGroup), kUsersGroup, false, true, "is writable by others"},
        {Folder(0, 0770, kUsersGroup), kUsersGroup, false, false, "is writable by its group"},
        {Folder(kUser, 0707), kUsersGroup, false, false, "is writable by others"},
        {Folder(0, 01777), kUsersGroup, false, false, ""},
        {Folder(0, 01777), kUsersGroup, false, true, "is writable by others"},
        {Folder(0, 0777), kUsersGroup, false, false, "is writable by others"},
        {Folder(kUser, 0700), kUsersGroup, true, false, ""},
        {Folder(0, 0755), kUsersGroup, true, false,
         "belongs to uid 0 and lies in a folder others can write to"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(FolderDistrust(test.info, kUser, test.privateGroup, test.aboveIsShared, test.last),
                  test.reason)
            << std::oct << test.info.st_mode << " uid " << std::dec << test.info.st_uid << " gid "
            << test.info.st_gid << " private group " << test.privateGroup;

    struct stat file {};
    file.st_mode = S_IFREG | 0755;
    EXPECT_EQ(FileDistrust(file, kUser), "");
    file.st_uid = kUser;
    file.st_mode = S_IFREG | 0775;
    EXPECT_EQ(FileDistrust(file, kUser), "is writable by its group");
    file.st_uid = 1001;
    file.st_mode = S_IFREG | 0500;
    EXPECT_EQ(FileDistrust(file, kUser), "belongs to uid 1001");
    file.st_uid = kUser;
    file.st_mode = S_IFLNK | 0777;
    EXPECT_EQ(FileDistrust(file, kUser), "is not a regular file");
}

}  // namespace
}  // namespace tovintest
#endif  // TOVIN_CLI_FILE
