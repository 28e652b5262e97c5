// Styles of one's own: the folders searched, which of two same-named styles is
// used, and the private module folder each run prepares and removes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "test_support.h"

#ifdef TOVIN_CLI_FILE
#include "module_host.h"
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
    std::optional<PrivateModule> module;
    module.emplace(moduleDir_ / "Tovin.so", ModuleSettings(), std::vector<fs::path>{mine_});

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
    std::optional<PrivateModule> first, second;
    first.emplace(moduleDir_ / "Tovin.so", ModuleSettings(), std::vector<fs::path>{mine_});
    second.emplace(moduleDir_ / "Tovin.so", ModuleSettings(), std::vector<fs::path>{mine_});
    EXPECT_NE(first->ModulePath().parent_path(), second->ModulePath().parent_path());
    second.reset();
    EXPECT_TRUE(fs::exists(first->ModulePath())) << "a run in progress keeps its folder";

    // A run killed before it could remove its folder: its lock is free.
    const fs::path abandoned = PrivateModulesFolder() / "run-killed";
    fs::create_directories(abandoned / "styles");
    std::ofstream(abandoned / "lock") << "";
    std::optional<PrivateModule> third;
    third.emplace(moduleDir_ / "Tovin.so", ModuleSettings(), std::vector<fs::path>{mine_});
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(first->ModulePath()));
    first.reset();
    third.reset();
    EXPECT_TRUE(RunFolders().empty());
}

TEST_F(PrivateModuleTest, ACacheFolderThatCannotBeMadeIsReported) {
    std::ofstream(temp_ / "cache") << "a file where the cache folder should be";
    try {
        PrivateModule module(moduleDir_ / "Tovin.so", ModuleSettings(), {mine_});
        FAIL() << "no error";
    } catch (const ModuleError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot prepare a module folder"),
                  std::string::npos)
            << error.what();
    }
}

// The module copy is loaded from the private folder: a folder others can write
// to (one made by someone else under the shared temporary folder, say) would
// let them put their own code there.
TEST_F(PrivateModuleTest, AFolderOthersCanWriteToIsRefused) {
    for (const fs::path& writable : {temp_ / "cache/tovin", temp_ / "cache/tovin/modules"}) {
        SCOPED_TRACE(writable.string());
        fs::create_directories(temp_ / "cache/tovin/modules");
        fs::permissions(temp_ / "cache/tovin", fs::perms::owner_all);
        fs::permissions(temp_ / "cache/tovin/modules", fs::perms::owner_all);
        fs::permissions(writable, fs::perms::others_write, fs::perm_options::add);
        try {
            PrivateModule module(moduleDir_ / "Tovin.so", ModuleSettings(), {mine_});
            FAIL() << "a module was placed where others can write";
        } catch (const ModuleError& error) {
            EXPECT_NE(std::string(error.what()).find(writable.string()), std::string::npos)
                << error.what();
        }
    }
    fs::permissions(temp_ / "cache/tovin", fs::perms::owner_all);
    fs::permissions(temp_ / "cache/tovin/modules", fs::perms::owner_all);
    EXPECT_NO_THROW(PrivateModule(moduleDir_ / "Tovin.so", ModuleSettings(), {mine_}));
}

}  // namespace
}  // namespace tovintest
#endif  // TOVIN_CLI_FILE
