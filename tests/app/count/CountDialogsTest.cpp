// The filter options dialog and the preset dialogs offscreen: limits read in the user's locale
// (a decimal-comma locale built by the test), what OK stores, options presets, and the
// management dialog's rename, remove, import and export through its file dialogs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>
#include <cstdlib>
#include <memory>

#include "app/core/Md5Digest.h"
#include "app/core/Profile.h"
#include "app/count/CountMethodSaves.h"
#include "app/count/CountOptionDlg.h"
#include "app/count/CountPresetDlg.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"
#include "tests/app/count/CountTestApp.h"

namespace dialogs_test {

void Pump() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Runs `act` on the next modal dialog once it is up.
void OnNextModal(std::function<void(QDialog*)> act) {
  QTimer::singleShot(0, [act] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) act(d);
    else OnNextModal(act);
  });
}

// Answers the next file dialog with the path.
void AnswerFileDialog(const QString& path) {
  OnNextModal([path](QDialog* d) {
    auto* f = qobject_cast<QFileDialog*>(d);
    ASSERT_TRUE(f);
    f->selectFile(path);
    d->accept();
  });
}

// The numeric locale with a decimal comma, built once from the system's locale sources into a
// folder of the test program's own when it is not installed; the C locale again afterwards.
class GermanNumbers {
 public:
  GermanNumbers() {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return;
    static QTemporaryDir folder;
    static const bool built = [] {
      return QProcess::execute(QStringLiteral("localedef"),
                               {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                QStringLiteral("UTF-8"), folder.filePath(QStringLiteral("de_DE.UTF-8"))}) >= 0;
    }();
    if (!built) return;
    setenv("LOCPATH", folder.path().toLocal8Bit().constData(), 1);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  }
  ~GermanNumbers() {
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
  }
  static bool Comma() { return std::string(std::localeconv()->decimal_point) == ","; }
};

class CountDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureCountTestApp();
    store_ = std::make_unique<reg::Registry>(dir_.filePath("machine.ini").toStdString(),
                                             dir_.filePath("user.ini").toStdString(), true);
    profile_ = std::make_unique<Profile>(*store_, "TestCompany", "TestProduct");
  }
  QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
  static count::CountOptions AreaOn() {
    count::CountOptions o;
    o.bEnableArea = 1;
    o.minArea = 10, o.strminArea = u"10";
    return o;
  }
  static QString BoxTexts(const ui::ScriptedPrompter& p) {
    QString all;
    for (const auto& b : p.shown) all += b.text + "|";
    return all;
  }

  QTemporaryDir dir_;
  std::unique_ptr<reg::Registry> store_;
  std::unique_ptr<Profile> profile_;
  ui::ScriptedPrompter prompter_;
  ui::ScopedPrompter scoped_{prompter_};
};

