// The layer, export and colour entries of the window menus: opened offscreen, they show the
// active window's command states and their entries reach the window.
#include <QClipboard>
#include <QDockWidget>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/core/LengthUnits.h"
#include "app/core/MeasurementServices.h"
#include "app/widgets/Resources.h"
#include "app/core/ReportGenerator.h"
#include "app/core/UserDataPath.h"
#include "app/shell/AppCommands.h"
#include "app/view/ExportRendering.h"
#include "app/view/ViewColour.h"
#include "app/view/ViewLayers.h"
#include "tests/app/ScopedService.h"
#include "tests/app/view/ImageCommandsFixture.h"
#include "tests/app/view/ModuleFakes.h"

using namespace image_commands_test;

namespace {

class ViewMenusTest : public ImageCommandsTest {
 protected:
  void SetUp() override {
    ImageCommandsTest::SetUp();
    InstallCommandStateUpdates(frame_.get());
  }
  void TearDown() override {
    for (QMenu* m : frame_->findChildren<QMenu*>()) m->hide();
    ImageCommandsTest::TearDown();
  }
  // Opens a popup of the menu bar by its text key, as a click on the bar does.
  QMenu* Open(const char* key) {
    for (QAction* a : frame_->menuBar()->actions())
      if (a->menu() && a->property("lokyraKey").toByteArray() == key) return Show(a->menu());
    ADD_FAILURE() << key;
    return nullptr;
  }
  static QMenu* Show(QMenu* m) {
    m->hide();
    m->popup(QPoint(10, 10));
    PumpEvents();
    return m;
  }
  static QAction* Entry(QMenu* m, uint32_t id) {
    for (QAction* a : m->actions())
      if (!a->menu() && !a->isSeparator() && a->data().toUInt() == id) return a;
    ADD_FAILURE() << id;
    static QAction none;
    return &none;
  }
  static QMenu* Sub(QMenu* m, const char* key) {
    for (QAction* a : m->actions())
      if (a->menu() && a->property("lokyraKey").toByteArray() == key) return a->menu();
    return nullptr;
  }
};

std::vector<uint32_t> PopupIds(int menu, const char* key) {
  std::vector<uint32_t> ids;
  for (const MenuItem* m = FindMenuResource(menu); m && m->id != ~0u; ++m)
    if (m->sub && std::strcmp(m->key, key) == 0)
      for (const MenuItem* i = m->sub; i->id != ~0u; ++i) ids.push_back(i->id);
  return ids;
}
bool Has(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

// Live windows use the main menus: dyeing, the composite and Deep Copy are there; the layer menu
// and the reports in the microscopy edition only.
TEST(ViewMenus, LiveWindowMenusCarryTheEntriesOfTheirEdition) {
  for (int menu : {128, 129, 130}) {
    EXPECT_TRUE(Has(PopupIds(menu, "idm_image"), 31663)) << menu;
    EXPECT_TRUE(Has(PopupIds(menu, "idm_image"), 31409)) << menu;
    EXPECT_TRUE(Has(PopupIds(menu, "idm_edit"), 31526)) << menu;
    EXPECT_EQ(Has(PopupIds(menu, "idm_file"), 31516), menu != 129) << menu;
    // The layer entries, the order popup and the scale bar.
    EXPECT_EQ(PopupIds(menu, "idm_layer").size(), menu == 129 ? 0u : 16u) << menu;
  }
  EXPECT_TRUE(Has(PopupIds(130, "idm_image"), 31577));
  for (const char* key : {"idm_layer", "idm_report", "idm_30650", "idm_31108", "idm_31526", "idm_31516"})
    EXPECT_FALSE(LoText(key).isEmpty()) << key;
}

// The bar is rebuilt for the image window; its layer menu still asks the window for the states,
// and an entry runs once on the window.
TEST_F(ViewMenusTest, LayerEntriesFollowTheWindowAndReachIt) {
  CScopeView* v = Window(Patterned(24));
  ASSERT_TRUE(v);
  QMenu* layer = Open("idm_layer");
  ASSERT_TRUE(layer);
  EXPECT_FALSE(Entry(layer, 31105)->isEnabled());  // no layer
  EXPECT_FALSE(Entry(layer, 31108)->isEnabled());  // nothing to merge
  // New and Import need only the measurement layers' module.
  EXPECT_TRUE(Entry(layer, 30505)->isEnabled());
  EXPECT_TRUE(Entry(layer, 31587)->isEnabled());

  std::vector<std::pair<CScopeView*, LayerAction>> runs;
  fakes::ProvidedLayers layers;
  layers->layerCount = [](const CScopeView*) { return 1; };
  layers->run = [&](CScopeView* view, LayerAction a) { runs.emplace_back(view, a); };
  layer = Open("idm_layer");
  ASSERT_TRUE(Entry(layer, 31105)->isEnabled());
  EXPECT_FALSE(Entry(layer, 31588)->isEnabled());  // no objects to export
  Entry(layer, 31105)->trigger();
  PumpEvents();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], std::make_pair(v, LayerAction::kRemove));
}

