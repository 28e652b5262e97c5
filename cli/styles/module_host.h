// The module as tovin hosts it: loaded once, given the real FreeImage and the
// host's own next entries, called once per picture through a fresh ConvertJob.
#pragma once

#include <FreeImage.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "module_error.h"
#include "module_settings.h"
#include "placement.h"

namespace hostkit {
class LoadedModule;
}

namespace tovincli {

class PrivateModule;

enum class FrameStatus {
    Framed,            // the handle now holds the composite
    StyleNotFound,     // OnConvert recorded nothing (WorkFlag still 0)
    PictureUnchanged,  // OnConvertCore handed the picture back as it was
    NoPicture,         // the handle came back null
    ChainNotPassedOn,  // the module did not call the next entry
};

// Which rescale the host's FreeImage table hands the module: FreeImage's own
// (byte for byte, --exact), or tovin's faster one, the same to within rounding.
enum class RescaleChoice { FreeImage, Fast };

class ModuleHost {
public:
    // Loads the module and calls Loaded. With folders of one's own styles
    // (--styles, the per-user folder), loads a private copy of the module
    // whose style folder gathers them and the module's own. With onlyStyle,
    // the module preloads that style alone (if its settings preload it), so
    // that a run decodes no style it does not use; that too takes a private
    // copy whose settings say so. Throws ModuleError.
    explicit ModuleHost(const std::filesystem::path& modulePath,
                        const std::vector<std::string>& styleDirs = {},
                        RescaleChoice rescale = RescaleChoice::FreeImage,
                        const std::optional<std::string>& onlyStyle = std::nullopt);
    // Calls Unloaded, then unloads the module (its style cache is released now).
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    const StyleSettings& Settings() const { return settings_; }
    const std::filesystem::path& ModulePath() const { return modulePath_; }

    // Runs one picture through OnConvert and OnConvertCore. picture is handed
    // over and replaced by whatever the module hands back. Thread-safe.
    FrameStatus Frame(const std::string& style, const Placement& placement,
                      FIBITMAP*& picture) const;

    // Whether OnConvert records the style: the same question the first picture
    // asks, asked once before a batch.
    bool RecordsStyle(const std::string& style) const;

private:
    std::filesystem::path modulePath_;
    StyleSettings settings_;
    std::unique_ptr<PrivateModule> privateModule_;  // outlives the module loaded from it
    std::unique_ptr<hostkit::LoadedModule> module_;
};

// Why a style cannot be named, before the module is asked: empty, too long for
// the ConvertJob's record, or leading out of the style folder (unless the
// settings preload exactly that name). Empty when the name is acceptable.
std::string RefuseStyleName(const std::string& style, const StyleSettings& settings);

// What to tell the user when OnConvert did not record the style, with the
// nearest names of the styles there are ("did you mean Film?").
std::string DescribeMissingStyle(const std::string& style, const StyleSettings& settings);

// The settings' preloads that name the style: what a run framing only that
// style needs preloaded.
std::vector<std::string> PreloadsOfStyle(const std::string& style, const StyleSettings& settings);

// Whether the settings preload the style, so that the module blends the images
// it keeps rather than reading them for each picture.
bool IsPreloaded(const std::string& style, const StyleSettings& settings);

}  // namespace tovincli
