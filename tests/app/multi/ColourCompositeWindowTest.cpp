// The colour composite, the dye dialog and the dye list editor offscreen: the composite dialog
// over a recording owner, and the menu paths through the shown main window.
#include "TestPaths.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/ColourComposites.h"
#include "app/core/DyeListEditor.h"
#include "app/core/Md5Digest.h"
#include "app/core/Profile.h"
#include "app/frame/ImageResultMessage.h"
#include "app/multi/ColorCompositeDlg.h"
#include "app/multi/ColourCompositeModule.h"
#include "app/multi/CompositePresetDlgs.h"
#include "app/multi/DyeListDlg.h"
#include "app/multi/DyeTable.h"
#include "app/multi/HslColor.h"
#include "app/multi/SelectColorDlg.h"
#include "app/shell/AppCommands.h"
#include "app/view/ViewColour.h"
#include "platform/florix/Florix.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/MenuEntries.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// A grey image of the given depth: every sample v(x) = 10 + 20 x.
PackedDib* CompositeGrey(int w, int h, unsigned bits) {
  PackedDib* d = PackedDib::Create(w, h, bits);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = d->Bits() + size_t(y) * d->Stride();
    for (int x = 0; x < w; ++x) {
      const int v = 10 + 20 * x;
      if (bits == 8) row[x] = uint8_t(v);
      else if (bits == 24) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t(v);
      else for (int c = 0; c < 3; ++c) reinterpret_cast<uint16_t*>(row)[3 * x + c] = uint16_t(v);
    }
  }
  return d;
}

// Records every 1146 notification: its code and, for code 0, the result's first pixel.
class CompositeOwner : public QObject, public ui::MessageTarget {
 public:
  CompositeOwner() {
    OnMessage(1146, [this](ui::MessageEvent& m) -> LRESULT {
      auto* r = reinterpret_cast<ImageResultRecord*>(m.wParam);
      codes.push_back(int(m.lParam));
      if (m.lParam == 2) exported = r->image, r->image = nullptr;
      if (m.lParam == 0 && r->image) last = r->image;
      return 0;
    });
  }
  ~CompositeOwner() override { PackedDib::Free(exported); }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  std::vector<int> codes;
  const PackedDib* last = nullptr;
  PackedDib* exported = nullptr;
};

// Environment of one test: its profile in force, its own user data folder (the dye files).
class CompositeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    Env().profile = profile_.profile.get();
    context_.profile = profile_.profile.get();
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
  }
  void TearDown() override {
    prompter_.reset();
    Env().profile = nullptr;
    if (savedData_.isEmpty()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", savedData_);
    for (PackedDib* d : images_) PackedDib::Free(d);
  }
  const PackedDib* Keep(PackedDib* d) {
    images_.push_back(d);
    return d;
  }
  std::vector<core::CompositeImageEntry> Entries(std::initializer_list<std::pair<const char*, unsigned>> list) {
    std::vector<core::CompositeImageEntry> out;
    for (const auto& [path, bits] : list) out.push_back({path, Keep(CompositeGrey(6, 4, bits)), 0.25});
    out.push_back({});
    return out;
  }
  static void WriteUserDyes(const std::string& text) {
    std::ofstream(UserDyeFilePath(), std::ios::binary) << text;
  }

  QTemporaryDir data_;
  QByteArray savedData_;
  TempProfile profile_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  std::vector<PackedDib*> images_;
  // The composite dialogs' context: the test's profile.
  core::ModuleRegistry registry_;
  core::AppContext context_{registry_};
};

template <class W>
W* CompositeControl(QWidget* w, const char* name) {
  W* c = w ? w->findChild<W*>(name) : nullptr;
  EXPECT_TRUE(c) << name;
  return c;
}

QAction* MenuAction(QMenu* menu, uint32_t id) {
  for (QAction* a : menu->findChildren<QAction*>())
    if (a->objectName() == QString::number(id)) return a;
  return nullptr;
}

void SelectRows(QTableView* list, std::initializer_list<int> rows) {
  list->clearSelection();
  for (int r : rows)
    list->selectionModel()->select(list->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  PumpEvents();
}

// Makes every source image a channel through Add with the colours given (white: background box).
void AddChannels(CDialogColorComposite& dlg, std::initializer_list<int> buttons) {
  for (int button : buttons) {
    OnModal([button](QDialog* d) {
      if (button == 1059) CompositeControl<QCheckBox>(d, "1059")->click();
      else CompositeControl<QPushButton>(d, QString::number(button).toUtf8().constData())->click();
      d->accept();
    });
    dlg.OnAdd();
  }
}

}  // namespace

