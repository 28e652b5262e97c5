// The host's FreeImage tables against the two lists they must agree with: the
// module's own slots (module/host/freeimage_table.h, read through its accessors)
// and the real library's functions.
#include <FreeImage.h>

#include <algorithm>

#include "host/freeimage_table.h"
#include "test_support.h"

namespace tovintest {
namespace {

using hostkit::Slot;
namespace counting = hostkit::counting;

// Checks both that each slot the module uses holds the address of the real FreeImage function of
// that name, and that no other entry is filled.
TEST(HostTables, DirectTableHoldsEachRealFunctionWhereTheModuleLooks) {
    void* const* table = hostkit::DirectTable();
// HOSTKIT_FREEIMAGE_SLOTS calls this macro once per slot with its name, index and whether it can
// fail; only the name is used here.
#define EXPECT_REAL_AT_MODULE_SLOT(name, index, fallible)                                   \
    EXPECT_EQ(table[static_cast<int>(tovin::FreeImageSlot::name)],                         \
              reinterpret_cast<void*>(&FreeImage_##name))                                  \
        << "FreeImage_" #name;
    HOSTKIT_FREEIMAGE_SLOTS(EXPECT_REAL_AT_MODULE_SLOT)
#undef EXPECT_REAL_AT_MODULE_SLOT
    const auto filled = std::count_if(table, table + hostkit::kTableSize,
                                      [](void* entry) { return entry != nullptr; });
    // Counting the non-null entries catches a table that fills an entry not listed in kSlots.
    EXPECT_EQ(size_t(filled), std::size(hostkit::kSlots)) << "one function per listed slot";
}

// Each of the module's accessors, called once through the counting table, is
// counted under the host's slot of that name; armed, a fallible one fails.
class CountingTableTest : public StaticModuleTest {};

// Each accessor is called exactly once here, except Unload, which is called four times; the
// expected counts checked further down depend on this, so any added call must change them too.
TEST_F(CountingTableTest, EachCallIsCountedUnderItsSlotAndFallibleCallsFail) {
    const std::string png = (SourceDir() / "styles" / "Instant" / "Base.png").string();
    FIBITMAP* loaded = tovin::fi::Load(tovin::fi::GetFileType(png.c_str(), 0), png.c_str(), 0);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(tovin::fi::GetImageType(loaded), tovin::kImageTypeBitmap);
    const int width = int(tovin::fi::GetWidth(loaded));
    const int height = int(tovin::fi::GetHeight(loaded));
    EXPECT_EQ(width, int(FreeImage_GetWidth(loaded)));
    EXPECT_EQ(height, int(FreeImage_GetHeight(loaded)));
    EXPECT_EQ(tovin::fi::GetBPP(loaded), FreeImage_GetBPP(loaded));
    EXPECT_EQ(tovin::fi::GetScanLine(loaded, 1), FreeImage_GetScanLine(loaded, 1));
    FIBITMAP* clone = tovin::fi::Clone(loaded);
    FIBITMAP* converted = tovin::fi::ConvertTo32Bits(clone);
    FIBITMAP* scaled = tovin::fi::Rescale(converted, 3, 2, FILTER_BOX);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(scaled), 3u);
    // Four live bitmaps: Clone, ConvertTo32Bits and Rescale each hand out a new bitmap and leave
    // their input alive.
    EXPECT_EQ(counting::LiveBitmaps(), 4u);
    for (FIBITMAP* bitmap : {scaled, converted, clone, loaded}) tovin::fi::Unload(bitmap);
    EXPECT_EQ(counting::LiveBitmaps(), 0u);
    for (const hostkit::SlotInfo& info : hostkit::kSlots) {
        EXPECT_EQ(counting::Calls(info.slot), info.slot == Slot::Unload ? 4u : 1u) << info.name;
    }

    // Arms every fallible slot so that its next call fails.
    for (const Slot slot : hostkit::kFallibleSlots) counting::FailNthCall(slot, 1);
    EXPECT_EQ(tovin::fi::GetFileType(png.c_str(), 0), tovin::kFormatUnknown);
    EXPECT_EQ(tovin::fi::Load(FIF_PNG, png.c_str(), 0), nullptr);
    // This is the one bitmap expected to be live once all the armed calls below have failed.
    hostkit::Bitmap picture = counting::Own(hostkit::LoadPicture(png));
    EXPECT_EQ(tovin::fi::Clone(picture.get()), nullptr);
    EXPECT_EQ(tovin::fi::ConvertTo32Bits(picture.get()), nullptr);
    EXPECT_EQ(tovin::fi::Rescale(picture.get(), 3, 2, FILTER_BOX), nullptr);
    EXPECT_TRUE(counting::FailureFired());
    EXPECT_EQ(counting::LiveBitmaps(), 1u) << "a failed call hands out nothing";
}

}  // namespace
}  // namespace tovintest
