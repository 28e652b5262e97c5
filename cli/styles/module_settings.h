// What the module's Tovin.setting says, read by the host for its messages and
// listings: the style folder and the preloaded styles. The module reads the same
// file itself; the host never hands it anything from here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovincli {

struct StyleSettings {
    std::filesystem::path settingsFile;  // beside the module's real file
    bool fileRead = false;               // present and well-formed
    std::string fileProblem;             // when not: why, from the bytes that were read
    std::filesystem::path styleFolder;   // empty when the file names none
    std::vector<std::string> preloaded;  // in document order
    // For a private module gathering styles of one's own: the folders its
    // style folder gathers, first searched first. Empty otherwise.
    std::vector<std::filesystem::path> gatheredFolders;
};

// The settings of the module at modulePath, resolved as the module resolves them.
StyleSettings ReadStyleSettings(const std::filesystem::path& modulePath);

// Where the module looks for a style's image (tovin::kBaseFileName or kWrapFileName).
std::filesystem::path StyleImageFile(const StyleSettings& settings, const std::string& style,
                                     const char* fileName);

// The style folder as a user should read it in a message.
std::string DescribeStyleFolder(const StyleSettings& settings);

struct StyleEntry {
    std::string name;
    bool preloaded = false;
    unsigned baseWidth = 0, baseHeight = 0;  // 0 when the base image cannot be read
    std::filesystem::path folder;            // the style folder it lies in
};

// The styles a user can name: sub-folders of the style folder holding both
// images, and preloaded names whose images exist, sorted by name. Folders that
// are not usable styles are described in problems.
std::vector<StyleEntry> ListStyles(const StyleSettings& settings,
                                   std::vector<std::string>& problems);

}  // namespace tovincli