// Limit texts as the user types them: the locale's decimal separator only, blanks around the
// number dropped, nothing after it; a refused text keeps the dialog open with "ids_inputv".
TEST_F(CountDialogsTest, LimitTextsAreNumbersOfTheUsersLocale) {
  struct Case {
    bool comma;
    const char16_t* text;
    bool accepted;
    double value;
    const char16_t* stored;
  } cases[] = {
      {false, u"1e3", true, 1000, u"1e3"},   {false, u" 12 ", true, 12, u"12"},
      {false, u"10.5", true, 10.5, u"10.5"}, {false, u"10,5", false, 0, nullptr},
      {false, u"12 px", false, 0, nullptr},  {true, u"10,5", true, 10.5, u"10,5"},
      {true, u"10.5", false, 0, nullptr},    {true, u"-2,5e1", true, -25, u"-2,5e1"},
      // Not numbers a limit can be compared with.
      {false, u"nan", false, 0, nullptr},    {false, u"1e999", false, 0, nullptr},
      {false, u"-inf", false, 0, nullptr},   {true, u"1e999", false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.text).toStdString() + (c.comma ? " (comma)" : " (point)"));
    std::unique_ptr<GermanNumbers> german;
    if (c.comma) {
      german = std::make_unique<GermanNumbers>();
      ASSERT_TRUE(GermanNumbers::Comma()) << "no decimal-comma locale could be built";
    }
    prompter_.shown.clear();
    profile_->WriteInt("CountOption", "area", -7);
    count::CCountOptionDlg dlg(0x123456, AreaOn(), profile_.get(), nullptr);
    dlg.findChild<QLineEdit*>("1041")->setText(QString::fromStdU16String(c.text));
    dlg.findChild<QPushButton*>("1")->click();
    EXPECT_EQ(c.accepted, dlg.result() == QDialog::Accepted);
    if (!c.accepted) {
      ASSERT_EQ(1u, prompter_.shown.size());
      EXPECT_EQ(LoText("ids_inputv"), prompter_.shown[0].text);
      EXPECT_EQ(ui::Icon::Error, prompter_.shown[0].icon);
      EXPECT_EQ(-7, profile_->GetInt("CountOption", "area", 0));  // nothing stored
      continue;
    }
    EXPECT_TRUE(prompter_.shown.empty()) << BoxTexts(prompter_).toStdString();
    EXPECT_EQ(c.value, dlg.Options().maxArea);
    EXPECT_EQ(std::u16string(c.stored), dlg.Options().strmaxArea);
  }
}

// Limits stored under the other locale (a preset file, a class of an earlier session) read with
// either separator and show with the user's own, so OK takes what the dialog shows.
TEST_F(CountDialogsTest, StoredLimitsShowWithTheUsersSeparator) {
  struct Case {
    bool comma;
    const char* stored;
    const char* shown;
    double value;
  } cases[] = {{true, "10.5", "10,5", 10.5}, {true, "10,5", "10,5", 10.5}, {false, "10,5", "10.5", 10.5},
               {false, "2e3", "2e3", 2000}, {true, "-1.5e1", "-1,5e1", -15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.comma ? " (comma)" : " (point)"));
    std::unique_ptr<GermanNumbers> german;
    if (c.comma) {
      german = std::make_unique<GermanNumbers>();
      ASSERT_TRUE(GermanNumbers::Comma());
    }
    const nlohmann::json j = {{"labelcolor", 1}, {"bEnableArea", 1}, {"strminArea", ""}, {"strmaxArea", c.stored},
                              {"bEnablePerimeter", 0}};
    count::CountOptions o;
    count::CountOptionsFromJson(j, o);
    EXPECT_EQ(c.value, o.maxArea);
    count::CCountOptionDlg dlg(0x0000FF, o, profile_.get(), nullptr);
    EXPECT_EQ(c.shown, dlg.findChild<QLineEdit*>("1041")->text().toStdString());
    dlg.findChild<QCheckBox*>("1076")->click();
    dlg.findChild<QPushButton*>("1")->click();
    EXPECT_EQ(QDialog::Accepted, dlg.result()) << BoxTexts(prompter_).toStdString();
    EXPECT_EQ(c.value, dlg.Options().maxArea);
  }
}

