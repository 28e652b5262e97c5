// tovin preview: one photo in every style, on one labelled contact sheet.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bitmap_font.h"
#include "commands.h"
#include "install_layout.h"
#include "library_messages.h"
#include "module_host.h"
#include "encode_result.h"
#include "output_file.h"
#include "output_format.h"
#include "pictures.h"
#include "style_refusals.h"

namespace tovincli {

namespace fs = std::filesystem;

namespace {

// Each thumbnail is scaled to fit inside this box with its proportions kept.
constexpr int kCellWidth = 320;   // each framed photo fits into this box
constexpr int kCellHeight = 240;
constexpr int kMargin = 16;
constexpr int kLabelScale = 2;
// Room for one line of glyphs at twice their size, plus 10 pixels; the label is drawn 6 pixels
// below the cell.
constexpr int kLabelHeight = kGlyphHeight * kLabelScale + 10;
constexpr RGBQUAD kSheetColour = {236, 236, 236, 0};  // blue, green, red
constexpr RGBQUAD kLabelColour = {40, 40, 40, 0};

// A style's name paired with its shrunk framed photo, kept in the order the styles are listed.
struct Thumbnail {
    std::string style;
    Bitmap image;  // 24-bit, within the cell
};

// A bundled sample photo: the cat if it is there, else the first picture found.
fs::path DefaultPhoto() {
    const fs::path folder = DefaultPhotosDirectory();
    // If the cat is missing, the sorted listing's first regular file is taken. When the folder
    // holds none or cannot be read, the cat's path is returned anyway, so reading it reports the
    // problem.
    if (fs::exists(folder / "chelsea.png")) return folder / "chelsea.png";
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (it->is_regular_file(error)) files.push_back(it->path());
    // Sorted so that the choice does not depend on the order the directory lists its files.
    std::sort(files.begin(), files.end());
    return files.empty() ? folder / "chelsea.png" : files.front();
}

// The composite laid on the sheet's colour and shrunk into a cell.
Bitmap MakeThumbnail(FIBITMAP* composite) {
    Bitmap flat;
    // A 32-bit composite is flattened onto the sheet's colour so its transparent parts look like
    // the sheet; other depths are only converted to 24 bits.
    if (FreeImage_GetBPP(composite) == 32) {
        RGBQUAD background = kSheetColour;
        flat.reset(FreeImage_Composite(composite, FALSE, &background, nullptr));
    } else {
        flat.reset(FreeImage_ConvertTo24Bits(composite));
    }
    if (!flat) return nullptr;
    const double width = FreeImage_GetWidth(flat.get());
    const double height = FreeImage_GetHeight(flat.get());
    // The smaller ratio decides: 1200x800 gives min(0.267, 0.3) = 0.267, so 320x213. Smaller
    // pictures are enlarged too: 160x120 gives 2, so 320x240.
    const double scale = std::min(kCellWidth / width, kCellHeight / height);
    // At least one pixel, so that a very thin composite keeps a side.
    const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
    return Bitmap(FreeImage_Rescale(flat.get(), w, h, FILTER_CATMULLROM));
}

std::string FitLabel(const std::string& name) {
    const size_t fits = static_cast<size_t>((kCellWidth / kLabelScale + 1) / kGlyphAdvance);
    // A longer name is cut to fits - 2 characters plus "..", so it ends up exactly fits characters
    // long.
    return name.size() <= fits ? name : name.substr(0, fits - 2) + "..";
}

Bitmap LayOutSheet(const std::vector<Thumbnail>& thumbnails) {
    const int count = static_cast<int>(thumbnails.size());
    // Nearly square grid: 10 styles give ceil(sqrt(10)) = 4 columns and (10 + 3) / 4 = 3 rows; 9
    // give 3 by 3.
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const int rows = (count + columns - 1) / columns;
    const int pitchX = kCellWidth + kMargin;
    const int pitchY = kCellHeight + kLabelHeight + kMargin;
    // Each column and row carries its cell, its margin and one leading margin: 4 columns are 16 +
    // 4 * 336 = 1360 pixels wide.
    const int width = kMargin + columns * pitchX;
    const int height = kMargin + rows * pitchY;

    Bitmap sheet(FreeImage_Allocate(width, height, 24));
    if (!sheet) return nullptr;
    RGBQUAD background = kSheetColour;
    FreeImage_FillBackground(sheet.get(), &background);
    for (int i = 0; i < count; ++i) {
        const Thumbnail& thumbnail = thumbnails[static_cast<size_t>(i)];
        const int cellLeft = kMargin + (i % columns) * pitchX;
        const int cellTop = kMargin + (i / columns) * pitchY;
        const int w = static_cast<int>(FreeImage_GetWidth(thumbnail.image.get()));
        const int h = static_cast<int>(FreeImage_GetHeight(thumbnail.image.get()));
        // The thumbnail is centred in its cell, since it fills the cell only along one side.
        const int left = cellLeft + (kCellWidth - w) / 2;
        const int top = cellTop + (kCellHeight - h) / 2;
        // An alpha above 255 makes FreeImage_Paste copy the thumbnail over the sheet without
        // blending.
        FreeImage_Paste(sheet.get(), thumbnail.image.get(), left, top, 256);

        const std::string label = FitLabel(thumbnail.style);
        const int labelLeft = cellLeft + (kCellWidth - TextWidth(label, kLabelScale)) / 2;
        DrawText(sheet.get(), labelLeft, cellTop + kCellHeight + 6, label, kLabelScale,
                 kLabelColour);
    }
    return sheet;
}

// The format the sheet's file name says, known before any work. Throws UsageError.
OutputFormat SheetFormat(const std::string& file) {
    const std::string extension = fs::path(file).extension().string();
    // The extension includes its dot, so a size under 2 means no extension or a bare dot.
    if (extension.size() < 2)
        throw UsageError(file + " has no extension to tell the sheet's format (sheet.png, "
                                "sheet.jpg...)");
    OutputSettings settings;
    settings.format = extension;
    std::string refusal;
    if (std::optional<OutputFormat> format = ResolveOutputFormat(settings, refusal)) return *format;
    throw UsageError(file + ": " + refusal);
}

}  // namespace

int RunPreview(const PreviewOptions& options) {
    OutputFormat format;
    try {
        // The sheet's format is checked first, so a bad file name fails before any module or photo
        // is loaded.
        format = SheetFormat(options.outputFile);
    } catch (const UsageError& error) {
        ReportError(error.what());
        return kExitUsage;
    }
    const fs::path modulePath = ModulePath(options.modulePath);
    // Presets too large for the pixel limit are refused before the ModuleHost loads them.
    if (const std::string oversize =
            RefuseOversizePreloads(ReadStyleSettings(modulePath), options.maxPixels);
        !oversize.empty()) {
        ReportError(oversize + kStopsBeforeLoading);
        return kExitUsage;
    }
    std::unique_ptr<ModuleHost> host;
    try {
        host = std::make_unique<ModuleHost>(modulePath, options.styleDirs);
    } catch (const ModuleError& error) {
        ReportError(error.what());
        return kExitUsage;
    }
    std::vector<std::string> problems;
    const std::vector<StyleEntry> styles = ListStyles(host->Settings(), problems);
    if (styles.empty()) {
        ReportError("no styles in " + DescribeStyleFolder(host->Settings()));
        return kExitUsage;
    }
    const std::string photo = options.photo.empty() ? DefaultPhoto().string() : options.photo;
    std::error_code error;
    // symlink_status makes a dangling link count as existing; an error in the check counts as no
    // file. The write below checks again, for a file that appears in the meantime.
    if (!options.overwrite && fs::exists(fs::symlink_status(options.outputFile, error))) {
        ReportError(options.outputFile + " exists already (--overwrite replaces it)");
        return kExitUsage;
    }

    std::string reason;
    ClearCaughtMessages();
    Picture read;
    ReadSettings readSettings;
    readSettings.maxPixels = options.maxPixels;
    if (!ReadPicture(photo, readSettings, read, reason)) {
        ReportError(photo + ": " + reason);
        return kExitUsage;
    }
    // A colour warning is only reported; the sheet is still made.
    if (!read.colourWarning.empty())
        ReportError(photo + ": warning: " + read.colourWarning +
                    ", so its colours are not colour-managed and may be off");
    const Bitmap picture = std::move(read.pixels);

    std::vector<Thumbnail> thumbnails;
    bool anyFailed = false;
    for (const StyleEntry& style : styles) {
        if (const std::string oversize =
                RefuseOversizeStyle(style.name, host->Settings(), options.maxPixels);
            !oversize.empty()) {
            ReportError(oversize);
            anyFailed = true;
            continue;
        }
        // Each style frames its own clone, so no style sees what another did to the picture;
        // result owns the handle after the call.
        FIBITMAP* handle = FreeImage_Clone(picture.get());
        ClearCaughtMessages();
        const FrameStatus status = host->Frame(style.name, options.placement, handle);
        Bitmap result(handle);
        // Records the source's size and the messages caught during Frame, for the failure
        // description below.
        const UnframedPicture unframed{FreeImage_GetWidth(picture.get()),
                                       FreeImage_GetHeight(picture.get()), CaughtMessages()};
        // Only a framed result gets a thumbnail. Every other status, and a shrink that fails, is
        // reported, and that style is left off the sheet.
        Bitmap thumbnail = status == FrameStatus::Framed ? MakeThumbnail(result.get()) : nullptr;
        if (!thumbnail) {
            ReportError(status == FrameStatus::StyleNotFound
                            ? DescribeMissingStyle(style.name, host->Settings())
                        : status == FrameStatus::Framed
                            ? "style " + style.name + ": the framed photo could not be shrunk "
                                                      "for the sheet"
                            : DescribeUnframedPicture(style.name, host->Settings(), unframed,
                                                      options.maxPixels));
            anyFailed = true;
            continue;
        }
        thumbnails.push_back({style.name, std::move(thumbnail)});
    }
    // With no thumbnails there is no sheet to write; each failure has already been reported.
    if (thumbnails.empty()) return kExitPictureFailed;

    Bitmap sheet = LayOutSheet(thumbnails);
    if (!sheet) {
        ReportError("not enough memory for the contact sheet");
        return kExitPictureFailed;
    }
    const fs::path target = options.outputFile;
    Bitmap written = std::move(sheet);
    // Converts the sheet in place to a bit depth the chosen format can store.
    if (!PrepareForFormat(written, format)) {
        ReportError("the contact sheet could not be converted for " +
                    std::string(FreeImage_GetFormatFromFIF(format.format)));
        return kExitPictureFailed;
    }
    // libheif, not FreeImage, writes AVIF and HEIC.
    std::vector<uint8_t> encoded;
    // AVIF and HEIC are encoded to bytes here, then written as bytes; other formats are written by
    // FreeImage from the bitmap.
    if (format.heif && !EncodeResult(written.get(), format, nullptr, encoded, reason)) {
        ReportError("cannot write " + options.outputFile + ": " + reason);
        return kExitPictureFailed;
    }
    const WriteResult result =
        format.heif ? WriteBytesFile(encoded, target, options.overwrite, reason)
                    : WriteBitmapFile(written.get(), format.format, format.saveFlags, target,
                                      options.overwrite, reason);
    switch (result) {
        case WriteResult::Written:
            break;
        case WriteResult::Exists:
            ReportError(options.outputFile + " exists already (--overwrite replaces it)");
            return kExitPictureFailed;
        case WriteResult::Failed:
            ReportError("cannot write " + options.outputFile + ": " + reason);
            return kExitPictureFailed;
    }
    std::printf("%s: %s in %zu styles\n", options.outputFile.c_str(), photo.c_str(),
                thumbnails.size());
    // A sheet missing any style is still written, but the exit status reports the failure.
    return anyFailed ? kExitPictureFailed : kExitSuccess;
}

}  // namespace tovincli