TEST_F(CompositeDialogTest, LoadImagesTakesImagesOfTheFirstSizeAndCompatibleDepths) {
  struct Case {
    std::vector<std::pair<const char*, unsigned>> images;
    std::vector<QString> names;
  } cases[] = {
      {{{"/d/a.bmp", 24}, {"/d/b.png", 8}}, {"a.bmp", "b.png"}},
      {{{"/d/a.tif", 48}, {"/d/b.tif", 36}}, {"a.tif"}},
      {{{"/d/a.tif", 36}, {"/d/b.tif", 36}, {"/d/c.bmp", 24}}, {"a.tif", "b.tif"}},
      {{{"", 24}, {"/d/b.bmp", 24}}, {"b.bmp"}},
  };
  for (const Case& c : cases) {
    CompositeOwner owner;
    CDialogColorComposite dlg(context_, false);
    std::vector<core::CompositeImageEntry> entries;
    for (const auto& [path, bits] : c.images) entries.push_back({path, Keep(CompositeGrey(6, 4, bits)), 0});
    entries.push_back({});
    ASSERT_TRUE(dlg.LoadImages(&owner, entries));
    std::vector<QString> names;
    for (const CompositeItem& it : dlg.state.items) names.push_back(it.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(CompositeControl<QComboBox>(dlg.Window(), "1178")->count(), int(c.names.size()));
    ASSERT_TRUE(dlg.state.result);
    EXPECT_EQ(dlg.state.result->biBitCount, c.images[0].second == 8 || c.images[0].second == 24 ? 24 : c.images[0].second);
    dlg.CloseWindow();
    EXPECT_EQ(owner.codes.back(), 3);
  }
  // Nothing usable: the dialog opens empty, without a result image.
  CompositeOwner owner;
  CDialogColorComposite dlg(context_, false);
  ASSERT_TRUE(dlg.LoadImages(&owner, Entries({{"", 24}})));
  EXPECT_TRUE(dlg.state.items.empty());
  EXPECT_EQ(dlg.state.result, nullptr);
}

TEST_F(CompositeDialogTest, ChannelsComposeAndNotifyTheOwner) {
  CompositeOwner owner;
  CDialogColorComposite dlg(context_, false);
  ASSERT_TRUE(dlg.LoadImages(&owner, Entries({{"/d/a.bmp", 24}, {"/d/b.bmp", 8}})));
  dlg.Window()->show();
  // Red button (selects 0x0300FF) for the first, green for the second.
  AddChannels(dlg, {1174, 1642});
  ASSERT_EQ(dlg.RowCount(), 2);
  ASSERT_EQ(owner.last, dlg.state.result);
  const uint8_t* px = dlg.state.result->Bits() + 3;  // pixel x = 1: v = 30
  EXPECT_EQ(px[2], 30);
  EXPECT_EQ(px[1], 30);
  EXPECT_EQ(px[0], uint8_t(3 * 30 / 255));
  EXPECT_EQ(dlg.GetTipText(1), LoText("ids_color") + ": 0, 255, 0");
  // Selected mode without a selection: the adjusting controls are off.
  auto* list = CompositeControl<QTableView>(dlg.Window(), "1185");
  list->clearSelection();
  PumpEvents();
  for (const char* name : {"1346", "1350", "1225", "1213", "1205", "1251"})
    EXPECT_FALSE(CompositeControl<QPushButton>(dlg.Window(), name)->isEnabled()) << name;
  // The brightness, contrast and gamma sliders with their value boxes and what each sets.
  const struct {
    const char *slider, *edit;
    int32_t CompositeItem::*channel;
    int32_t CompositeState::*overall;
  } sliders[] = {{"1232", "1237", &CompositeItem::brightness, &CompositeState::brightness},
                 {"1240", "1245", &CompositeItem::contrast, &CompositeState::contrast},
                 {"1242", "1308", &CompositeItem::gamma, &CompositeState::gamma}};
  for (const auto& s : sliders) EXPECT_FALSE(CompositeControl<QSlider>(dlg.Window(), s.slider)->isEnabled()) << s.slider;
  EXPECT_EQ(CompositeControl<QLineEdit>(dlg.Window(), "1228")->text(), "X:");
  // With the first row selected the arrows and sliders adjust that channel; All the whole.
  SelectRows(list, {0});
  CompositeControl<QPushButton>(dlg.Window(), "1213")->click();
  EXPECT_EQ(dlg.state.items[0].offsetX, 1);
  EXPECT_EQ(CompositeControl<QLineEdit>(dlg.Window(), "1228")->text(), "X:  1");
  int position = 10;  // a slider's top is 100
  for (const auto& s : sliders) {
    SCOPED_TRACE(s.slider);
    auto* slider = CompositeControl<QSlider>(dlg.Window(), s.slider);
    ASSERT_TRUE(slider->isEnabled());
    slider->setValue(position);
    EXPECT_EQ(dlg.state.items[0].*s.channel, 100 - position);
    EXPECT_EQ(dlg.state.items[1].*s.channel, 50);
    EXPECT_EQ(dlg.state.*s.overall, 50);
    EXPECT_EQ(CompositeControl<QLineEdit>(dlg.Window(), s.edit)->text(), QString::number(100 - position));
    position += 10;
  }
  CompositeControl<QAbstractButton>(dlg.Window(), "1195")->click();
  CompositeControl<QPushButton>(dlg.Window(), "1346")->click();
  EXPECT_EQ(dlg.state.offsetY, 1);
  EXPECT_EQ(dlg.state.items[0].offsetY, 0);
  for (const auto& s : sliders) {
    SCOPED_TRACE(s.slider);
    auto* slider = CompositeControl<QSlider>(dlg.Window(), s.slider);
    EXPECT_EQ(slider->value(), 50);  // the overall value shows
    slider->setValue(0);
    EXPECT_EQ(dlg.state.*s.overall, 100);
    EXPECT_EQ(CompositeControl<QLineEdit>(dlg.Window(), s.edit)->text(), "100");
  }
  EXPECT_EQ(dlg.state.items[0].brightness, 90);
}

TEST_F(CompositeDialogTest, DeletingTheOnlyChannelLeavesABlackResultAndNoItemMenu) {
  CompositeOwner owner;
  CDialogColorComposite dlg(context_, false);
  ASSERT_TRUE(dlg.LoadImages(&owner, Entries({{"/d/a.bmp", 24}})));
  AddChannels(dlg, {1204});
  ASSERT_EQ(dlg.RowCount(), 1);
  EXPECT_NE(dlg.state.result->Bits()[3], 0);
  SelectRows(CompositeControl<QTableView>(dlg.Window(), "1185"), {0});
  dlg.OnItemCommand(composite_ids::kDelete);
  EXPECT_EQ(dlg.RowCount(), 0);
  const PackedDib* r = dlg.state.result;
  EXPECT_TRUE(std::all_of(r->Bits(), r->Bits() + r->PixelBytes(), [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(CompositeControl<QToolButton>(dlg.Window(), "1181")->isEnabled());
  EXPECT_EQ(owner.codes.back(), 0);
  // Export hands a copy over with code 2; Reset notifies code 1.
  AddChannels(dlg, {1204});
  SelectRows(CompositeControl<QTableView>(dlg.Window(), "1185"), {0});
  dlg.OnItemCommand(composite_ids::kExport);
  ASSERT_TRUE(owner.exported);
  EXPECT_EQ(owner.exported->biBitCount, 24);
  dlg.OnItemCommand(composite_ids::kResetAll);
  EXPECT_EQ(owner.codes.back(), 1);
  EXPECT_EQ(dlg.RowCount(), 0);
}

TEST_F(CompositeDialogTest, PresetsSaveApplyAndShowInTheMenu) {
  CompositeOwner owner;
  CDialogColorComposite dlg(context_, false);
  ASSERT_TRUE(dlg.LoadImages(&owner, Entries({{"/d/1.bmp", 24}, {"/d/2.bmp", 24}, {"/d/3.bmp", 24}, {"/d/4.bmp", 24}})));
  AddChannels(dlg, {1174, 1642, 1276});
  OnModal([](QDialog* d) {
    CompositeControl<QLineEdit>(d, "1039")->setText("R&G");
    d->accept();
  });
  dlg.SavePreset();
  ASSERT_EQ(dlg.presets.size(), 1u);
  EXPECT_EQ(dlg.presets[0].channels.size(), 3u);
  QMenu menu;
  dlg.BuildPresetMenu(&menu);
  QAction* entry = MenuAction(&menu, composite_ids::kFirstPreset);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text(), "R&&G");
  EXPECT_FALSE(entry->isEnabled());  // three channels, four images
  EXPECT_EQ(MenuAction(&menu, composite_ids::kExposureAndGain), nullptr);
  // A duplicate name is refused and the prompt stays.
  OnModal([this](QDialog* d) {
    CompositeControl<QLineEdit>(d, "1039")->setText("R&G");
    d->accept();
    EXPECT_EQ(script_.shown.size(), 1u);
    EXPECT_TRUE(d->isVisible());
    d->reject();
  });
  dlg.SavePreset();
  ASSERT_EQ(dlg.presets.size(), 1u);
  // A four-channel preset applied makes every image a channel in load order.
  CompositePreset four;
  four.name = "four";
  four.brightness = four.contrast = four.gamma = 50;
  four.offsetX = 2;
  for (uint32_t colour : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0x123456u}) {
    CompositePresetChannel c;
    c.colour = colour;
    c.brightness = c.contrast = c.gamma = 50;
    four.channels.push_back(c);
  }
  four.channels[3].background = 1;
  dlg.presets.push_back(four);
  dlg.ApplyPreset(1);
  ASSERT_EQ(dlg.RowCount(), 4);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(dlg.RowItem(row)->name, QString("%1.bmp").arg(row + 1));
  EXPECT_EQ(dlg.RowItem(1)->colour, 0x00FF00u);
  EXPECT_EQ(dlg.RowItem(3)->colour, 0xFFFFFFu);
  EXPECT_EQ(dlg.state.offsetX, 2);
  // The stored list holds the saved preset.
  std::vector<CompositePreset> stored;
  ASSERT_EQ(LoadStoredPresets(profile_.profile.get(), stored), StoredPresets::kRead);
  EXPECT_EQ(stored.size(), 1u);
}

TEST_F(CompositeDialogTest, ManagerImportsExportsAndStoresOnlyOnOk) {
  QTemporaryDir files;
  CompositePreset a, b;
  a.name = "a";
  b.name = "b";
  ASSERT_TRUE(StorePresets(profile_.profile.get(), {a}));
  const QString good = files.filePath("two.ccp");
  {
    CCompositeManDlg export2({a, b}, profile_.profile.get());
    ASSERT_TRUE(export2.Export(good));
  }
  QFile goodFile(good);
  ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
  const QByteArray bytes = goodFile.readAll();
  // Files that are no preset list: the list stays and the user is told.
  struct Damaged {
    const char* name;
    QByteArray bytes;
  } damaged[] = {
      {"digest.ccp", bytes},
      {"form.ccp", bytes},
      {"short.ccp", bytes.left(20)},
      {"longer.ccp", bytes + "X"},
  };
  damaged[0].bytes[40] = 'X';
  damaged[1].bytes[2] = 'X';
  CCompositeManDlg manager({a}, profile_.profile.get());
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.name);
    QFile f(files.filePath(d.name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(d.bytes);
    f.close();
    script_.shown.clear();
    EXPECT_FALSE(manager.Import(f.fileName()));
    ASSERT_EQ(manager.Presets().size(), 1u);
    EXPECT_EQ(manager.Presets()[0].name, "a");
    ASSERT_EQ(script_.shown.size(), 1u);
    EXPECT_EQ(script_.shown[0].text, LoText("ids_errfileformat"));
  }
  script_.shown.clear();
  EXPECT_TRUE(manager.Import(good));
  EXPECT_EQ(manager.Presets().size(), 2u);
  EXPECT_TRUE(script_.shown.empty());
  manager.reject();
  std::vector<CompositePreset> stored;
  ASSERT_EQ(LoadStoredPresets(profile_.profile.get(), stored), StoredPresets::kRead);
  EXPECT_EQ(stored.size(), 1u);
  // Removing every preset and OK stores an empty list.
  CCompositeManDlg remove({a}, profile_.profile.get());
  remove.show();
  auto* list = CompositeControl<QTableWidget>(&remove, "1136");
  list->selectRow(0);
  CompositeControl<QPushButton>(&remove, "1343")->click();
  EXPECT_TRUE(remove.Presets().empty());
  remove.accept();
  EXPECT_EQ(profile_->GetBinary("ColorComposite", "save")->size(), 36u);
}

TEST_F(CompositeDialogTest, PresetFilesUpToTheSizeLimitImportAndALargerOneIsRefused) {
  // One preset whose name fills the file to 16 MiB exactly.
  constexpr size_t kLimit = size_t(16) << 20;
  CompositePreset big;
  big.name = QString(qsizetype((kLimit - 64) / 2), QChar('n'));
  std::vector<uint8_t> bytes = CompositePresetWrite({big});
  ASSERT_EQ(bytes.size(), kLimit);
  QTemporaryDir files;
  const auto write = [&](const char* name) {
    QFile f(files.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return f.fileName();
  };
  const QString atLimit = write("limit.ccp");
  // One byte more, with the digest made over it: well formed, only too large.
  bytes.push_back(0);
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytes.data() + 32, uint32_t(bytes.size() - 32));
  MD5Final(bytes.data() + 16, &ctx);
  ASSERT_EQ(CompositePresetRead(bytes.data(), bytes.size()).size(), 1u);
  const QString over = write("over.ccp");

  CompositePreset a;
  a.name = "a";
  CCompositeManDlg manager({a}, profile_.profile.get());
  EXPECT_FALSE(manager.Import(over));
  ASSERT_EQ(manager.Presets().size(), 1u);
  EXPECT_EQ(manager.Presets()[0].name, "a");
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_errfileformat"));
  EXPECT_TRUE(manager.Import(atLimit));
  ASSERT_EQ(manager.Presets().size(), 1u);
  EXPECT_EQ(manager.Presets()[0].name.size(), big.name.size());
  EXPECT_EQ(script_.shown.size(), 1u);
}

TEST_F(CompositeDialogTest, DamagedStoredPresetsAreReportedAndKeptUntilTheUserStoresAList) {
  CompositePreset kept;
  kept.name = "kept";
  kept.brightness = kept.contrast = kept.gamma = 50;
  kept.channels.resize(1);
  const std::vector<uint8_t> good = CompositePresetWrite({kept});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"wrong digest", good},
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
      {"longer with a bad digest", good},
  };
  cases[0].bytes[good.size() - 1] ^= 0x01;
  cases[2].bytes.insert(cases[2].bytes.end(), {1, 2, 3, 4});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(StorePresets(profile_.profile.get(), {kept}));
    CompositeOwner owner;
    CDialogColorComposite dlg(context_, false);
    ASSERT_TRUE(dlg.LoadImages(&owner, Entries({{"/d/a.bmp", 24}})));
    ASSERT_EQ(dlg.presets.size(), 1u);
    dlg.CloseWindow();
    ASSERT_TRUE(profile_->WriteBinary("ColorComposite", "save", c.bytes.data(), c.bytes.size()));
    const auto storedBytes = [this] { return *profile_->GetBinary("ColorComposite", "save"); };

    // The next use reads the damaged value: the message, the list of the last use, the bytes.
    script_.shown.clear();
    ASSERT_TRUE(dlg.LoadImages(&owner, Entries({{"/d/a.bmp", 24}})));
    ASSERT_EQ(script_.shown.size(), 1u);
    EXPECT_EQ(script_.shown[0].text, LoText("ids_errfileformat"));
    ASSERT_EQ(dlg.presets.size(), 1u);
    EXPECT_EQ(dlg.presets[0].name, "kept");
    QMenu menu;
    dlg.BuildPresetMenu(&menu);
    QAction* entry = MenuAction(&menu, composite_ids::kFirstPreset);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_EQ(storedBytes(), c.bytes);

    // The manager over it: told again, shows the list in use; Cancel writes nothing.
    int rows = -1;
    OnModal([&rows](QDialog* d) {
      rows = CompositeControl<QTableWidget>(d, "1136")->rowCount();
      d->reject();
    });
    dlg.OnPresetCommand(composite_ids::kManagePresets);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(script_.shown.size(), 2u);
    EXPECT_EQ(storedBytes(), c.bytes);
    ASSERT_EQ(dlg.presets.size(), 1u);

    // Saving a preset is the user's act: the list in use and the new preset replace the value.
    AddChannels(dlg, {1174});
    OnModal([](QDialog* d) {
      CompositeControl<QLineEdit>(d, "1039")->setText("new");
      d->accept();
    });
    dlg.SavePreset();
    std::vector<CompositePreset> stored;
    ASSERT_EQ(LoadStoredPresets(profile_.profile.get(), stored), StoredPresets::kRead);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "kept");
    EXPECT_EQ(stored[1].name, "new");
    dlg.CloseWindow();
  }
}

