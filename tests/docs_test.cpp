// The README and the pages under docs/ link to each other by relative paths
// and heading anchors; a page renamed or a heading reworded must not leave a
// link that leads nowhere.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tovintest {
namespace {

// The anchor a Markdown renderer gives a heading: lower case, spaces made
// hyphens, every other character but letters, digits, '-' and '_' dropped.
std::string HeadingAnchor(const std::string& heading) {
    std::string anchor;
    for (const unsigned char c : heading) {
        if (std::isalnum(c) || c == '-' || c == '_')
            anchor += static_cast<char>(std::tolower(c));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

// The lines of a page outside its fenced code blocks.
std::vector<std::string> ProseLines(const std::string& page) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    bool inFence = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            inFence = !inFence;
            continue;
        }
        if (!inFence) lines.push_back(line);
    }
    return lines;
}

std::set<std::string> HeadingAnchors(const std::string& page) {
    std::set<std::string> anchors;
    const std::regex heading(R"(^#+\s+(.*?)\s*$)");
    for (const std::string& line : ProseLines(page)) {
        std::smatch match;
        if (std::regex_match(line, match, heading)) anchors.insert(HeadingAnchor(match[1]));
    }
    return anchors;
}

// The targets of a page's inline links and images, [text](target), leaving out
// those of other sites.
std::vector<std::string> LocalLinkTargets(const std::string& page) {
    std::vector<std::string> targets;
    const std::regex link(R"(\]\(([^)\s]+)\))");
    for (const std::string& line : ProseLines(page))
        for (auto it = std::sregex_iterator(line.begin(), line.end(), link); it != std::sregex_iterator(); ++it) {
            const std::string target = (*it)[1];
            if (target.find("://") == std::string::npos && target.rfind("mailto:", 0) != 0)
                targets.push_back(target);
        }
    return targets;
}

TEST(DocsTest, HeadingAnchorsFollowTheRenderersRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"Exit status", "exit-status"},
        {"Memory, start-up and writers", "memory-start-up-and-writers"},
        {"What tovin trusts on a shared machine", "what-tovin-trusts-on-a-shared-machine"},
        {"The `tovin` command", "the-tovin-command"},
        {"Styles of your own, without root", "styles-of-your-own-without-root"},
    };
    for (const auto& [heading, anchor] : cases) EXPECT_EQ(HeadingAnchor(heading), anchor) << heading;
    EXPECT_EQ(HeadingAnchors("# A\n```\n# not a heading\n```\n## B c\n"), (std::set<std::string>{"a", "b-c"}));
}

TEST(DocsTest, EveryLinkOfTheReadmeAndTheDocsReachesAFileAndHeading) {
    std::vector<fs::path> pages{SourceDir() / "README.md"};
    for (const auto& entry : fs::directory_iterator(SourceDir() / "docs"))
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    ASSERT_GE(pages.size(), 4u) << "the README and the pages under docs/";

    size_t linksChecked = 0;
    for (const fs::path& page : pages) {
        const std::string text = ReadWholeFile(page);
        ASSERT_FALSE(text.empty()) << page;
        for (const std::string& target : LocalLinkTargets(text)) {
            const size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const fs::path linked = file.empty() ? page : (page.parent_path() / file).lexically_normal();
            ++linksChecked;
            if (!fs::exists(linked)) {
                ADD_FAILURE() << page.filename() << " links to " << target << ", which does not exist";
                continue;
            }
            if (hash == std::string::npos) continue;
            const std::string anchor = target.substr(hash + 1);
            EXPECT_TRUE(HeadingAnchors(ReadWholeFile(linked)).count(anchor))
                << page.filename() << " links to " << target << ": " << linked.filename()
                << " has no heading with that anchor";
        }
    }
    EXPECT_GT(linksChecked, 10u);
}

}  // namespace
}  // namespace tovintest
