// The column rules of the model table, row by row, as a host reads the table through the
// exported pointer list: speed defaults, tone curve, conversion gain, colour columns, bin/skip
// default, one class name per model and display names shared by later issues of a product.
#include <gtest/gtest.h>

#include <array>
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
  std::map<std::string, std::string> nameOf;  // by class: the model's display name
  std::map<std::string, std::set<std::string>> modelsNamed;
  std::map<std::string, std::array<uint32_t, 3>> gainsOf;  // by class: its first row's gains
  int cameras = 0, greenHundred = 0;
  const std::string usb2 = "(USB2.0)";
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
      greenHundred += m.wbgain[1] == 100;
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
    // A twin row is its model's name with "(USB2.0)" appended and repeats its gains; every row
    // of a model carries the model's one name.
    const bool twin = (m.flag & FLAG_USB30_OVER_USB20) != 0;
    const bool suffixed = name.size() > usb2.size() && name.compare(name.size() - usb2.size(), usb2.size(), usb2) == 0;
    EXPECT_EQ(suffixed, twin);
    const std::string base = suffixed ? name.substr(0, name.size() - usb2.size()) : name;
    EXPECT_EQ(nameOf.emplace(m.cls, base).first->second, base) << m.cls;
    modelsNamed[base].insert(m.cls);
    const std::array<uint32_t, 3> gains{m.wbgain[0], m.wbgain[1], m.wbgain[2]};
    EXPECT_EQ(gainsOf.emplace(m.cls, gains).first->second, gains) << m.cls;
  }
  EXPECT_GT(cameras, 100);
  // One class name per model, shared by all its rows.
  for (const auto& [cls, factories] : factoriesOf) EXPECT_EQ(factories.size(), 1u) << cls;
  for (const auto& [factory, classes] : classesOf)
    EXPECT_EQ(classes.size(), 1u) << *classes.begin() << " and " << *classes.rbegin();
  EXPECT_EQ(factoriesOf.size(), 77u);
  // A name is kept by at most three models: 52 names, 30 of one model, 19 of two, 3 of three.
  std::map<size_t, int> namesByModels;
  for (const auto& [name, models] : modelsNamed) {
    EXPECT_LE(models.size(), 3u) << name;
    ++namesByModels[models.size()];
  }
  EXPECT_EQ(modelsNamed.size(), 52u);
  EXPECT_EQ(namesByModels, (std::map<size_t, int>{{1, 30}, {2, 19}, {3, 3}}));
  // Green is 100 on the gain scale of five colour rows, 256 in the others.
  EXPECT_EQ(greenHundred, 5);
}

}  // namespace