TEST_F(CompositeDialogTest, SourceImagesMoveUpTogetherAndNotPastTheTop) {
  std::vector<CompositeItem> items(4);
  for (int i = 0; i < 4; ++i) items[size_t(i)].name = QString::number(i + 1);
  CCompositeAvaDlg dlg(items);
  dlg.show();
  auto* list = CompositeControl<QTableWidget>(&dlg, "1136");
  const auto names = [&] {
    QString s;
    for (const CompositeItem& it : dlg.Items()) s += it.name;
    return s;
  };
  list->clearSelection();
  list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  dlg.OnUp();
  EXPECT_EQ(names(), "2314");
  std::vector<int> selected;
  for (const QModelIndex& i : list->selectionModel()->selectedRows()) selected.push_back(i.row());
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<int>{0, 1}));
  dlg.OnUp();  // row 1 is among them: nothing moves
  EXPECT_EQ(names(), "2314");
  dlg.OnDown();
  EXPECT_EQ(names(), "1234");
  list->selectAll();
  dlg.OnRemove();
  EXPECT_TRUE(dlg.Items().empty());
}

TEST_F(CompositeDialogTest, SelectColorButtonsDyesAndCancel) {
  WriteUserDyes("h\r\n507\t488\t0\t255\t0\tGFP\r\n519\t495\t0\t255\t0\tAnother\r\n-1\t-1\t-1\t-1\t-1");
  CDialogSelectColor dlg(0x0000FF, QString());
  CompositeControl<QPushButton>(&dlg, "1174")->click();
  EXPECT_EQ(dlg.chosen, 0x0300FFu);
  EXPECT_EQ(CompositeControl<QLineEdit>(&dlg, "1268")->text(), "Red: 255, Green: 000, Blue: 003");
  EXPECT_EQ(CompositeControl<QSlider>(&dlg, "1263")->value(), NearestHue(0x0300FF));
  // Green selects the first dye of that colour in the list's order.
  CompositeControl<QPushButton>(&dlg, "1642")->click();
  EXPECT_EQ(CompositeControl<QComboBox>(&dlg, "1280")->currentText(), "Another");
  dlg.accept();
  EXPECT_EQ(dlg.dyeName, "Another");
  // Cancel gives -1 and leaves the name.
  QString name = "kept";
  OnModal([](QDialog* d) { d->reject(); });
  EXPECT_EQ(SelectDyeColor(nullptr, 0x00FF00, &name), -1);
  EXPECT_EQ(name, "kept");
  // A given dye name with its colour is selected by itself.
  CDialogSelectColor named(0x00FF00, "GFP");
  EXPECT_EQ(named.choiceSource, CDialogSelectColor::kDye);
  EXPECT_EQ(CompositeControl<QComboBox>(&named, "1280")->currentText(), "GFP");
  // The background box turns the colour choice off.
  CDialogAddImage add(0x0000FF, QString(), true, false);
  CompositeControl<QCheckBox>(&add, "1059")->click();
  EXPECT_TRUE(add.background);
  EXPECT_FALSE(CompositeControl<QPushButton>(&add, "1174")->isEnabled());
  EXPECT_FALSE(CompositeControl<QSlider>(&add, "1263")->isEnabled());
}

