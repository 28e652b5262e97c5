// Pictures in folders other users can write to (a booth's drop folder, a
// sticky /tmp folder): what tovin follows there and what it refuses, run as
// the owner of the pictures with a second user of the test's own making.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "test_support.h"

#ifdef TOVIN_CLI_FILE
#include "batch_plan.h"
#include "exiv2_file_io.h"
#include "input_file.h"
#include "output_tree.h"
#include "trusted_folder.h"

namespace tovintest {
namespace {

// A user account made for the test with useradd, and removed with it.
class MadeUser {
public:
    explicit MadeUser(const fs::path& scratch) : scratch_(scratch) {
        static int made = 0;
        name_ = "tovint" + std::to_string(getpid()) + "n" + std::to_string(made++);
        // Tests running at once may hold the account files' lock for a moment.
        RunResult run;
        for (int attempt = 0; attempt < 100 && run.exitCode != 0; ++attempt) {
            if (attempt > 0) usleep(50000);
            run = RunProgram("/usr/sbin/useradd",
                             {"--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", name_},
                             scratch_);
        }
        const passwd* account = getpwnam(name_.c_str());
        if (run.exitCode != 0 || !account) {
            ADD_FAILURE() << "cannot make a user for the test: " << run.err;
            return;
        }
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
    }
    ~MadeUser() {
        RunResult run;
        for (int attempt = 0; attempt < 100 && run.exitCode != 0; ++attempt) {
            if (attempt > 0) usleep(50000);
            run = RunProgram("/usr/sbin/userdel", {name_}, scratch_);
        }
    }
    MadeUser(const MadeUser&) = delete;
    MadeUser& operator=(const MadeUser&) = delete;

    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // "uid 1001 (name)", as tovin names an owner.
    std::string Described() const { return "uid " + std::to_string(uid_) + " (" + name_ + ")"; }

private:
    fs::path scratch_;
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

std::set<std::string> StemsIn(const fs::path& folder) {
    std::set<std::string> stems;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) stems.insert(fs::relative(it->path(), folder).replace_extension().string());
    return stems;
}

void Own(const fs::path& path, uid_t user, gid_t group) {
    ASSERT_EQ(lchown(path.c_str(), user, group), 0) << path;
}

class SharedFolderTest : public CountingTest {
protected:
    void SetUp() override {
        CountingTest::SetUp();
        fs::permissions(temp_.path(), fs::perms(0755));
        fs::create_directories(moduleDir_ / "styles");
        fs::copy_file(ModuleFile(), moduleDir_ / "Tovin.so");
        WriteWholeFile(moduleDir_ / "Tovin.setting", "<Tovin><TovinFolderPath>styles</TovinFolderPath></Tovin>");
        FIBITMAP* base = MakeBitmap(40, 40, 32, Pixel{77, 77, 77, 255});
        FIBITMAP* wrap = MakeBitmap(40, 40, 32, Pixel{0, 0, 0, 0});
        WriteStyle(moduleDir_ / "styles", "Square", base, wrap);
        hostkit::counting::Release(base);
        hostkit::counting::Release(wrap);
    }

    // These tests give files to other users: they need root.
    static bool Root() {
        if (geteuid() == 0) return true;
        ADD_FAILURE() << "this test needs root, to make a second user and give files to it "
                         "(the suite runs as root in CI)";
        return false;
    }

    // tovin frame, as root or (with user) as that user.
    RunResult Frame(std::vector<std::string> arguments, const MadeUser* user = nullptr) {
        arguments.insert(arguments.begin(),
                         {"frame", "--module", (moduleDir_ / "Tovin.so").string(), "--style", "Square"});
        if (!user) return RunProgram(TOVIN_CLI_FILE, arguments, temp_.path());
        std::vector<std::string> asUser{"--reuid=" + std::to_string(user->uid()),
                                        "--regid=" + std::to_string(user->gid()), "--clear-groups",
                                        TOVIN_CLI_FILE};
        asUser.insert(asUser.end(), arguments.begin(), arguments.end());
        return RunProgram("/usr/bin/setpriv", asUser, temp_.path());
    }

