#include <cstring>
#include <string>

#include "convert/blend.h"
#include "convert/geometry.h"
#include "convert/stages.h"
#include "host/convert_job.h"
#include "host/exports.h"
#include "host/freeimage_table.h"
#include "setup/style_files.h"

namespace tovin {

namespace {

// A style image from disk, at 32 bits per pixel; null if either step fails.
FIBITMAP* LoadStyleImage32(const std::string& path) {
    OwnedBitmap loaded(LoadStyleImage(path.c_str()));
    if (!loaded || fi::GetBPP(loaded.Get()) == 32) return loaded.Detach();
    return fi::ConvertTo32Bits(loaded.Get());
}

// The recorded style's pair, loaded from disk for this one picture.
bool LoadRecordedStyle(const ConvertJob* job, unsigned index, LoadedStylePair& pair) {
    // The name at the head of the area, up to its terminator within the field.
    const char* area = reinterpret_cast<const char*>(ModuleArea(job, index));
    const std::string name(area, strnlen(area, kStyleNameCapacity));
    const std::string basePath = StyleImagePath(name.c_str(), kBaseFileName);
    const std::string wrapPath = StyleImagePath(name.c_str(), kWrapFileName);
    pair.base.Reset(LoadStyleImage32(basePath));
    pair.wrap.Reset(LoadStyleImage32(wrapPath));
    return pair.base && pair.wrap;
}

Alignment AlignmentFor(FitMode mode, const HostSettings& settings) {
    if (mode == FitMode::Fill) return {settings.FillAlignH, settings.FillAlignV};
    return {settings.FitAlignH, settings.FitAlignV};
}

void ComposeWith(const StyleImages& style, const HostSettings& settings, FIBITMAP** picture) {
    OwnedBitmap composite(fi::Clone(style.BaseImage));
    if (!composite) return;

    const Size base{fi::GetWidth(composite.Get()), fi::GetHeight(composite.Get())};
    const Size received{fi::GetWidth(*picture), fi::GetHeight(*picture)};
    const FitMode mode = ChooseFitMode(settings.FillFlag, settings.FitFlag);
    const Size scaledSize = ScaledSize(mode, base, received);

    OwnedBitmap scaled(fi::Rescale(*picture, static_cast<int>(scaledSize.width),
                                   static_cast<int>(scaledSize.height), settings.RescaleFilter));
    if (!scaled) return;

    // The received picture is given up only for a finished composite. A blend that
    // cannot run (a picture that is not a standard bitmap, a 32-bit copy that
    // cannot be made) would otherwise hand on the frame without the picture, or
    // the picture without its wrap.
    const Offset offset = PlacementOffset(mode, base, scaledSize, AlignmentFor(mode, settings));
    FIBITMAP* result = composite.Detach();
    const bool composed = BlendIntoBase(&result, scaled.Get(), offset.x, offset.y) == kSOk &&
                          BlendWrapOver(&result, style.WrapImage, 0, 0) == kSOk;
    composite.Reset(result);  // the blends may have replaced the clone by a 32-bit copy
    if (!composed) return;
    fi::Unload(*picture);
    *picture = composite.Detach();
}

}  // namespace

void ComposePicture(ConvertJob* job, FIBITMAP** picture) {
    const unsigned index = ModuleIndex();
    if (!job || !picture || !*picture || !ModuleIndexFitsRecord(index)) return;
    // The scaled size divides by the picture's sides.
    if (fi::GetWidth(*picture) == 0 || fi::GetHeight(*picture) == 0) return;

    const HostSettings settings = ReadHostSettings(job);
    if (const StyleImages* cached = ReadModuleSlot(job, index)) {
        ComposeWith(*cached, settings, picture);
        return;
    }
    LoadedStylePair pair;
    if (!LoadRecordedStyle(job, index, pair)) return;
    ComposeWith({pair.base.Get(), pair.wrap.Get()}, settings, picture);
}

}  // namespace tovin