TEST_F(CompositeDialogTest, DyeListEditorProposesNamesChecksValuesAndSavesSorted) {
  WriteUserDyes("header line\r\n507\t488\t0\t255\t0\tZeta\r\n461\t358\t0\t0\t255\talpha\r\n-1\t-1\t-1\t-1\t-1");
  int proposed = 0;  // the program run's count, from its start
  CDialogDyeList editor(proposed);
  editor.show();
  auto* names = CompositeControl<QComboBox>(&editor, "1003");
  ASSERT_EQ(names->count(), 2);
  EXPECT_EQ(names->itemText(0), "alpha");
  EXPECT_EQ(editor.emission, 461);
  EXPECT_FALSE(editor.modified);
  // 900 typed into the emission box brings back the previous value.
  auto* emission = CompositeControl<QLineEdit>(&editor, "1011");
  emission->setText("900");
  emit emission->editingFinished();
  EXPECT_EQ(emission->text(), "461");
  EXPECT_FALSE(editor.modified);
  emission->setText("470");
  emit emission->editingFinished();
  EXPECT_TRUE(editor.modified);
  EXPECT_TRUE(CompositeControl<QPushButton>(&editor, "1028")->isEnabled());
  // New: the changed dye is saved first (Yes), then the proposals count up, also past a cancel.
  std::vector<QString> proposals;
  script_.answers = {ui::IDYES};
  OnModal([&](QDialog* d) {
    proposals.push_back(CompositeControl<QLineEdit>(d, "1031")->text());
    d->reject();
  });
  CompositeControl<QPushButton>(&editor, "1022")->click();
  OnModal([&](QDialog* d) {
    auto* edit = CompositeControl<QLineEdit>(d, "1031");
    proposals.push_back(edit->text());
    edit->setText("Zeta");  // exists: asked again
    d->accept();
    OnModal([&](QDialog* again) {
      proposals.push_back(CompositeControl<QLineEdit>(again, "1031")->text());
      CompositeControl<QLineEdit>(again, "1031")->setText("M" + QString(150, QChar(0x00FC)));
      again->accept();
    });
  });
  CompositeControl<QPushButton>(&editor, "1022")->click();
  EXPECT_EQ(proposals, (std::vector<QString>{"New Dye 1", "New Dye 2", "New Dye 3"}));
  EXPECT_EQ(proposed, 3);
  // The user copy: the header as read, the dyes sorted by name, the edit kept.
  DyeTable saved;
  ASSERT_TRUE(ReadDyeTable(saved, DyeRangeCheck::kWavelengths));
  EXPECT_EQ(saved.header, "header line");
  ASSERT_EQ(saved.dyes.size(), 3u);
  EXPECT_EQ(saved.dyes[0].name, "alpha");
  EXPECT_EQ(saved.dyes[0].emission, 470);
  EXPECT_EQ(saved.dyes[1].name, "M" + QString(150, QChar(0x00FC)));
  EXPECT_EQ(saved.dyes[1].excitation, 546);
  EXPECT_EQ(saved.dyes[2].name, "Zeta");
}