    TempDir temp_;
    fs::path moduleDir_ = temp_ / "module";
    // The private module folder of each run, in the test's own folder.
    ScopedVariable runtime_{"XDG_RUNTIME_DIR", (temp_ / "run").string()};
};

// Another user links a name in a shared drop folder to the running user's
// private photo: a walk of the folder refuses that link, naming its owner, and
// frames the rest (the user's own link included); named on the command line,
// the same link is followed, since the user chose it. As root and as a user.
TEST_F(SharedFolderTest, AnotherUsersLinkInASharedFolderIsRefusedAndTheUsersOwnFollowed) {
    if (!Root()) return;
    MadeUser other(temp_.path());
    MadeUser owner(temp_.path());
    for (const bool asRoot : {true, false}) {
        SCOPED_TRACE(asRoot ? "as root" : "as a user");
        const uid_t uid = asRoot ? 0 : owner.uid();
        const gid_t gid = asRoot ? 0 : owner.gid();
        const fs::path top = temp_ / (asRoot ? "root" : "user");
        const fs::path drop = top / "drop", secret = top / "private", out = top / "framed";
        fs::create_directories(drop);
        fs::create_directories(secret);
        fs::create_directories(temp_ / "run");
        fs::permissions(drop, fs::perms(01777));
        fs::copy_file(PhotosDir() / "coffee.png", secret / "photo.png");
        fs::copy_file(PhotosDir() / "coffee.png", secret / "own.png");
        fs::copy_file(PhotosDir() / "coffee.png", drop / "plain.png");
        fs::create_symlink(secret / "photo.png", drop / "holiday.png");
        fs::create_symlink(secret / "own.png", drop / "mine.png");
        for (const fs::path& path : {top, secret, secret / "photo.png", secret / "own.png",
                                     drop / "mine.png", temp_ / "run"})
            Own(path, uid, gid);
        fs::permissions(secret, fs::perms(0700));
        fs::permissions(secret / "photo.png", fs::perms(0600));
        fs::permissions(temp_ / "run", fs::perms(0700));
        Own(drop / "holiday.png", other.uid(), other.gid());
        Own(drop / "plain.png", other.uid(), other.gid());
        const MadeUser* runner = asRoot ? nullptr : &owner;

        const RunResult walked = Frame({"-r", "-o", out.string(), drop.string()}, runner);
        EXPECT_NE(walked.err.find("tovin: " + (drop / "holiday.png").string() +
                                  ": a symbolic link of " + other.Described() +
                                  " in a folder others can write to; not followed"),
                  std::string::npos)
            << walked.err;
        EXPECT_EQ(StemsIn(out), (std::set<std::string>{"mine", "plain"}));
        EXPECT_EQ(walked.exitCode, 1) << "a refusal is a failure";

        const RunResult named = Frame({"-o", out.string(), (drop / "holiday.png").string()}, runner);
        EXPECT_EQ(named.exitCode, 0) << named.err;
        EXPECT_EQ(StemsIn(out), (std::set<std::string>{"holiday", "mine", "plain"}));
    }
}

// A folder of the walk swapped for another user's link to a private folder
// after it was listed: the picture is refused when it is opened, and nothing
// is read through the link.
TEST_F(SharedFolderTest, ASubFolderSwappedForALinkAfterTheListingIsNotEntered) {
    if (!Root()) return;
    MadeUser other(temp_.path());
    const fs::path drop = temp_ / "drop";
    fs::create_directories(drop / "trip");
    fs::create_directories(temp_ / "private");
    fs::permissions(drop, fs::perms(01777));
    WriteWholeFile(drop / "trip" / "a.png", "the drop folder's");
    WriteWholeFile(temp_ / "private" / "a.png", "private");
    const tovincli::InputScan scan = tovincli::ScanInputs({drop.string()}, true, {});
    ASSERT_EQ(scan.pictures.size(), 1u);

    fs::rename(drop / "trip", drop / "old");
    fs::create_directory_symlink(temp_ / "private", drop / "trip");
    Own(drop / "trip", other.uid(), other.gid());
    tovincli::InputFile input;
    std::string reason;
    EXPECT_FALSE(tovincli::OpenInput(scan.pictures[0].source, input, reason));
    EXPECT_EQ(reason, "its folder trip is a symbolic link of " + other.Described() +
                          " in a folder others can write to; not followed");
}

// A named pipe among the pictures, named or found by -r, is refused at once and
// the batch goes on; one renamed over a picture after the listing too.
TEST_F(SharedFolderTest, NamedPipesAreRefusedWithoutBlockingAndTheBatchGoesOn) {
    const fs::path in = temp_ / "in", out = temp_ / "framed";
    fs::create_directories(in);
    fs::copy_file(PhotosDir() / "coffee.png", in / "good.png");
    fs::copy_file(PhotosDir() / "coffee.png", in / "later.png");
    ASSERT_EQ(mkfifo((in / "pipe.png").c_str(), 0600), 0);

    const RunResult named = Frame({"-o", out.string(), (in / "pipe.png").string(), (in / "good.png").string()});
    EXPECT_NE(named.err.find((in / "pipe.png").string() + ": is a named pipe, not a file"), std::string::npos)
        << named.err;
    EXPECT_EQ(StemsIn(out), std::set<std::string>{"good"});

    const RunResult walked = Frame({"-r", "--overwrite", "-o", out.string(), in.string()});
    EXPECT_NE(walked.err.find((in / "pipe.png").string() + ": is a named pipe, not a file"), std::string::npos)
        << walked.err;
    EXPECT_EQ(StemsIn(out), (std::set<std::string>{"good", "later"}));

    // Swapped in between the listing and the opening.
    const tovincli::InputScan scan = tovincli::ScanInputs({in.string()}, true, {});
    const auto later = std::find_if(scan.pictures.begin(), scan.pictures.end(),
                                    [](const tovincli::InputPicture& p) { return p.name == "later"; });
    ASSERT_NE(later, scan.pictures.end());
    fs::rename(in / "pipe.png", in / "later.png");
    tovincli::InputFile input;
    std::string reason;
    EXPECT_FALSE(tovincli::OpenInput(later->source, input, reason));
    EXPECT_EQ(reason, "is a named pipe, not a file");
}

// The output folder deleted under a watch, and a folder of its name made
// again: taken back only when it is a real folder of the running user's own;
// one another user made could be read or replaced by them.
TEST_F(SharedFolderTest, AnOutputFolderMadeAgainIsTakenBackOnlyWhenTheUsersOwn) {
    if (!Root()) return;
    const fs::path output = temp_ / "prints";
    struct Case {
        const char* what;
        std::function<void()> make;
        bool back;
        const char* reason;
    } const cases[] = {
        {"none yet", [] {}, false, ""},
        {"another user's", [&] { fs::create_directory(output); Own(output, 4242, 4242); }, false,
         "a folder of its name was made by uid 4242, not by you; results wait for one of yours"},
        {"a link", [&] { fs::create_directory_symlink(temp_.path(), output); }, false,
         "a folder of its name is a symbolic link"},
        {"the user's own", [&] { fs::create_directory(output); }, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tovincli::OutputTree folders;
        ASSERT_EQ(folders.MakeRoot(output), "");
        fs::remove(output);
        folders.Forget();
        c.make();
        bool back = !c.back;
        EXPECT_EQ(folders.Reopen(back), c.reason);
        EXPECT_EQ(back, c.back);
        EXPECT_EQ(folders.Root().valid(), c.back);
        fs::remove(output);
    }
}

// Exiv2 maps a TIFF whole to read its metadata. A file someone else could cut
// short meanwhile is read into a copy instead: the map of a file cut short
// ends the process with SIGBUS at the first page past its new end.
TEST_F(SharedFolderTest, MetadataOfAFileOthersMayWriteIsReadFromACopy) {
    if (!Root()) return;
    const gid_t privateGroup = tovincli::PrivateGroupOf(geteuid());
    ASSERT_NE(privateGroup, tovincli::kNoPrivateGroup) << "the test's user needs a private group";
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool copied;
    } const cases[] = {
        {"another user's", 4242, 4242, 0644, true},
        {"the user's, writable by a shared group", geteuid(), 4242, 0664, true},
        {"the user's, writable by all", geteuid(), privateGroup, 0646, true},
        {"the user's own", geteuid(), privateGroup, 0644, false},
        {"the user's, writable by the user's private group", geteuid(), privateGroup, 0664, false},
    };
    const fs::path path = temp_ / "picture.tif";
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(path, bytes);
        Own(path, c.owner, c.group);
        fs::permissions(path, fs::perms(c.mode));
        const tovincli::Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        tovincli::CopiedMapFileIo io(file.get(), "/proc/self/fd/" + std::to_string(file.get()));
        ASSERT_EQ(io.open(), 0);
        EXPECT_EQ(io.copiesMap(), c.copied);
        EXPECT_EQ(io.size(), bytes.size());
        const Exiv2::byte* mapped = io.mmap();
        ASSERT_NE(mapped, nullptr);
        if (c.copied) {
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped), bytes.size()), bytes);
        }
        EXPECT_EQ(io.munmap(), 0);
        io.close();
    }
}

}  // namespace
}  // namespace tovintest

#endif  // TOVIN_CLI_FILE
