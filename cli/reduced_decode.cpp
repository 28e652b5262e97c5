#include "reduced_decode.h"

#include <algorithm>
#include <memory>

namespace tovincli {

namespace {

struct HeaderDeleter {
    void operator()(FIBITMAP* header) const { FreeImage_Unload(header); }
};

// The file's header and metadata without its pixels; null when the format
// cannot be read so.
std::unique_ptr<FIBITMAP, HeaderDeleter> LoadHeader(const std::string& path, FREE_IMAGE_FORMAT format) {
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsNoPixels(format)) return nullptr;
    return std::unique_ptr<FIBITMAP, HeaderDeleter>(
        FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
}

// The reduced picture must be at least twice the size the module scales it to
// (libvips' thumbnail leaves the same factor). A reduced decode comes out
// differently sharp than the host's filter scaling the whole picture down; with
// the rescale left less than twice, detailed photos differ from the whole
// picture's composite by 1.2 to 1.9 on average per channel, with twice or more
// by under 0.7.
bool CoversTwice(tovin::Size reduced, tovin::Size wanted) {
    return reduced.width >= 2 * uint64_t{wanted.width} &&
           reduced.height >= 2 * uint64_t{wanted.height};
}

// The EXIF orientation FreeImage read with the header; 1 (upright) when absent.
unsigned HeaderOrientation(FIBITMAP* header) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, header, "Orientation", &tag) || !tag ||
        FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) < 1)
        return 1;
    return *static_cast<const WORD*>(FreeImage_GetTagValue(tag));
}

}  // namespace

std::optional<ShrinkTarget> ShrinkTargetFor(const Placement& placement, bool exact,
                                            const std::string& basePath) {
    if (exact) return std::nullopt;
    const auto header = LoadHeader(basePath, FreeImage_GetFileType(basePath.c_str(), 0));
    if (!header) return std::nullopt;
    const unsigned width = FreeImage_GetWidth(header.get()), height = FreeImage_GetHeight(header.get());
    if (width == 0 || height == 0) return std::nullopt;
    const tovin::FitMode mode = tovin::ChooseFitMode(placement.fit ? 0 : 1, placement.fit ? 1 : 0);
    return ShrinkTarget{mode, {width, height}};
}

tovin::Size ReducedSize(tovin::Size picture, unsigned reduction) {
    return {(picture.width + reduction - 1) / reduction, (picture.height + reduction - 1) / reduction};
}

unsigned ChooseReduction(const ShrinkTarget& target, tovin::Size upright, unsigned largest) {
    if (upright.width == 0 || upright.height == 0 || target.base.width == 0 ||
        target.base.height == 0)
        return 1;
    const tovin::Size wanted = tovin::ScaledSize(target.mode, target.base, upright);
    for (unsigned reduction = largest; reduction > 1; reduction /= 2) {
        const tovin::Size reduced = ReducedSize(upright, reduction);
        if (CoversTwice(reduced, wanted) &&
            CoversTwice(reduced, tovin::ScaledSize(target.mode, target.base, reduced)))
            return reduction;
    }
    return 1;
}

bool OrientationSwapsSides(unsigned orientation) { return orientation >= 5 && orientation <= 8; }

int JpegReductionFlags(tovin::Size stored, unsigned reduction) {
    if (reduction <= 1) return 0;
    // FreeImage decodes at 1/d for the largest d in 2, 4, 8 with longer side /
    // hint >= d; the longer side divided by d, rounded down, meets that exactly
    // and stays above longer side / 2d.
    const unsigned longer = std::max(stored.width, stored.height);
    const unsigned hint = longer / reduction;
    if (hint == 0 || hint > 0x7fff) return 0;
    return static_cast<int>(hint << 16);
}

FileReduction ChooseFileReduction(const std::string& path, FREE_IMAGE_FORMAT format,
                                  const ShrinkTarget& target) {
    if (format != FIF_JPEG) return {};
    const auto header = LoadHeader(path, format);
    if (!header) return {};
    const tovin::Size stored{FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get())};
    const tovin::Size upright = OrientationSwapsSides(HeaderOrientation(header.get()))
                                    ? tovin::Size{stored.height, stored.width}
                                    : stored;
    return {stored, ChooseReduction(target, upright)};
}

int ReducedLoadFlags(const std::string& path, FREE_IMAGE_FORMAT format, const ShrinkTarget& target) {
    const FileReduction reduction = ChooseFileReduction(path, format, target);
    return format == FIF_JPEG ? JpegReductionFlags(reduction.stored, reduction.reduction) : 0;
}

}  // namespace tovincli