TEST_F(CompositeDialogTest, DyeListEditorWithoutAFileStartsEmptyAndWritesNothing) {
  int proposed = 0;
  CDialogDyeList editor(proposed);
  ASSERT_FALSE(script_.shown.empty());
  EXPECT_EQ(script_.shown[0].text, LoText("ids_extraopenfail"));
  EXPECT_EQ(CompositeControl<QComboBox>(&editor, "1003")->count(), 0);
  editor.reject();
  EXPECT_FALSE(std::filesystem::exists(UserDyeFilePath()));
}

TEST_F(CompositeDialogTest, DyeFilesUpToTheSizeLimitReadAndALargerOneIsRefusedAndKept) {
  // A long header fills the file to 4 MiB exactly.
  constexpr size_t kLimit = size_t(4) << 20;
  const std::string dyes = "\r\n507\t488\t0\t255\t0\tGFP\r\n-1\t-1\t-1\t-1\t-1";
  const std::string atLimit = std::string(kLimit - dyes.size(), 'h') + dyes;
  ASSERT_EQ(atLimit.size(), kLimit);
  const auto userBytes = [] {
    std::ifstream in(UserDyeFilePath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  int proposed = 0;
  WriteUserDyes(atLimit);
  {
    CDialogDyeList editor(proposed);
    EXPECT_TRUE(script_.shown.empty());
    auto* names = CompositeControl<QComboBox>(&editor, "1003");
    ASSERT_EQ(names->count(), 1);
    EXPECT_EQ(names->itemText(0), "GFP");
    editor.reject();
  }
  // One byte more: not read. Without a shipped copy the editor says so and starts empty; the
  // file is left as it is, and so is it after the editor closes.
  const std::string over = atLimit + "\n";
  WriteUserDyes(over);
  {
    CDialogDyeList editor(proposed);
    ASSERT_EQ(script_.shown.size(), 1u);
    EXPECT_EQ(script_.shown[0].text, LoText("ids_extraopenfail"));
    EXPECT_EQ(CompositeControl<QComboBox>(&editor, "1003")->count(), 0);
    editor.reject();
  }
  EXPECT_TRUE(userBytes() == over);
  // The composite dialog has no dyes from it and writes nothing either.
  CompositeOwner owner;
  CDialogColorComposite dlg(context_, false);
  ASSERT_TRUE(dlg.LoadImages(&owner, Entries({{"/d/a.bmp", 24}})));
  EXPECT_TRUE(dlg.dyes.empty());
  dlg.CloseWindow();
  EXPECT_TRUE(userBytes() == over);
}

// ---- through the main window --------------------------------------------------------------------

namespace {

// A colour composite module of the test's own in force while it lives: its state (the count of
// "New Dye" proposals of the run among it) starts anew; the program's module steps aside.
class OwnColourModule {
 public:
  OwnColourModule() : context_(*Env().app) {
    composites_ = context_.registry.Take<core::ColourComposites>();
    editor_ = context_.registry.Take<core::DyeListEditor>();
    RegisterColourComposites(context_);
  }
  ~OwnColourModule() {
    Restore(composites_);
    Restore(editor_);
  }
  OwnColourModule(const OwnColourModule&) = delete;
  OwnColourModule& operator=(const OwnColourModule&) = delete;

 private:
  template <class I>
  void Restore(std::shared_ptr<I>& previous) {
    context_.registry.Withdraw<I>();
    if (previous) context_.registry.Provide<I>(std::move(previous));
  }
  core::AppContext& context_;
  std::shared_ptr<core::ColourComposites> composites_;
  std::shared_ptr<core::DyeListEditor> editor_;
};

class ColourMenuTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    savedData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    InstallCommandStateUpdates(frame_.get());
    module_ = std::make_unique<OwnColourModule>();
  }
  void TearDown() override {
    if (auto* c = EnvService<core::ColourComposites>()) c->CloseCompositeWindows();
    PumpEvents();
    MainWindowTest::TearDown();
    module_.reset();
    if (savedData_.isEmpty()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", savedData_);
  }
  // An image file opened in its window.
  CScopeView* OpenFile(const char* name, unsigned bits) {
    const std::u16string path = data_.filePath(name).toStdU16String();
    PackedDib* d = CompositeGrey(6, 4, bits);
    FlorixOptions o{};
    EXPECT_EQ(Florix_Save(path.c_str(), d, &o), S_OK);
    PackedDib::Free(d);
    CScopeFrame* f = OpenImageFile(data_.filePath(name));
    PumpEvents();
    return f ? f->View() : nullptr;
  }
  int WindowCount() const { return int(frame_->MdiArea()->subWindowList().size()); }
  void Activate(CScopeView* v) {
    for (QMdiSubWindow* w : frame_->MdiArea()->subWindowList())
      if (auto* f = dynamic_cast<CScopeFrame*>(w->widget()); f && f->View() == v) frame_->MdiArea()->setActiveSubWindow(w);
    PumpEvents();
  }
  // The entry of a command in a popup of the menu bar, the popup opened as a click opens it
  // (which asks its entries' states); null when it has none.
  QAction* Entry(const char* popup, uint32_t id) {
    HideBarPopups(frame_->menuBar());
    QAction* a = ShowMenuEntry(ShowBarPopup(frame_->menuBar(), popup), id);
    EXPECT_TRUE(a) << popup << " " << id;
    return a;
  }
  // The entry picked: the popup closes and the entry runs. False when it is missing or disabled.
  bool Pick(const char* popup, uint32_t id) {
    QAction* a = Entry(popup, id);
    const bool enabled = a && a->isEnabled();
    HideBarPopups(frame_->menuBar());
    if (!enabled) return false;
    a->trigger();
    PumpEvents();
    return true;
  }
  bool Enabled(const char* popup, uint32_t id) {
    QAction* a = Entry(popup, id);
    const bool on = a && a->isEnabled();
    HideBarPopups(frame_->menuBar());
    return on;
  }
  QTemporaryDir data_;
  QByteArray savedData_;
  std::unique_ptr<OwnColourModule> module_;
};

}  // namespace

TEST_F(ColourMenuTest, ColourCompositeOfTwoGreyImagesOpensAResultWindowAndFreesItsSourcesWhenClosed) {
  CScopeView* rgb = OpenFile("a.bmp", 24);
  CScopeView* grey = OpenFile("b.bmp", 8);
  ASSERT_TRUE(rgb && grey);
  ASSERT_EQ(grey->Image()->biBitCount, 8);
  ASSERT_TRUE(Pick("idm_image", 31409));
  auto* composites = EnvService<core::ColourComposites>();
  ASSERT_TRUE(composites && composites->StillCompositeOpen());
  EXPECT_FALSE(Enabled("idm_image", 31409));
  EXPECT_TRUE(IsCompositeMember(rgb));
  // Both sources offered; the first becomes a red channel.
  QPointer<QDialog> dlg = frame_->findChild<QDialog*>("IDD_COLOR_COMPOSITE");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(CompositeControl<QComboBox>(dlg, "1178")->count(), 2);
  const int before = WindowCount();
  OnModal([](QDialog* d) {
    CompositeControl<QPushButton>(d, "1174")->click();
    d->accept();
  });
  CompositeControl<QPushButton>(dlg, "1175")->click();
  PumpEvents();
  ASSERT_EQ(WindowCount(), before + 1);
  auto* result = dynamic_cast<CScopeFrame*>(frame_->MdiArea()->activeSubWindow()->widget());
  ASSERT_TRUE(result && result->View()->Image());
  const uint8_t* px = result->View()->Image()->Bits() + 3;  // x = 1: grey 30 as red
  EXPECT_EQ(px[2], 30);
  EXPECT_EQ(px[1], 0);
  // A source cannot be dyed while it is one; once the user closes the dialog it can again.
  for (CScopeView* source : {rgb, grey}) {
    Activate(source);
    EXPECT_FALSE(Enabled("idm_image", 31663));
  }
  dlg->close();
  PumpEvents();
  EXPECT_FALSE(dlg);
  EXPECT_FALSE(composites->StillCompositeOpen());
  for (CScopeView* source : {rgb, grey}) {
    EXPECT_FALSE(IsCompositeMember(source));
    Activate(source);
    EXPECT_TRUE(Enabled("idm_image", 31663));
    EXPECT_TRUE(Enabled("idm_image", 31409));
  }
}

TEST_F(ColourMenuTest, DyeingFromTheMenuTintsTheImage) {
  CScopeView* v = ImageWindow(CompositeGrey(6, 4, 24));
  ASSERT_TRUE(v);
  int shown = 0;
  OnModal([&shown](QDialog* d) {
    ++shown;
    EXPECT_EQ(d->objectName(), "IDD_DIALOG_SELECT_COLOR");
    CompositeControl<QPushButton>(d, "1642")->click();
    d->accept();
  });
  ASSERT_TRUE(Pick("idm_image", 31663));
  EXPECT_EQ(shown, 1);
  const uint8_t* px = v->Image()->Bits() + 3;
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 30);
  EXPECT_EQ(px[2], 0);
  EXPECT_EQ(profile_->GetInt("Settings", "DyeColor", 0), 0x00FF00);
}

