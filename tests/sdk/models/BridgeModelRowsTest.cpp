// The model table rows of models S14, S17, S18, S20 to S22, S26 to S28 and S30, as the host
// reads them: product ids, capability flags, variant, resolutions and the control ranges.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/usb/ModelTable.h"

namespace {

// Looks up each expected row by its USB id and compares it field by field, then checks the order
// of four rows in the static table. A wrong field is reported and the comparison goes on.
TEST(BridgeModelRows, ProductIdsFlagsAndRanges) {
  struct Row {
    uint16_t pid;
    // Compared as a whole word, so an extra flag fails like a missing one. It needs 64 bits:
    // 0x4083042041 does not fit in 32.
    uint64_t flags;
    uint16_t variant;
    // One count stands for both the preview and the still sizes.
    unsigned resolutions;
    uint32_t width, height;  // resolution 0
    float pixel;
    // Exposure times are in microseconds: 15000000 is 15 s.
    uint32_t minExpo, maxExpo, defExpo;
    uint16_t maxGain;
    uint32_t maxSpeed;
  };
  // Rows come in pairs with consecutive ids. The twins differ only in the id and in two flag bits:
  // the first has 0x40, the second 0x100 instead, as in 0x81002041 and 0x81002101.
  const Row rows[] = {
      {0x1110, 0x81002041, 1, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 2},
      {0x1111, 0x81002101, 1, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 2},
      {0x1122, 0x81442041, 1, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 2},
      {0x1123, 0x81442101, 1, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 2},
      {0x1328, 0x4083042041, 1, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 9},
      {0x1329, 0x4083042101, 1, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 9},
      {0x15D7, 0x40C3042041, 2, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 9},
      {0x15D8, 0x40C3042101, 2, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 9},
      {0x1233, 0x81002041, 1, 3, 5200, 3888, 1.2f, 100, 15000000, 50000, 1500, 2},
      {0x1234, 0x81002101, 1, 3, 5200, 3888, 1.2f, 100, 15000000, 50000, 1500, 2},
      {0x1252, 0x81042041, 1, 3, 4880, 3720, 1.2f, 100, 15000000, 50000, 1500, 2},
      {0x1253, 0x81042101, 1, 3, 4880, 3720, 1.2f, 100, 15000000, 50000, 1500, 2},
      {0x1601, 0x81441049, 1, 3, 4880, 3720, 1.4f, 13, 3480000, 10000, 5000, 2},
      {0x1602, 0x81441109, 1, 3, 4880, 3720, 1.4f, 13, 3480000, 10000, 5000, 2},
      {0x1556, 0x81042049, 1, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 2},
      {0x1557, 0x81042109, 1, 3, 5440, 3648, 2.4f, 264, 15000000, 10000, 5000, 2},
      {0x11E4, 0x81042449, 1, 5, 3704, 2778, 4.63f, 100, 15000000, 10000, 16000, 2},
      {0x11E5, 0x81042509, 1, 5, 3704, 2778, 4.63f, 100, 15000000, 10000, 16000, 2},
      {0x1330, 0x81042449, 1, 6, 3704, 2808, 4.63f, 100, 15000000, 10000, 16000, 2},
      {0x1331, 0x81042509, 1, 6, 3704, 2808, 4.63f, 100, 15000000, 10000, 16000, 2},
      {0x13C1, 0x830C2449, 1, 6, 3712, 2808, 4.63f, 100, 15000000, 10000, 16000, 2},
      {0x13C2, 0x830C2509, 1, 6, 3712, 2808, 4.63f, 100, 15000000, 10000, 16000, 2},
  };
  const ModelTable& table = ModelTable::Instance();
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.pid);
    const DeviceModel* m = table.FindByUsbId(kMakerUsbVendorId, r.pid);
    // An id that is not found ends the whole test here, so the later rows and the order check do
    // not run.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flag, r.flags);
    EXPECT_EQ(m->variant, r.variant);
    EXPECT_EQ(m->preview, r.resolutions);
    EXPECT_EQ(m->still, r.resolutions);
    EXPECT_EQ(m->res[0].width, r.width);
    EXPECT_EQ(m->res[0].height, r.height);
    EXPECT_FLOAT_EQ(m->xpixsz, r.pixel);
    EXPECT_EQ(m->minexpotime, r.minExpo);
    EXPECT_EQ(m->maxexpotime, r.maxExpo);
    EXPECT_EQ(m->defexpotime, r.defExpo);
    EXPECT_EQ(m->mingain, 100);
    EXPECT_EQ(m->maxgain, r.maxGain);
    EXPECT_EQ(m->defgain, 100);
    EXPECT_EQ(m->maxspeed, r.maxSpeed);
    // The slot must exist before its factory can be read, hence the assertion first.
    const ModelSlot* slot = table.SlotOf(m);
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot->factory, nullptr);
  }
  // The model with two USB 3 rows lists both before their twins.
  std::vector<uint16_t> order;
  // Rows are picked by their first id and kept in table order; other rows may stand between them,
  // but a repeated one would lengthen the list and fail.
  for (const ModelRow& row : ModelTable::StaticRows())
    if (row.pid[0] == 0x1328 || row.pid[0] == 0x1329 || row.pid[0] == 0x15D7 || row.pid[0] == 0x15D8)
      order.push_back(row.pid[0]);
  // Sorting the table by id would give 0x1328, 0x1329, 0x15D7, 0x15D8 and fail here.
  EXPECT_EQ(order, (std::vector<uint16_t>{0x1328, 0x15D7, 0x1329, 0x15D8}));
}

}  // namespace