// OK starts disabled and comes on with any change; it stores the colours and switches a new
// class starts with; a range switched off loses its texts and shows empty and disabled again.
TEST_F(CountDialogsTest, OkStoresNewClassDefaultsAndClearsRangesSwitchedOff) {
  count::CountOptions o = AreaOn();
  o.bEnablePerimeter = 1;
  o.strmaxPerimeter = u"40";
  o.maxPerimeter = 40;
  count::CCountOptionDlg dlg(0x0000FF, o, profile_.get(), nullptr);
  auto* ok = dlg.findChild<QPushButton*>("1");
  EXPECT_FALSE(ok->isEnabled());
  dlg.findChild<QLineEdit*>("1048")->setText("50");  // a perimeter limit alone
  EXPECT_TRUE(ok->isEnabled());
  dlg.findChild<QCheckBox*>("1066")->click();  // area off
  EXPECT_FALSE(dlg.findChild<QLineEdit*>("1039")->isEnabled());
  ok->click();
  ASSERT_EQ(QDialog::Accepted, dlg.result());
  const count::CountOptions& r = dlg.Options();
  EXPECT_EQ(0, r.bEnableArea);
  EXPECT_TRUE(r.strminArea.empty() && r.strmaxArea.empty());
  EXPECT_EQ(0, r.minArea);
  EXPECT_EQ(count::kNoLimit, r.maxArea);
  EXPECT_EQ(50, r.maxPerimeter);
  EXPECT_EQ(0, profile_->GetInt("CountOption", "area", -1));
  EXPECT_EQ(1, profile_->GetInt("CountOption", "perimeter", -1));
  EXPECT_EQ(0x0000FF, profile_->GetInt("CountOption", "ocolor", -1));
  EXPECT_EQ(0x00FF00, profile_->GetInt("CountOption", "color", -1));

  count::CCountOptionDlg again(0x0000FF, r, profile_.get(), nullptr);
  EXPECT_FALSE(again.findChild<QCheckBox*>("1066")->isChecked());
  EXPECT_TRUE(again.findChild<QLineEdit*>("1039")->text().isEmpty());
  EXPECT_FALSE(again.findChild<QLineEdit*>("1039")->isEnabled());
  EXPECT_FALSE(again.findChild<QPushButton*>("1")->isEnabled());
}

// Options presets: saved by name into the profile, offered in the menu of the next dialog
// ("&" shown literally), applied with the area range switched on; no 33rd save.
TEST_F(CountDialogsTest, OptionsPresetsSaveApplyAndStopAtThirtyTwo) {
  {
    count::CCountOptionDlg dlg(0x00AA00, AreaOn(), profile_.get(), nullptr);
    dlg.findChild<QLineEdit*>("1041")->setText("500");
    OnNextModal([](QDialog* d) {
      d->findChild<QLineEdit*>("1039")->setText("  Big & round  ");
      d->findChild<QPushButton*>("1")->click();
    });
    dlg.OnPresetMenu(count::kPresetSaveCommand);
    ASSERT_EQ(1u, dlg.Presets().Size());
    EXPECT_EQ(u"Big & round", dlg.Presets().Name(0));
  }
  count::CountOptions off;
  count::CCountOptionDlg dlg(0x0000FF, off, profile_.get(), nullptr);
  ASSERT_EQ(1u, dlg.Presets().Size());
  QMenu* menu = dlg.findChild<QPushButton*>("1542")->menu();
  emit menu->aboutToShow();
  QAction* item = menu->findChild<QAction*>("31529");
  ASSERT_TRUE(item);
  EXPECT_EQ("Big && round", item->text());
  EXPECT_FALSE(dlg.findChild<QCheckBox*>("1066")->isChecked());
  item->trigger();
  EXPECT_TRUE(dlg.findChild<QCheckBox*>("1066")->isChecked());
  EXPECT_TRUE(dlg.findChild<QLineEdit*>("1039")->isEnabled());
  EXPECT_EQ("500", dlg.findChild<QLineEdit*>("1041")->text());
  EXPECT_TRUE(dlg.findChild<QPushButton*>("1")->isEnabled());
  dlg.findChild<QPushButton*>("1")->click();
  EXPECT_EQ(0x00AA00u, dlg.ClassColour());
  EXPECT_EQ(500, dlg.Options().maxArea);

  // Thirty-two presets: "&Save..." opens nothing and stores nothing.
  count::PresetList<count::CountOptionsSave> full(count::kOptionsPresets, &count::CountOptionsSaveToJson,
                                                  &count::CountOptionsSaveFromJson);
  for (int i = 0; i < 32; ++i) full.records.push_back({u"p" + std::u16string(1, char16_t(u'A' + i)), 0, {}});
  ASSERT_TRUE(full.Store(profile_.get()));
  count::CCountOptionDlg fullDlg(0x0000FF, off, profile_.get(), nullptr);
  bool opened = false;
  QTimer::singleShot(0, [&opened] {
    if (QWidget* w = QApplication::activeModalWidget()) opened = true, static_cast<QDialog*>(w)->reject();
  });
  fullDlg.OnPresetMenu(count::kPresetSaveCommand);
  Pump();
  EXPECT_FALSE(opened);
  EXPECT_EQ(32u, fullDlg.Presets().Size());
}

