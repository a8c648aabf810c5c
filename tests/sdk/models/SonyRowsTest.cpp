// The model table rows of the Sony-family models: product ids, capability flags and
// resolutions as the host reads them through the C interface's model queries.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/usb/ModelTable.h"

namespace {

// Looks up each expected product in the shared model table and compares the row it finds with
// literal values, without plugging or opening a camera. A missing row, a wrong resolution count or
// a missing slot ends the whole test, so later products go unchecked; other mismatches are
// reported and the loop goes on.
TEST(SonyRows, ProductIdsFlagsAndResolutions) {
  struct Size {
    uint32_t w, h;
  };
  const struct {
    uint16_t pid;
    // Compared as a whole word. Within a pair the second product has bit 8 in place of bit 6:
    // 0x81002069 becomes 0x81002129.
    uint64_t flags;
    std::vector<Size> sizes;
  } rows[] = {
      {0x110D, 0x81002069, {{1280, 960}, {640, 480}}},     {0x110E, 0x81002129, {{1280, 960}, {640, 480}}},
      {0x11F8, 0x81001049, {{1280, 960}, {640, 480}}},     {0x11F9, 0x81001109, {{1280, 960}, {640, 480}}},
      {0x1144, 0x1081002059, {{1920, 1200}}},              {0x1145, 0x1081002119, {{1920, 1200}}},
      {0x4006, 0x1081002041, {{1920, 1200}}},              {0x4007, 0x1081002101, {{1920, 1200}}},
      {0x3723, 0x81002041, {{1920, 1200}, {960, 600}}},    {0x4723, 0x81002101, {{1920, 1200}, {960, 600}}},
      {0x4008, 0x81404041, {{2048, 1536}, {1920, 1080}}},  {0x4009, 0x81404101, {{2048, 1536}, {1920, 1080}}},
      {0x3016, 0x81002041, {{4632, 3488}, {2320, 1740}, {1536, 1160}}},
      {0x4016, 0x81002101, {{4632, 3488}, {2320, 1740}, {1536, 1160}}},
  };
  const ModelTable& table = ModelTable::Instance();
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.pid);
    const DeviceModel* m = table.FindByUsbId(kMakerUsbVendorId, r.pid);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flag, r.flags);
    // Must stop here on a mismatch, since the loop below indexes res by the expected count.
    ASSERT_EQ(m->preview, r.sizes.size());
    for (size_t i = 0; i < r.sizes.size(); ++i) {
      EXPECT_EQ(m->res[i].width, r.sizes[i].w);
      EXPECT_EQ(m->res[i].height, r.sizes[i].h);
    }
    const ModelSlot* slot = table.SlotOf(m);
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot->factory, nullptr);
  }
}

}  // namespace
