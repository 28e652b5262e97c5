// tovin's account of a settings file the module cannot read.
#include "settings_file_problem.h"

#include <unistd.h>

#include <fstream>

#include "test_support.h"

namespace tovintest {
namespace {

std::string Describe(const fs::path& file) {
    return tovincli::DescribeSettingsProblem(tovin::platform::ReadSettingsFileBytes(file.c_str()));
}

// What a user is told about a settings file the module cannot read: where the
// parser stopped, and why.
TEST(SettingsProblemTest, SaysWhereAndWhyTheFileCannotBeRead) {
    TempDir temp;
    const fs::path file = temp / "Tovin.setting";
    EXPECT_EQ(Describe(file), "is missing");
    EXPECT_EQ(Describe(temp / "no-such-folder" / "Tovin.setting"), "is missing");
    const std::pair<std::string, std::string> cases[] = {
        {"", "is empty"},
        {"<Tovin>\n  <TovinFolderPath>styles</TovinFolderPath>\n",
         "line 3, column 1: Premature end of data in tag Tovin line 1"},
        {"<Tovin>\n  <Preload>A</Tovin>", "line 2, column 21: Opening and ending tag mismatch: "
                                           "Preload line 2 and Tovin"},
        {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "line 1, column 1: Start tag expected, '<' not found"},
    };
    for (const auto& [text, problem] : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(Describe(file), problem) << text;
    }
    if (geteuid() != 0) {
        fs::permissions(file, fs::perms::none);
        EXPECT_EQ(Describe(file), "cannot be read: Permission denied");
    }
}

}  // namespace
}  // namespace tovintest