count::PresetList<count::CountColorCubeSave> CubeList() {
  return {count::kColorCubePresets, &count::CountColorCubeSaveToJson, &count::CountColorCubeSaveFromJson};
}
count::PresetList<count::CountOtsuSave> OtsuList() {
  return {count::kOtsuPresets, &count::CountOtsuSaveToJson, &count::CountOtsuSaveFromJson};
}

// Rename: its own name again is fine, another preset's name is refused with the dialog left
// open, a name differing in case is another name, long names are cut to 63 characters. Remove,
// then OK stores the digest of "[]" and "[]"; Cancel stores nothing.
TEST_F(CountDialogsTest, ManagementRenamesRemovesAndStores) {
  auto list = CubeList();
  list.records = {{u"A", u"cells", 24, 0xFF, {}, {}}, {u"b", u"", 48, 0xFF, {}, {}}};
  {
    count::CCountPresetDlg dlg(list, profile_.get(), nullptr);
    auto* table = dlg.findChild<QTableWidget*>("1136");
    auto* rename = dlg.findChild<QPushButton*>("1340");
    EXPECT_FALSE(rename->isEnabled());
    EXPECT_EQ("2", table->item(1, 0)->text());
    table->selectRow(1);
    EXPECT_TRUE(rename->isEnabled());
    bool keptOpen = false;
    OnNextModal([&keptOpen](QDialog* d) {
      d->findChild<QLineEdit*>("1039")->setText("A");
      d->findChild<QPushButton*>("1")->click();
      keptOpen = d->isVisible();
      d->findChild<QPushButton*>("2")->click();
    });
    rename->click();
    EXPECT_TRUE(keptOpen);
    ASSERT_EQ(1u, prompter_.shown.size());
    EXPECT_EQ(LoText("ids_errsamename"), prompter_.shown[0].text);
    EXPECT_EQ(u"b", list.Name(1));
    struct Rename {
      QString typed;
      std::u16string stored;
    } renames[] = {{"b", u"b"}, {"a", u"a"}, {QString(70, 'x'), std::u16string(63, u'x')}};
    for (const Rename& r : renames) {
      table->selectRow(1);
      OnNextModal([&r](QDialog* d) {
        d->findChild<QLineEdit*>("1039")->setText(r.typed);
        d->findChild<QPushButton*>("1")->click();
      });
      rename->click();
      EXPECT_EQ(r.stored, list.Name(1));
      EXPECT_EQ(QString::fromStdU16String(r.stored), table->item(1, 1)->text());
    }
    dlg.findChild<QPushButton*>("2")->click();
    EXPECT_FALSE(profile_->GetBinary("CountColorCubeDlg", "preset1").has_value());
  }
  count::CCountPresetDlg dlg(list, profile_.get(), nullptr);
  auto* table = dlg.findChild<QTableWidget*>("1136");
  for (int i = 0; i < 2; ++i) {
    table->selectRow(0);
    dlg.findChild<QPushButton*>("1343")->click();
  }
  EXPECT_EQ(0, table->rowCount());
  EXPECT_FALSE(dlg.findChild<QPushButton*>("1329")->isEnabled());
  dlg.findChild<QPushButton*>("1")->click();
  const auto stored = profile_->GetBinary("CountColorCubeDlg", "preset1");
  ASSERT_TRUE(stored && stored->size() == 18u);
  uint8_t digest[16];
  Md5::Digest("[]", 2, digest);
  EXPECT_EQ(0, std::memcmp(stored->data(), digest, 16));
  EXPECT_EQ('[', (*stored)[16]);
}