TEST_F(ColourMenuTest, EditDyeListFromTheToolsMenuSavesADyeAndNumbersItsProposalsForTheRun) {
  std::ofstream(UserDyeFilePath(), std::ios::binary) << "dyes\r\n507\t488\t0\t255\t0\tGFP\r\n-1\t-1\t-1\t-1\t-1";
  std::vector<QString> proposals;
  const auto proposal = [&proposals](QDialog* ask) {
    proposals.push_back(CompositeControl<QLineEdit>(ask, "1031")->text());
  };
  // New, cancelled; New again with a name in use, asked again and given a new one.
  OnModal([&](QDialog* d) {
    EXPECT_EQ(d->objectName(), "IDD_DIALOG_DYE_LIST");
    OnModal([&](QDialog* ask) {
      proposal(ask);
      ask->reject();
    });
    CompositeControl<QPushButton>(d, "1022")->click();
    OnModal([&](QDialog* ask) {
      proposal(ask);
      CompositeControl<QLineEdit>(ask, "1031")->setText("GFP");
      ask->accept();
      OnModal([&](QDialog* again) {
        proposal(again);
        CompositeControl<QLineEdit>(again, "1031")->setText("Mine");
        again->accept();
      });
    });
    CompositeControl<QPushButton>(d, "1022")->click();
    d->reject();
  });
  ASSERT_TRUE(Pick("idm_tools", 31408));
  EXPECT_EQ(proposals, (std::vector<QString>{"New Dye 1", "New Dye 2", "New Dye 3"}));
  DyeTable saved;
  ASSERT_TRUE(ReadDyeTable(saved, DyeRangeCheck::kWavelengths));
  ASSERT_EQ(saved.dyes.size(), 2u);
  EXPECT_EQ(saved.dyes[1].name, "Mine");
  // The next editor of the run counts on.
  OnModal([&](QDialog* d) {
    OnModal([&](QDialog* ask) {
      proposal(ask);
      ask->reject();
    });
    CompositeControl<QPushButton>(d, "1022")->click();
    d->reject();
  });
  ASSERT_TRUE(Pick("idm_tools", 31408));
  ASSERT_EQ(proposals.size(), 4u);
  EXPECT_EQ(proposals[3], "New Dye 4");
  // Disabled while a composite window is open (the image windows' menu has no entry for it).
  ImageWindow(CompositeGrey(6, 4, 24));
  OpenFile("c.bmp", 24);
  ASSERT_TRUE(Pick("idm_image", 31409));
  EXPECT_FALSE(State(31408).enabled);
}

