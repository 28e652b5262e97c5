// The private module folder of a run: a copy of the module beside settings of
// the run's own, since the module reads only the settings file beside its own
// real file. Made in a folder tovin may load code from (trusted_folder.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "module_settings.h"
#include "style_folders.h"
#include "trusted_folder.h"

namespace tovincli {

// Every folder a run makes carries this file with this text: the sweep of
// abandoned folders removes nothing else, whatever its name.
inline constexpr char kRunFolderMark[] = "made-by-tovin";
inline constexpr char kRunFolderMarkText[] = "a private module folder of a tovin run\n";

// A module folder of this run's own under PrivateModulesFolder(): a copy of
// the module, a settings file preloading the given styles and naming the
// module's style folder or, with folders of one's own styles, a style folder
// of links to every gathered style. Each run makes its own, so runs at once
// never share one and a new module version is used at the next run; it is
// removed when this object goes, and the folder of a run that was killed is
// removed by the next (only a folder carrying the mark above). The folders above it are checked from / down (see
// trusted_folder.h) and every step after the check goes through descriptors.
class PrivateModule {
public:
    // Throws ModuleError, naming the folder that cannot be trusted and why.
    PrivateModule(const std::filesystem::path& modulePath, const StyleSettings& moduleSettings,
                  const std::vector<std::filesystem::path>& ownFolders,
                  const std::vector<std::string>& preloaded);
    ~PrivateModule();
    PrivateModule(const PrivateModule&) = delete;
    PrivateModule& operator=(const PrivateModule&) = delete;

    // Where the copy lies, for reading its settings and for messages.
    std::filesystem::path ModulePath() const;
    // What to hand dlopen: the copy's checked descriptor, so that the file
    // loaded is the one checked, whatever its path leads to by then.
    std::string LoadPath() const;

private:
    Descriptor parent_;      // PrivateModulesFolder(), checked
    std::filesystem::path folder_;
    std::filesystem::path module_;
    Descriptor moduleFile_;  // the copy, checked; open while the module is loaded
    Descriptor lock_;        // held while the folder is in use
};

}  // namespace tovincli