// Files: an export begins with the extension in UTF-16LE; the Otsu manager reads a colour-cube
// file (same extension) and keeps names, categories, colours and options; the colour-cube
// manager refuses an Otsu file and files of other members, with the list unchanged.
TEST_F(CountDialogsTest, ManagementImportsAndExportsThroughItsFileDialogs) {
  auto cube = CubeList();
  count::CountOptions o = AreaOn();
  cube.records = {{u"Red 𝄞", u"Cells", 24, 0x0000FF, o, {{{1, 2, 3, 4, 5, 6}, 0}}}, {u"Blue", u"Nuclei", 48, 0xFF0000, {}, {}}};
  {
    count::CCountPresetDlg dlg(cube, profile_.get(), nullptr);
    AnswerFileDialog(Path("cube.ccpst"));
    dlg.findChild<QPushButton*>("1329")->click();
  }
  QFile f(Path("cube.ccpst"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray all = f.readAll();
  f.close();
  const char prefix[] = {'.', 0, 'c', 0, 'c', 0, 'p', 0, 's', 0, 't', 0};
  ASSERT_GT(all.size(), 29);
  EXPECT_EQ(0, std::memcmp(all.constData(), prefix, 12));
  EXPECT_EQ('[', all[28]);

  auto otsu = OtsuList();
  otsu.records = {{u"kept", u"", 0, {}}};
  {
    count::CCountPresetDlg dlg(otsu, profile_.get(), nullptr);
    AnswerFileDialog(Path("cube.ccpst"));
    dlg.findChild<QPushButton*>("1334")->click();
    EXPECT_EQ(2, dlg.findChild<QTableWidget*>("1136")->rowCount());
    // Saved as Otsu presets from here on.
    AnswerFileDialog(Path("otsu.ccpst"));
    dlg.findChild<QPushButton*>("1329")->click();
  }
  EXPECT_TRUE(prompter_.shown.empty()) << BoxTexts(prompter_).toStdString();
  ASSERT_EQ(2u, otsu.records.size());
  EXPECT_EQ(u"Red 𝄞", otsu.records[0].name);
  EXPECT_EQ(u"Cells", otsu.records[0].category);
  EXPECT_EQ(0x0000FFu, otsu.records[0].color);
  EXPECT_EQ(10, otsu.records[0].extra.minArea);

  // A file of another member, an Otsu file, a damaged one and an oversized one.
  {
    QFile other(Path("other.capst"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    const count::Bytes ext = count::ExtensionBytes(u".capst");
    other.write(reinterpret_cast<const char*>(ext.data()), qint64(ext.size()));
    other.write(all.mid(12));
    QFile damaged(Path("damaged.ccpst"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    QByteArray bytes = all;
    bytes[40] = char(bytes[40] ^ 1);
    damaged.write(bytes);
    QFile big(Path("big.ccpst"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(all.left(12));
    ASSERT_TRUE(big.resize(65ll << 20));
  }
  auto target = CubeList();
  target.records = {{u"mine", u"", 24, 0, {}, {}}};
  count::CCountPresetDlg dlg(target, profile_.get(), nullptr);
  for (const char* name : {"other.capst", "otsu.ccpst", "damaged.ccpst", "big.ccpst"}) {
    SCOPED_TRACE(name);
    prompter_.shown.clear();
    AnswerFileDialog(Path(name));
    dlg.findChild<QPushButton*>("1334")->click();
    ASSERT_EQ(1u, prompter_.shown.size());
    EXPECT_EQ(LoText("ids_errfileformat"), prompter_.shown[0].text);
    EXPECT_EQ(ui::Icon::Warning, prompter_.shown[0].icon);
    ASSERT_EQ(1u, target.Size());
    EXPECT_EQ(u"mine", target.Name(0));
    EXPECT_EQ(1, dlg.findChild<QTableWidget*>("1136")->rowCount());
  }
}

}  // namespace dialogs_test