TEST_F(ViewMenusTest, ColourAndDeepCopyEntriesRunOnTheWindow) {
  CScopeView* v = Window(Patterned(24, 7, 5));
  ASSERT_TRUE(v);
  fakes::ProvidedComposites composites;
  composites->selectDyeColor = [](QWidget*, uint32_t, QString&) { return int32_t(0x00FF00); };
  const size_t steps = Steps(v);
  QMenu* image = Open("idm_image");
  ASSERT_TRUE(image);
  EXPECT_FALSE(Entry(image, 31577)->isEnabled());  // white balance needs a selection
  ASSERT_TRUE(Entry(image, 31663)->isEnabled());
  Entry(image, 31663)->trigger();
  PumpEvents();
  EXPECT_EQ(LastCaption(v), LoText("ids_dyv") + ": 0, 255, 0");
  EXPECT_EQ(Steps(v), steps + 1);

  profile_->WriteInt("ExportOptions", "ShowDlg", 0);
  QGuiApplication::clipboard()->clear();
  QMenu* edit = Open("idm_edit");
  ASSERT_TRUE(Entry(edit, 31526)->isEnabled());
  Entry(edit, 31526)->trigger();
  PumpEvents();
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(mime && mime->hasFormat(kDibMime));
  const QByteArray bytes = mime->data(kDibMime);
  PackedDib* copied = DibFromClipboardBlock(bytes.constData(), size_t(bytes.size()));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->biWidth, 7);
  EXPECT_EQ(copied->biHeight, 5);
  EXPECT_EQ(std::memcmp(copied->Row(2), v->Image()->Row(2), 21), 0);
  PackedDib::Free(copied);
}

