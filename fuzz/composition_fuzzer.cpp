// The pixel work under arbitrary input: base, wrap and picture of any small size
// and of the depths a host hands over, fill or fit with any flag bytes and
// alignment letters, any module index and filter, and blends at any offset in
// range. Every result is checked against a composite made here from the scalar
// pixel rules of convert/blend_pixel.h and the scaling and placement rules written
// out afresh. At the input's choice one FreeImage call fails; then the host must
// still get the composite or the picture as received. Nothing may leak or be
// released twice.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>

#include "convert/blend.h"
#include "convert/blend_pixel.h"
#include "convert/stages.h"
#include "fuzz_support.h"
#include "host/convert_job.h"
#include "host/exports.h"
#include "host_job.h"

namespace {

using namespace tovinfuzz;
namespace counting = hostkit::counting;

constexpr int kMaxSide = 24;

struct ImageShape {
    int width, height;
    Depth depth;
    uint32_t seed;
};

ImageShape ConsumeImage(FuzzedDataProvider& data) {
    ImageShape shape;
    shape.width = data.ConsumeIntegralInRange(1, kMaxSide);
    shape.height = data.ConsumeIntegralInRange(1, kMaxSide);
    shape.depth = static_cast<Depth>(data.ConsumeIntegralInRange(0, 3));
    shape.seed = data.ConsumeIntegral<uint32_t>();
    return shape;
}

FIBITMAP* Make(const ImageShape& shape) {
    return NoiseBitmap(shape.width, shape.height, shape.depth, shape.seed);
}

bool IsStandard(FIBITMAP* bitmap) { return FreeImage_GetImageType(bitmap) == FIT_BITMAP; }

// A 32-bit copy outside the counting layer.
FIBITMAP* Copy32(FIBITMAP* bitmap) {
    FIBITMAP* copy = FreeImage_ConvertTo32Bits(bitmap);
    FUZZ_CHECK(copy != nullptr, "the library cannot make a 32-bit copy");
    return copy;
}

// The source's row r from the top on the destination's row r + y, its column k
// on column k + x; whatever falls outside is skipped.
void ReferenceBlend(FIBITMAP* dst32, FIBITMAP* src32, int x, int y, bool intoBase) {
    const int W = int(FreeImage_GetWidth(dst32)), H = int(FreeImage_GetHeight(dst32));
    const int w = int(FreeImage_GetWidth(src32)), h = int(FreeImage_GetHeight(src32));
    for (int row = 0; row < H; ++row) {
        const int sourceRow = row - y;
        if (sourceRow < 0 || sourceRow >= h) continue;
        uint8_t* d = FreeImage_GetScanLine(dst32, H - 1 - row);
        const uint8_t* s = FreeImage_GetScanLine(src32, h - 1 - sourceRow);
        for (int column = 0; column < W; ++column) {
            const int sourceColumn = column - x;
            if (sourceColumn < 0 || sourceColumn >= w) continue;
            if (intoBase) tovin::BlendIntoBasePixel(d + 4 * column, s + 4 * sourceColumn);
            else tovin::BlendWrapOverPixel(d + 4 * column, s + 4 * sourceColumn);
        }
    }
}

// Arms one failing call when the input asks for it.
void MaybeArmFailure(FuzzedDataProvider& data) {
    const uint8_t choice = data.ConsumeIntegral<uint8_t>();
    if (choice < 128) return;
    const auto slot = hostkit::kFallibleSlots[choice % std::size(hostkit::kFallibleSlots)];
    counting::FailNthCall(slot, 1 + (choice >> 3) % 4);
}

void CheckNothingLeft() {
    FUZZ_CHECK(counting::LiveBitmaps() == 0, "bitmaps leaked");
    FUZZ_CHECK(counting::Faults().empty(), "a bitmap released twice or unknown");
}

// BlendIntoBase or BlendWrapOver on their own, at an offset within the range
// the composition stage can give.
void FuzzBlend(FuzzedDataProvider& data) {
    const ImageShape dstSpec = ConsumeImage(data), srcSpec = ConsumeImage(data);
    const bool intoBase = data.ConsumeBool();
    const int reachX = std::max(dstSpec.width, srcSpec.width) + 1;
    const int reachY = std::max(dstSpec.height, srcSpec.height) + 1;
    const int x = data.ConsumeIntegralInRange(-reachX, reachX);
    const int y = data.ConsumeIntegralInRange(-reachY, reachY);

    FIBITMAP* dst = Make(dstSpec);
    FIBITMAP* const src = Make(srcSpec);
    FIBITMAP* const dstBefore = dst;
    const Snapshot dstBytes = Take(dst), srcBytes = Take(src);
    const bool standard = IsStandard(dst) && IsStandard(src);
    Untracked expected(standard ? Copy32(dst) : nullptr);
    Untracked unblended(standard ? Copy32(dst) : nullptr);
    if (standard) {
        Untracked src32(Copy32(src));
        ReferenceBlend(expected.get(), src32.get(), x, y, intoBase);
    }

    MaybeArmFailure(data);
    const tovin::HResult status = intoBase ? tovin::BlendIntoBase(&dst, src, x, y)
                                           : tovin::BlendWrapOver(&dst, src, x, y);
    const bool failed = counting::FailureFired();

    FUZZ_CHECK(Take(src) == srcBytes, "the source changed");
    FUZZ_CHECK(dst != nullptr, "the destination handle became null");
    if (!standard) {
        FUZZ_CHECK(status == tovin::kEFail, "a non-standard bitmap was not refused");
        FUZZ_CHECK(dst == dstBefore && Take(dst) == dstBytes, "a refused blend changed the destination");
    } else if (status == tovin::kSOk) {
        FUZZ_CHECK(Take(dst) == Take(expected.get()), "blended pixels differ from the scalar rules");
    } else {
        // Only a failed 32-bit copy may stop a blend of standard bitmaps, and it
        // leaves the destination as it was or as its unblended 32-bit copy.
        FUZZ_CHECK(failed, "a blend of standard bitmaps failed");
        FUZZ_CHECK((dst == dstBefore && Take(dst) == dstBytes) || Take(dst) == Take(unblended.get()),
                   "a failed blend left a changed destination");
    }
    counting::Release(dst);
    counting::Release(src);
    CheckNothingLeft();
}

// Which letter a host wrote: mostly the six that mean something, sometimes any byte.
char ConsumeLetter(FuzzedDataProvider& data, const char* meaningful) {
    const uint8_t choice = data.ConsumeIntegral<uint8_t>();
    if (choice < 192) return meaningful[choice % 3];
    return static_cast<char>(data.ConsumeIntegral<uint8_t>());
}

uint32_t ScaledSide(uint64_t side, uint64_t numerator, uint64_t denominator) {
    return static_cast<uint32_t>(std::max<uint64_t>(1, side * numerator / denominator));
}

int32_t Aligned(char letter, char middle, char last, uint32_t base, uint32_t scaled) {
    const int32_t difference = int32_t(base) - int32_t(scaled);
    if (letter == middle) return difference / 2;
    if (letter == last) return difference;
    return 0;
}

// The composite the composition stage must hand on, or null when the picture
// must go on as received.
FIBITMAP* ReferenceComposite(FIBITMAP* base, FIBITMAP* wrap, FIBITMAP* picture,
                             const tovin::HostSettings& s) {
    if (!IsStandard(base) || !IsStandard(wrap)) return nullptr;
    const uint64_t Wb = FreeImage_GetWidth(base), Hb = FreeImage_GetHeight(base);
    const uint64_t Wp = FreeImage_GetWidth(picture), Hp = FreeImage_GetHeight(picture);
    const bool fill = s.FillFlag != 0 || s.FitFlag == 0;
    const bool baseWider = Wb * Hp > Hb * Wp;
    uint32_t W, H;
    if (baseWider == fill) {
        W = uint32_t(Wb);
        H = ScaledSide(Wb, Hp, Wp);
    } else {
        W = ScaledSide(Hb, Wp, Hp);
        H = uint32_t(Hb);
    }
    const bool stillWider = Wb * H > Hb * W;
    int32_t x = 0, y = 0;
    if (fill && stillWider) y = Aligned(s.FillAlignV, 'M', 'B', uint32_t(Hb), H);
    if (fill && !stillWider) x = Aligned(s.FillAlignH, 'C', 'R', uint32_t(Wb), W);
    if (!fill && stillWider) x = Aligned(s.FitAlignH, 'C', 'R', uint32_t(Wb), W);
    if (!fill && !stillWider) y = Aligned(s.FitAlignV, 'M', 'B', uint32_t(Hb), H);

    Untracked scaled(FreeImage_Rescale(picture, int(W), int(H),
                                       static_cast<FREE_IMAGE_FILTER>(s.RescaleFilter)));
    if (!scaled.get() || !IsStandard(scaled.get())) return nullptr;
    FIBITMAP* composite = Copy32(base);
    Untracked scaled32(Copy32(scaled.get())), wrap32(Copy32(wrap));
    ReferenceBlend(composite, scaled32.get(), x, y, true);
    ReferenceBlend(composite, wrap32.get(), 0, 0, false);
    return composite;
}

// OnConvertCore's work on a cached style: the job's slot points at the pair.
void FuzzComposition(FuzzedDataProvider& data) {
    const ImageShape baseSpec = ConsumeImage(data), wrapSpec = ConsumeImage(data),
                    pictureSpec = ConsumeImage(data);
    const unsigned index = data.ConsumeIntegralInRange(0u, 15u);
    hostkit::HostJob job;
    job.SetFilter(data.ConsumeIntegralInRange(0, 5));  // FILTER_BOX .. FILTER_LANCZOS3
    job.SetFlags(data.ConsumeIntegral<uint8_t>() % 3, data.ConsumeIntegral<uint8_t>() % 3);
    const char fillH = ConsumeLetter(data, "LCR"), fillV = ConsumeLetter(data, "TMB");
    const char fitH = ConsumeLetter(data, "LCR"), fitV = ConsumeLetter(data, "TMB");
    job.SetLetters(fillH, fillV, fitH, fitV);

    tovin::StyleImages style{Make(baseSpec), Make(wrapSpec)};
    job.SetSlot(index, &style);
    ModuleID = index;
    FIBITMAP* picture = Make(pictureSpec);
    FIBITMAP* const received = picture;
    const Snapshot pictureBytes = Take(picture);
    const Snapshot baseBytes = Take(style.BaseImage), wrapBytes = Take(style.WrapImage);
    Untracked expected(
        ReferenceComposite(style.BaseImage, style.WrapImage, picture, tovin::ReadHostSettings(job.get())));

    MaybeArmFailure(data);
    tovin::ComposePicture(job.get(), &picture);

    FUZZ_CHECK(picture != nullptr, "the picture was lost");
    FUZZ_CHECK(counting::IsLive(picture), "the handle refers to a released bitmap");
    const bool asReceived = picture == received && Take(picture) == pictureBytes;
    if (!asReceived) {
        FUZZ_CHECK(expected.get() != nullptr, "composed a picture that cannot be composed");
        FUZZ_CHECK(Take(picture) == Take(expected.get()), "the composite differs from the reference");
        FUZZ_CHECK(!counting::IsLive(received), "the received picture was kept as well");
    } else {
        FUZZ_CHECK(!expected.get() || counting::FailureFired(), "a composable picture was not composed");
    }
    FUZZ_CHECK(Take(style.BaseImage) == baseBytes && Take(style.WrapImage) == wrapBytes,
               "the cached style changed");
    counting::Release(picture);
    counting::Release(style.BaseImage);
    counting::Release(style.WrapImage);
    CheckNothingLeft();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hostkit::InitialiseFreeImage();
    FreeImageAPI = const_cast<void**>(hostkit::counting::Table());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    counting::Reset();
    if (data.ConsumeBool()) FuzzBlend(data);
    else FuzzComposition(data);
    return 0;
}
