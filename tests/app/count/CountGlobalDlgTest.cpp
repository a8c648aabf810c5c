// The global count options dialog on the offscreen platform: the scenario rule, what OK writes
// (and what it keeps with phase fractions), clamps and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include "app/core/Profile.h"
#include "app/count/CountGlobalDlg.h"
#include "platform/registry/Registry.h"
#include "tests/app/count/CountTestApp.h"

namespace global_test {

void App() { EnsureCountTestApp(); }

class CountGlobalDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    store_ = std::make_unique<reg::Registry>(dir_.filePath("machine.ini").toStdString(),
                                             dir_.filePath("user.ini").toStdString(), true);
    profile_ = std::make_unique<Profile>(*store_, "TestCompany", "TestProduct");
  }
  int Stored(const char* entry) const { return profile_->GetInt("CountGlobal", entry, -99); }

  QTemporaryDir dir_;
  std::unique_ptr<reg::Registry> store_;
  std::unique_ptr<Profile> profile_;
};

TEST_F(CountGlobalDlgTest, PhaseFractionsKeepLabelsAndBorders) {
  count::CountGlobalSettings s;
  s.scene = 0, s.os = 1, s.withholes = 7, s.border = 1, s.label = 1, s.labeltype = 2;
  count::CCountGlobalDlg dlg(s, profile_.get());
  auto* scenario = dlg.findChild<QComboBox*>("1143");
  auto* borders = dlg.findChild<QCheckBox*>("1484");
  auto* method = dlg.findChild<QComboBox*>("1070");
  auto* type = dlg.findChild<QComboBox*>("1072");
  ASSERT_TRUE(scenario && borders && method && type);
  EXPECT_TRUE(dlg.findChild<QCheckBox*>("1447")->isChecked());  // 7 shows checked
  EXPECT_EQ(method->currentIndex(), 1);
  scenario->setCurrentIndex(2);
  EXPECT_FALSE(borders->isEnabled());
  EXPECT_FALSE(method->isEnabled());
  EXPECT_FALSE(type->isEnabled());
  borders->setChecked(false);
  method->setCurrentIndex(0);
  dlg.findChild<QPushButton*>("1")->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(s.scene, 2);
  EXPECT_EQ(s.withholes, 1);  // OK stores it as 1
  EXPECT_EQ(s.border, 1);
  EXPECT_EQ(s.label, 1);
  EXPECT_EQ(Stored("scene"), 2);
  EXPECT_EQ(Stored("withholes"), 1);
  EXPECT_EQ(Stored("os"), 1);
  EXPECT_EQ(Stored("border"), -99);
  EXPECT_EQ(Stored("label"), -99);

  // Back to another scenario: the earlier label and border values show again and are written.
  count::CCountGlobalDlg again(s, profile_.get());
  again.findChild<QComboBox*>("1143")->setCurrentIndex(1);
  EXPECT_TRUE(again.findChild<QCheckBox*>("1484")->isEnabled());
  EXPECT_TRUE(again.findChild<QCheckBox*>("1484")->isChecked());
  EXPECT_EQ(again.findChild<QComboBox*>("1070")->currentIndex(), 1);
  again.findChild<QPushButton*>("1")->click();
  EXPECT_EQ(Stored("border"), 1);
  EXPECT_EQ(Stored("labeltype"), 2);
}

TEST_F(CountGlobalDlgTest, CancelChangesNothing) {
  count::CountGlobalSettings s;
  s.scene = 1;
  count::CCountGlobalDlg dlg(s, profile_.get());
  dlg.findChild<QComboBox*>("1143")->setCurrentIndex(0);
  dlg.findChild<QPushButton*>("2")->click();
  EXPECT_EQ(s.scene, 1);
  EXPECT_EQ(Stored("scene"), -99);
}

}  // namespace global_test

#include "app/count/CountPresets.h"

namespace global_test {

// Preset bytes in the profile: missing or too short values leave the caller's list alone; what
// is stored reads back as it was written.
TEST_F(CountGlobalDlgTest, PresetBytesInTheProfile) {
  count::Bytes bytes{1, 2, 3};
  EXPECT_FALSE(count::LoadPresetBytes(profile_.get(), count::kAutoPresets, bytes));
  EXPECT_TRUE(bytes.empty());
  const uint8_t shortValue[16] = {};
  ASSERT_TRUE(profile_->WriteBinary("CountAutoDlg", "preset1", shortValue, sizeof shortValue));
  EXPECT_FALSE(count::LoadPresetBytes(profile_.get(), count::kAutoPresets, bytes));
  const count::Bytes stored = count::SerializeCountAutoPresets({{u"one", 48, {}}});
  ASSERT_TRUE(count::StorePresetBytes(profile_.get(), count::kAutoPresets, stored));
  EXPECT_FALSE(count::StorePresetBytes(profile_.get(), count::kAutoPresets, {}));
  ASSERT_TRUE(count::LoadPresetBytes(profile_.get(), count::kAutoPresets, bytes));
  EXPECT_EQ(bytes, stored);
  const auto list = count::DeserializeCountAutoPresets(bytes);
  ASSERT_TRUE(list && list->size() == 1);
  EXPECT_EQ((*list)[0].bits, 48);
  // An empty list stores the digest of "[]" and "[]".
  const count::Bytes empty = count::SerializeCountAutoPresets({});
  ASSERT_EQ(empty.size(), 18u);
  EXPECT_EQ(empty[16], '[');
  EXPECT_EQ(empty[17], ']');
}

}  // namespace global_test