// File > Report lists the templates (an "&" shown as itself) from command 30650 on, each entry
// reports with its template; without templates one disabled "None" entry is left.
TEST_F(ViewMenusTest, ReportMenuListsTheTemplatesAndReportsWithTheChosenOne) {
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  std::filesystem::path folder;
  ASSERT_TRUE(GetUserDataPath(folder, nullptr));
  QDir dir(QString::fromStdString(folder.string()));
  for (const char* f : {"c.xlsx", "a&b.docx"}) {
    QFile file(dir.filePath(f));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  struct Reports : core::ReportGenerator {
    std::vector<QString> made;
    void Generate(std::vector<PackedDib*>& images, std::vector<MeasurementRecord>&, const QString& name) override {
      for (PackedDib* d : images) PackedDib::Free(d);
      images.clear();
      made.push_back(name);
    }
  } generator;
  ScopedService<core::ReportGenerator> reporting(generator);
  std::vector<QString>& reports = generator.made;
  CScopeView* v = Window(Patterned(24));
  ASSERT_TRUE(v);
  QMenu* file = Open("idm_file");
  ASSERT_TRUE(file);
  QMenu* report = Sub(file, "idm_report");
  ASSERT_TRUE(report);
  Show(report);
  ASSERT_EQ(report->actions().size(), 2);
  EXPECT_EQ(report->actions()[0]->text(), "a&&b.docx");
  EXPECT_EQ(report->actions()[0]->data().toUInt(), 30650u);
  EXPECT_EQ(report->actions()[1]->text(), "c.xlsx");
  EXPECT_TRUE(report->actions()[1]->isEnabled());
  report->actions()[1]->trigger();
  PumpEvents();
  Entry(file, 31516)->trigger();
  PumpEvents();
  EXPECT_EQ(reports, (std::vector<QString>{"c.xlsx", QString()}));

  for (const char* f : {"c.xlsx", "a&b.docx"}) ASSERT_TRUE(dir.remove(f));
  Open("idm_file");
  Show(report);
  ASSERT_EQ(report->actions().size(), 1);
  EXPECT_EQ(report->actions()[0]->text(), LoText("ids_none"));
  EXPECT_FALSE(report->actions()[0]->isEnabled());
  qunsetenv("XDG_DATA_HOME");
}

// With an image open the window's own bar carries the measurement panes' toggles in View and
// Measurement... and the length units in Tools, and each entry does its work.
TEST_F(ViewMenusTest, ImageWindowBarCarriesTheMeasurementPanesOptionsAndUnits) {
  CScopeView* v = Window(Patterned(24));
  ASSERT_TRUE(v);
  for (const auto& [id, pane] : {std::pair{30859u, cmd::kLayerPane}, std::pair{30989u, cmd::kPropertiesPane},
                                 std::pair{30860u, cmd::kMeasurementSheetPane}}) {
    SCOPED_TRACE(id);
    QDockWidget* dock = frame_->Pane(pane);
    ASSERT_TRUE(dock);
    dock->show();
    QMenu* view = Open("idm_view");
    ASSERT_TRUE(view);
    QAction* toggle = Entry(view, id);
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    toggle->trigger();
    PumpEvents();
    EXPECT_TRUE(dock->isHidden());
    view = Open("idm_view");
    EXPECT_FALSE(Entry(view, id)->isChecked());
    Entry(view, id)->trigger();
    PumpEvents();
    EXPECT_FALSE(dock->isHidden()) << "a closed pane comes back from the menu";
  }

  struct Spy : core::MeasurementPanes {
    void OpenSettings(int page) override { pages.push_back(page); }
    std::vector<int> pages;
  } spy;
  ScopedService<core::MeasurementPanes> scoped(spy);
  QMenu* tools = Open("idm_tools");
  ASSERT_TRUE(tools);
  QAction* options = Entry(tools, 30862);
  EXPECT_TRUE(options->isEnabled());
  options->trigger();
  PumpEvents();
  EXPECT_EQ(spy.pages, std::vector<int>{0});

  ResetLengthUnitsForTest();
  currentLengthUnit = 0;
  QMenu* units = Sub(Open("idm_tools"), "idm_lengthunit");
  ASSERT_TRUE(units);
  Show(units);
  const int used = UsedLengthUnitCount();
  ASSERT_GE(used, 4);
  QAction* third = Entry(units, 31162 + 3);
  EXPECT_TRUE(third->text().startsWith(LengthUnitText(lengthUnits[3].name, 64))) << third->text().toStdString();
  third->trigger();
  PumpEvents();
  EXPECT_EQ(currentLengthUnit, 3);
  units = Sub(Open("idm_tools"), "idm_lengthunit");
  ASSERT_TRUE(units);
  Show(units);
  EXPECT_TRUE(Entry(units, 31162 + 3)->isChecked());
  Entry(units, 31175)->trigger();
  PumpEvents();
  EXPECT_EQ(spy.pages, (std::vector<int>{0, 1}));
  ResetLengthUnitsForTest();
}
