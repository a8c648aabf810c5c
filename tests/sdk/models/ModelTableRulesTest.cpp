// The column rules of the model table, row by row, as a host reads the table through the
// exported pointer list: speed defaults, tone curve, conversion gain, colour columns, bin/skip
// default and one class name per model.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/win/Utf.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/usb/ModelTable.h"

namespace {

TEST(ModelTableRules, EveryCameraRowKeepsTheColumnRules) {
  const DeviceModel* const* all = reinterpret_cast<const DeviceModel* const*>(Nembra_all_Model());
  ASSERT_NE(all, nullptr);
  const ModelTable& table = ModelTable::Instance();
  std::map<std::string, std::set<ModelFactory>> factoriesOf;
  std::map<ModelFactory, std::set<std::string>> classesOf;
  int cameras = 0;
  for (size_t i = 0; i < ModelTable::kSlots && all[i]; ++i) {
    const DeviceModel& m = *all[i];
    if (m.preview == 0) continue;  // accessories
    ++cameras;
    const std::string name = win::Utf16ToUtf8(m.name);
    SCOPED_TRACE(name);
    // Opens at its fastest speed, or one lower.
    EXPECT_TRUE(m.defspeed == m.maxspeed || m.defspeed + 1u == m.maxspeed)
        << "defspeed " << int(m.defspeed) << " of " << m.maxspeed;
    const bool mono = (m.flag & FLAG_MONO) != 0;
    EXPECT_EQ(m.curve, mono ? 0 : 1);
    if (mono) {
      for (double v : m.colormatrix) EXPECT_EQ(v, 0.0);
      for (uint32_t v : m.wbgain) EXPECT_EQ(v, 0u);
    } else {
      EXPECT_TRUE(m.wbgain[1] == 256 || m.wbgain[1] == 100) << m.wbgain[1];
    }
    const uint8_t cg = (m.flag & FLAG_CG) ? 1 : 0;
    EXPECT_EQ(m.defcg, cg);
    EXPECT_EQ(m.lutcontrast, cg);
    // The bin/skip default is 0 in every row, bit 5 or not.
    EXPECT_EQ(m.defskip, 0);
    const ModelSlot* slot = table.SlotOf(&m);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(m.cls, nullptr);
    factoriesOf[m.cls].insert(slot->factory);
    classesOf[slot->factory].insert(m.cls);
  }
  EXPECT_GT(cameras, 100);
  // One class name per model, shared by all its rows.
  for (const auto& [cls, factories] : factoriesOf) EXPECT_EQ(factories.size(), 1u) << cls;
  for (const auto& [factory, classes] : classesOf)
    EXPECT_EQ(classes.size(), 1u) << *classes.begin() << " and " << *classes.rbegin();
  EXPECT_EQ(factoriesOf.size(), 77u);
}

}  // namespace
