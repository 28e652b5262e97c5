// The settings file as another user might leave it: a named pipe, a link to
// /dev/zero, a file far too large. The module's reader and tovin's account of
// the file each return at once with a reason, having read at most a bounded
// number of bytes, once; a settings file that is a link to a real one (as the
// package makes it) is read as before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/settings_file.h"
#include "settings_file_problem.h"
#include "settings_rows.h"
#include "module_settings.h"
#include "test_support.h"

namespace tovintest {
namespace {

using tovin::kLargestSettingsFile;
using tovin::platform::ReadSettingsFileBytes;
using tovin::platform::SettingsFileRead;

constexpr std::string_view kWellFormed =
    "<R><TovinFolderPath>F</TovinFolderPath><Preload>a</Preload></R>";

void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

// A well-formed settings file of exactly `size` bytes, padded with a comment.
std::string WellFormedOfSize(size_t size) {
    std::string text(kWellFormed.substr(0, kWellFormed.size() - 4));  // without "</R>"
    const std::string comment = "<!---->";
    text += "<!--" + std::string(size - text.size() - comment.size() - 4, 'x') + "-->";
    text += "</R>";
    EXPECT_EQ(text.size(), size);
    return text;
}

// A file of `size` bytes that takes no room on disk.
void WriteSparseFile(const fs::path& path, off_t size) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, size), 0);
    close(file);
}

// Runs read, which must return by itself. A reader stuck in opening the named
// pipe (waiting for a writer) is released by opening it for writing, so that
// the fault fails the test instead of hanging it.
void ExpectReturnsWithoutAWriter(const fs::path& pipe, const std::function<void()>& read) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        read();
        done = true;
    });
    for (int waited = 0; !done && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        ADD_FAILURE() << "the reader waits for a writer of " << pipe;
        while (!done) {
            const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) close(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    reader.join();
}

// Settings files no reader should take, each with what tovin says of it.
class HostileSettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
        fs::create_symlink("/dev/zero", dir / "zero");
        WriteSparseFile(dir / "huge", off_t{2} << 30);
        WriteFile(dir / "just-over", WellFormedOfSize(kLargestSettingsFile + 1));
        fs::create_directory(dir / "folder");
    }

    struct Case {
        const char* name;
        const char* problem;
    };
    const std::vector<Case> cases_ = {
        {"pipe", "is a named pipe, not a file"},
        {"zero", "is a device, not a file"},
        {"huge", "is larger than 1 MiB, far beyond any settings file, and is not read"},
        {"just-over", "is larger than 1 MiB, far beyond any settings file, and is not read"},
        {"folder", "is a folder, not a file"},
    };
    TempDir dir;
};

TEST_F(HostileSettingsFiles, TheModuleReadsNoneOfThemAndCarriesOn) {
    for (const Case& c : cases_) {
        SCOPED_TRACE(c.name);
        SettingsOutcome outcome;
        ExpectReturnsWithoutAWriter(dir / "pipe",
                                    [&] { outcome = ReadThroughDocument((dir / c.name).string()); });
        // As a file that cannot be read: S_FALSE, so Loaded still succeeds.
        EXPECT_EQ(outcome.status, kFalse);
        EXPECT_FALSE(outcome.parsed);
    }
}

TEST_F(HostileSettingsFiles, TovinSaysWhyFromASingleBoundedRead) {
    for (const Case& c : cases_) {
        SCOPED_TRACE(c.name);
        tovin::platform::SettingsFileBytes file;
        ExpectReturnsWithoutAWriter(dir / "pipe",
                                    [&] { file = ReadSettingsFileBytes((dir / c.name).c_str()); });
        EXPECT_TRUE(file.bytes.empty()) << file.bytes.size() << " bytes kept";
        EXPECT_EQ(tovincli::DescribeSettingsProblem(file), c.problem);
    }

    // The same through the settings tovin reads beside a module, as its
    // messages name the file.
    fs::create_directory(dir / "module");
    fs::create_symlink(dir / "pipe", dir / "module" / "Tovin.setting");
    tovincli::StyleSettings settings;
    ExpectReturnsWithoutAWriter(dir / "pipe", [&] {
        settings = tovincli::ReadStyleSettings(dir / "module" / "Tovin.so");
    });
    EXPECT_FALSE(settings.fileRead);
    EXPECT_EQ(settings.fileProblem, "is a named pipe, not a file");
    EXPECT_NE(tovincli::DescribeStyleFolder(settings).find("is a named pipe, not a file, so none is set"),
              std::string::npos)
        << tovincli::DescribeStyleFolder(settings);
}

// The package links the module's Tovin.setting to /etc: a link to a regular
// file is followed, by the module and by tovin, and a file at the limit is read.
TEST(SettingsFileLinks, ALinkToARegularFileIsReadAsTheFile) {
    TempDir dir;
    fs::create_directories(dir / "etc" / "tovin");
    fs::create_directories(dir / "module");
    WriteFile(dir / "etc" / "tovin" / "Tovin.setting", kWellFormed);
    fs::create_symlink(dir / "etc" / "tovin" / "Tovin.setting", dir / "module" / "Tovin.setting");
    fs::create_symlink("../etc/tovin/Tovin.setting", dir / "module" / "relative.setting");

    for (const char* name : {"Tovin.setting", "relative.setting"}) {
        const SettingsOutcome outcome = ReadThroughDocument((dir / "module" / name).string());
        EXPECT_EQ(outcome.status, kOk) << name;
        EXPECT_EQ(outcome.folder, "F") << name;
    }
    const tovincli::StyleSettings settings = tovincli::ReadStyleSettings(dir / "module" / "Tovin.so");
    EXPECT_TRUE(settings.fileRead) << settings.fileProblem;
    EXPECT_EQ(settings.styleFolder, dir / "module" / "F");
    EXPECT_EQ(settings.preloaded, std::vector<std::string>{"a"});

    WriteFile(dir / "at-limit", WellFormedOfSize(kLargestSettingsFile));
    const tovin::platform::SettingsFileBytes file = ReadSettingsFileBytes((dir / "at-limit").c_str());
    EXPECT_EQ(file.outcome, SettingsFileRead::Read);
    EXPECT_EQ(file.bytes.size(), kLargestSettingsFile);
    EXPECT_EQ(ReadThroughDocument((dir / "at-limit").string()).folder, "F");
}

}  // namespace
}  // namespace tovintest
