// The model table rows of models S04, S08 to S13, S15, S16, S23 to S25 and S29: each USB 3
// row with its twin, their product ids, capability flags and resolutions.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/usb/ModelTable.h"

namespace {

TEST(SonyRowsGroupTwo, ProductIdsFlagsAndResolutions) {
  struct Size {
    uint32_t w, h;
  };
  const std::vector<Size> k2448{{2448, 2048}, {1224, 1024}}, k3072{{3072, 2048}, {1536, 1024}},
      k4000{{4000, 3000}, {2048, 1080}};
  const struct {
    uint16_t pid, twin;
    uint64_t flags;  // of the USB 3 row; the twin carries bit 8 instead of bit 6
    std::vector<Size> sizes;
  } rows[] = {
      {0x14D2, 0x14D3, 0x83082059, {{1920, 1200}}},
      {0x14B0, 0x14B1, 0x450830C2449, {{2448, 2048}, {1216, 1024}}},
      {0x10A9, 0x10AB, 0x1081002479, k2448},
      {0x1172, 0x1173, 0x1081002459, k2448},
      {0x10A8, 0x10AA, 0x1081002449, k2448},
      {0x111C, 0x111D, 0x1081042449, {{2448, 2048}, {1216, 1024}}},
      {0x114C, 0x114D, 0x1081042449, k2448},
      {0x10F8, 0x10F9, 0x81004051, k3072},
      {0x4000, 0x4001, 0x81004041, k3072},
      {0x111A, 0x111B, 0x81442049, k3072},
      {0x4002, 0x4003, 0x81002041, k4000},
      {0x1134, 0x1135, 0x81442041, k4000},
      {0x1256, 0x1257, 0x85442049, {{5280, 3954}, {3952, 3952}, {2640, 1976}, {1760, 1316}, {584, 438}}},
  };
  const ModelTable& table = ModelTable::Instance();
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.pid);
    const DeviceModel* m = table.FindByUsbId(kMakerUsbVendorId, r.pid);
    const DeviceModel* twin = table.FindByUsbId(kMakerUsbVendorId, r.twin);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(m->flag, r.flags);
    EXPECT_EQ(twin->flag, (r.flags & ~FLAG_USB30) | FLAG_USB30_OVER_USB20);
    for (const DeviceModel* d : {m, twin}) {
      ASSERT_EQ(d->preview, r.sizes.size());
      for (size_t i = 0; i < r.sizes.size(); ++i) {
        EXPECT_EQ(d->res[i].width, r.sizes[i].w);
        EXPECT_EQ(d->res[i].height, r.sizes[i].h);
      }
      const ModelSlot* slot = table.SlotOf(d);
      ASSERT_NE(slot, nullptr);
      EXPECT_NE(slot->factory, nullptr);
    }
    EXPECT_EQ(table.SlotOf(m)->factory, table.SlotOf(twin)->factory);
  }
}

}  // namespace