TEST_F(ColourMenuTest, ClosingTheMainWindowClosesTheCompositeWindow) {
  CScopeView* rgb = OpenFile("a.bmp", 24);
  ASSERT_TRUE(OpenFile("b.bmp", 24));
  ASSERT_TRUE(Pick("idm_image", 31409));
  auto* composites = EnvService<core::ColourComposites>();
  ASSERT_TRUE(composites->StillCompositeOpen());
  QPointer<QDialog> dlg = frame_->findChild<QDialog*>("IDD_COLOR_COMPOSITE");
  ASSERT_TRUE(dlg);
  EXPECT_TRUE(IsCompositeMember(rgb));
  EXPECT_TRUE(frame_->close());
  EXPECT_FALSE(dlg);
  EXPECT_FALSE(composites->StillCompositeOpen());
  PumpEvents();
}

// ---- the shipped dye table alone ----------------------------------------------------------------

// The child, run as a program of its own beside a shipped dye table and without a user one: Edit
// Dye List is enabled by that file, and disabled once it is gone. 0, or the failed check.
int RunShippedDyeChild() {
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  const std::filesystem::path user = UserDyeFilePath(), shipped = ShippedDyeFilePath();
  std::error_code ec;
  if (user.empty() || std::filesystem::exists(user, ec) || !std::filesystem::exists(shipped, ec)) return 3;
  CommandState s;
  if (!QueryCommandState(31408, s) || !s.enabled) return 4;
  std::filesystem::remove(shipped, ec);
  if (!QueryCommandState(31408, s) || s.enabled) return 5;
  CloseAllFrames(frame.get());
  PumpEvents();
  frame.reset();
  g_mainFrame = nullptr;
  return 0;
}

// The child, run beside a shipped table of its own: the dye list editor reads the user's copy,
// falls back to the shipped one when the user's cannot be read, and refuses an oversized or
// stops at a damaged shipped copy, leaving both files as they are. 0, or the failed check.
int RunShippedDyeReadsChild() {
  TempProfile profile;
  Env().profile = profile.profile.get();
  ui::ScriptedPrompter script;
  ui::ScopedPrompter prompter(script);
  const std::filesystem::path user = UserDyeFilePath(), shipped = ShippedDyeFilePath();
  if (user.empty() || shipped.empty()) return 2;
  const auto write = [](const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  };
  const auto bytes = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The names the editor shows, and the boxes it raised.
  const auto editorNames = [&] {
    script.shown.clear();
    int proposed = 0;
    CDialogDyeList editor(proposed);
    auto* names = CompositeControl<QComboBox>(&editor, "1003");
    QStringList shown;
    for (int i = 0; i < names->count(); ++i) shown << names->itemText(i);
    editor.reject();
    return shown;
  };
  const auto failedOpen = [&] { return script.shown.size() == 1 && script.shown[0].text == LoText("ids_extraopenfail"); };
  constexpr size_t kLimit = size_t(4) << 20;
  const std::string shippedDyes = "shipped\r\n507\t488\t0\t255\t0\tGFP\r\n461\t358\t0\t0\t255\tDAPI\r\n-1\t-1\t-1\t-1\t-1";
  const std::string tooLarge = std::string(kLimit + 1 - shippedDyes.size(), 'h') + shippedDyes;
  std::error_code ec;

  // No user copy: the shipped one.
  write(shipped, shippedDyes);
  std::filesystem::remove(user, ec);
  if (editorNames() != QStringList{"DAPI", "GFP"} || !script.shown.empty()) return 3;
  // A readable user copy comes first.
  const std::string mine = "mine\r\n600\t650\t255\t0\t0\tMine\r\n-1\t-1\t-1\t-1\t-1";
  write(user, mine);
  if (editorNames() != QStringList{"Mine"} || !script.shown.empty()) return 4;
  // A user copy over the size limit is not read: the shipped one stands in, and the user's
  // file stays as it is.
  write(user, tooLarge);
  if (editorNames() != QStringList{"DAPI", "GFP"} || !script.shown.empty()) return 5;
  if (bytes(user) != tooLarge) return 6;
  // Neither readable: the editor says so and starts empty; no file changes.
  write(shipped, tooLarge);
  if (!editorNames().isEmpty() || !failedOpen()) return 7;
  if (bytes(user) != tooLarge || bytes(shipped) != tooLarge) return 8;
  std::filesystem::remove(user, ec);
  if (!editorNames().isEmpty() || !failedOpen()) return 9;
  // A damaged line in the shipped copy ends its table there.
  write(shipped, "shipped\r\n507\t488\t0\t255\t0\tGFP\r\n46x\t358\t0\t0\t255\tDAPI\r\n-1\t-1\t-1\t-1\t-1");
  if (editorNames() != QStringList{"GFP"} || !script.shown.empty()) return 10;
  // Reload All from an oversized shipped copy keeps the user's list and file.
  write(user, mine);
  write(shipped, tooLarge);
  {
    int proposed = 0;
    CDialogDyeList editor(proposed);
    script.shown.clear();
    script.answers = {ui::IDYES};
    CompositeControl<QPushButton>(&editor, "1037")->click();
    // The question, then the failure.
    if (script.shown.size() != 2 || script.shown[1].text != LoText("ids_extraopenfail")) return 11;
    auto* names = CompositeControl<QComboBox>(&editor, "1003");
    if (names->count() != 1 || names->itemText(0) != "Mine") return 12;
    editor.reject();
  }
  if (bytes(user) != mine || bytes(shipped) != tooLarge) return 13;
  // From a sound shipped copy it replaces the user's list.
  write(shipped, shippedDyes);
  {
    int proposed = 0;
    CDialogDyeList editor(proposed);
    script.answers = {ui::IDYES};
    CompositeControl<QPushButton>(&editor, "1037")->click();
    editor.reject();
  }
  if (bytes(user) == mine || editorNames() != QStringList{"DAPI", "GFP"} || bytes(shipped) != shippedDyes) return 14;
  Env().profile = nullptr;
  return 0;
}

namespace {

// Runs this program, linked into a folder of its own with the shipped dye table beside it and
// an empty data folder, as the child named by option.
void RunBesideAShippedTable(const char* option) {
  QTemporaryDir folder(QCoreApplication::applicationDirPath() + "/shipped-dye-XXXXXX");
  ASSERT_TRUE(folder.isValid());
  const std::filesystem::path self = QCoreApplication::applicationFilePath().toStdString();
  const std::filesystem::path program = std::filesystem::path(folder.path().toStdString()) / self.filename();
  std::error_code ec;
  std::filesystem::create_hard_link(self, program, ec);
  if (ec) std::filesystem::copy_file(self, program, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::filesystem::copy_file(std::string(NEMBRA_SOURCE_DIR) + "/res/multi/quarvel.dye",
                             program.parent_path() / (self.stem().string() + ".dye"), ec);
  ASSERT_FALSE(ec) << ec.message();
  QTemporaryDir data;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_DATA_HOME", data.path());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QString::fromStdString(program.string()), {option});
  ASSERT_TRUE(child.waitForFinished(120000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << option;
}

}  // namespace

TEST(ShippedDyeTable, EditDyeListIsEnabledByTheShippedFileAlone) { RunBesideAShippedTable("--child-shipped-dye"); }

TEST(ShippedDyeTable, TheUsersCopyFallsBackToTheShippedOneAndABadShippedCopyIsRefusedOrCut) {
  RunBesideAShippedTable("--child-shipped-dye-reads");
}

TEST_F(ColourMenuTest, ASourceWindowClosedWhileTheCompositeIsOpenStillComposesItsImage) {
  CScopeView* rgb = OpenFile("a.bmp", 24);
  ASSERT_TRUE(OpenFile("b.bmp", 24));
  ASSERT_TRUE(Pick("idm_image", 31409));
  QPointer<QDialog> dlg = frame_->findChild<QDialog*>("IDD_COLOR_COMPOSITE");
  ASSERT_TRUE(dlg);
  const int before = WindowCount();
  rgb->Frame()->CloseFrame(false);
  PumpEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(WindowCount(), before - 1);
  // The closed window's image, first in the list, as a red channel.
  CompositeControl<QComboBox>(dlg, "1178")->setCurrentIndex(0);
  OnModal([](QDialog* d) {
    CompositeControl<QPushButton>(d, "1174")->click();
    d->accept();
  });
  CompositeControl<QPushButton>(dlg, "1175")->click();
  PumpEvents();
  ASSERT_EQ(WindowCount(), before);
  auto* result = dynamic_cast<CScopeFrame*>(frame_->MdiArea()->activeSubWindow()->widget());
  ASSERT_TRUE(result && result->View()->Image());
  const uint8_t* px = result->View()->Image()->Bits() + 3;  // x = 1: grey 30 as red
  EXPECT_EQ(px[2], 30);
  EXPECT_EQ(px[1], 0);
}
