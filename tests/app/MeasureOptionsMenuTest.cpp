// The measurement options sheet as the main window's commands open it.
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScreenshotUtil.h"

#include "app/core/MeasureToolState.h"
#include "app/frame/MainFrame.h"
#include "app/frame/StatusBar.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/tools/MeasureTools.h"
#include "app/shell/AppCommands.h"
#include "app/view/DefinitionDialogs.h"
#include "app/view/MeasureListPage.h"
#include "app/view/MeasureSheet.h"
#include "app/view/MeasurementPane.h"
#include "app/view/ObjectsPage.h"
#include "app/view/PropertyGrid.h"
#include "platform/lokyra/Lokyra.h"

#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

namespace {

// Runs the measurement commands against the shown main window, with the measurement module put
// back to its initial state for each test.
class MeasureOptionsMenuTest : public MainWindowTest {
 protected:
  // The module's key may be another test's store that is gone: these tests run without one.
  void SetUp() override {
    MainWindowTest::SetUp();
    ResetMeasureModuleForTest();
  }
};

}  // namespace

TEST_F(MeasureOptionsMenuTest, CommandsOpenTheSheetAtTheirPage) {
  // Each command must open the same sheet at its own page.
  struct Case {
    uint32_t command;
    int page;
  } cases[] = {{cmd::kMeasureOptions, 0}, {cmd::kLengthUnitOptions, 1}, {cmd::kAngleUnit, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(State(c.command).enabled);
    // Stays -1 if no dialog appears or if it is not the expected sheet, so either case fails the
    // comparison.
    int shown = -1;
    // The handler must be in place before the command is sent: the sheet is modal, and the test
    // gets control back only once the handler has closed it.
    OnModal([&](QDialog* d) {
      if (auto* sheet = dynamic_cast<CDefOptionSheet*>(d)) shown = sheet->CurrentPage();
      // Button "2" cancels the sheet and "1" accepts it. Without the click the modal loop would
      // keep the test waiting.
      d->findChild<QPushButton*>("2")->click();
    });
    Command(c.command);
    EXPECT_EQ(shown, c.page);
  }
}

TEST_F(MeasureOptionsMenuTest, LengthUnitMenuEntryAndUnitPaneOpenTheUnitsPage) {
  // The entry's enabled state is checked below, and it is refreshed through the updates installed
  // here when a menu is about to show.
  InstallCommandStateUpdates(frame_.get());
  int shown = -1;
  // Resets the result and sets up a new handler, so each opening is judged on its own and a page
  // number left from the first cannot satisfy the second.
  auto arm = [&shown] {
    shown = -1;
    OnModal([&shown](QDialog* d) {
      if (auto* sheet = dynamic_cast<CDefOptionSheet*>(d)) shown = sheet->CurrentPage();
      d->findChild<QPushButton*>("2")->click();
    });
  };
  // Tools > Length Unit of the main window's menu as it shows when opened.
  QAction* customize = nullptr;
  // Both menu levels are found by language key, which keeps the lookup independent of the
  // translated captions.
  for (QAction* a : frame_->menuBar()->actions())
    if (a->property("lokyraKey").toByteArray() == "idm_tools") {
      // Opening is imitated by emitting the signal by hand, first for the outer menu and then for
      // the submenu, because the entries are brought up to date at that moment.
      emit a->menu()->aboutToShow();
      for (QAction* s : a->menu()->actions())
        if (s->menu() && s->menu()->menuAction()->property("lokyraKey").toByteArray() == "idm_lengthunit") {
          emit s->menu()->aboutToShow();
          for (QAction* e : s->menu()->actions())
            if (e->data().toUInt() == cmd::kLengthUnitOptions) customize = e;
        }
    }
  ASSERT_NE(customize, nullptr);
  ASSERT_TRUE(customize->isEnabled());
  arm();
  customize->trigger();
  PumpEvents();
  EXPECT_EQ(shown, 1);

  // A double click on the unit pane of the status bar beside an image window.
  ASSERT_NE(ImageWindow(PackedDib::Create(64, 48, 24)), nullptr);
  // The unit pane belongs to the set shown for an image window, so this lookup has to come after
  // one has been opened.
  QLabel* pane = frame_->StatusBarEx()->Pane(cmd::kStatusPaneUnit);
  ASSERT_NE(pane, nullptr);
  arm();
  // The event goes to the status bar, whose coordinates the pane's geometry uses; the bar then
  // turns the position into the pane's command.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(pane->geometry().center()),
                  QPointF(pane->mapToGlobal(QPoint(2, 2))), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(frame_->StatusBarEx(), &dbl);
  PumpEvents();
  EXPECT_EQ(shown, 1);
}

TEST_F(MeasureOptionsMenuTest, OkOfTheGeneralPageStoresTheDecimals) {
  const int32_t before = measureDefaults.Decimal;
  // A value that differs from the current one, so that the comparison proves a store: 4 becomes 5,
  // anything else becomes 4.
  const int wanted = before == 4 ? 5 : 4;
  OnModal([&](QDialog* d) {
    // The combo box is looked up inside its page, so a control with the same numeric name on
    // another page cannot be picked. Its index is the number of decimals.
    d->findChild<QWidget*>("IDD_GENERAL")->findChild<QComboBox*>("1143")->setCurrentIndex(wanted);
    d->findChild<QPushButton*>("1")->click();
  });
  Command(cmd::kMeasureOptions);
  EXPECT_EQ(measureDefaults.Decimal, wanted);
  // The defaults are global and outlive the window, so the old value is put back for the tests
  // that follow.
  measureDefaults.Decimal = before;
}

TEST_F(MeasureOptionsMenuTest, MeasurementPaneOptionsButtonOpensTheListPage) {
  QDockWidget* dock = frame_->Pane(cmd::kMeasurementSheetPane);
  auto* pane = dock ? dynamic_cast<CMeasurementPane*>(dock->widget()) : nullptr;
  ASSERT_NE(pane, nullptr);
  QAction* options = nullptr;
  // The action is picked by its command id, not by its position on the pane's toolbar.
  for (QAction* a : pane->findChild<QToolBar*>("2")->actions())
    if (a->data().toUInt() == kMeasureOptionsCommand) options = a;
  ASSERT_NE(options, nullptr);
  int shown = -1;
  bool listPage = false;
  OnModal([&](QDialog* d) {
    if (auto* sheet = dynamic_cast<CDefOptionSheet*>(d)) {
      shown = sheet->CurrentPage();
      // Besides the page number, the type of the page built at index 3 is checked; a page that was
      // not built gives false.
      listPage = dynamic_cast<CMeasureListPage*>(sheet->BuiltPage(3)) != nullptr;
    }
    d->findChild<QPushButton*>("2")->click();
  });
  options->trigger();
  PumpEvents();
  EXPECT_EQ(shown, 3);
  EXPECT_TRUE(listPage);
}

TEST_F(MeasureOptionsMenuTest, ObjectsPageChosenInTheSheetStoresTheDefaultsOnOk) {
  const int32_t before = measureDefaults.POINT.len;
  // Chosen to differ from the stored size, so an unchanged default cannot pass.
  const int wanted = before == 12 ? 13 : 12;
  OnModal([&](QDialog* d) {
    auto* captions = d->findChild<QListWidget*>("navigation");
    // The sheet opens at its first page. Choosing this row brings up the Objects page, which is
    // why the page is looked up only afterwards.
    captions->setCurrentRow(4);
    auto* page = dynamic_cast<CPropPage*>(d->findChild<QWidget*>("IDD_PROP"));
    if (page) page->Property(0, 1)->SetValue(wanted);  // the point's size
    // Accepting is what carries the edited grid value into the defaults.
    d->findChild<QPushButton*>("1")->click();
  });
  Command(cmd::kMeasureOptions);
  EXPECT_EQ(measureDefaults.POINT.len, wanted);
  measureDefaults.POINT.len = before;
}

namespace {

// The user measurement types as the Measurement list page's "Custom Object..." reaches them.
class CustomObjectMenuTest : public MeasureOptionsMenuTest {
 protected:
  void SetUp() override {
    // Set before the base class creates the window, so the user's type file is read from and
    // written to the temporary directory from the start.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    MeasureOptionsMenuTest::SetUp();
    // The menus refresh as they open, as in the program.
    InstallCommandStateUpdates(frame_.get());
    // The tools and both type lists are process-wide; clearing them gives each test an empty start
    // whatever ran before.
    ResetMeasureToolsForTest();
    measureTypeList.reset();
    scriptObjectList.reset();
  }
  void TearDown() override {
    // The windows close first, while the type list still exists, because the groups in their
    // layers hold pointers to guids inside it.
    MeasureOptionsMenuTest::TearDown();
    ResetMeasureToolsForTest();
    measureTypeList.reset();
    scriptObjectList.reset();
    qunsetenv("XDG_DATA_HOME");
  }
  // The Measurement pane's options button, the list page's "Custom Object..." with `act` in its
  // dialog, then the sheet cancelled. With `objectsGroups` the Objects page is shown first and
  // its group names are taken after the dialog.
  void InCustomObjects(const std::function<void(CMeatypeDlg*)>& act, QStringList* objectsGroups = nullptr) {
    QDockWidget* dock = frame_->Pane(cmd::kMeasurementSheetPane);
    auto* pane = dock ? dynamic_cast<CMeasurementPane*>(dock->widget()) : nullptr;
    ASSERT_NE(pane, nullptr);
    // The toolbar actions carry object names built from the command id, "cmd_" and the number.
    QAction* options = pane->ToolBar()->findChild<QAction*>(QString("cmd_%1").arg(kMeasureOptionsCommand));
    ASSERT_NE(options, nullptr);
    // Set only when the expected dialog was seen, so a sheet that closes without it fails at the
    // end instead of passing unnoticed.
    bool reached = false;
    OnModal([&](QDialog* sheet) {
      // Handlers are nested like the dialogs: this one is set up while the sheet is open and
      // before the button that opens the inner dialog is clicked.
      OnModal([&](QDialog* d) {
        auto* types = dynamic_cast<CMeatypeDlg*>(d);
        // An unexpected dialog is rejected at once, since leaving it open would block the modal
        // loop.
        if (!types) return d->reject();
        reached = true;
        act(types);
        // `act` may already have closed the dialog through its own button; it is rejected only if
        // still open.
        if (types->isVisible()) types->reject();
      });
      auto* captions = sheet->findChild<QListWidget*>("navigation");
      if (objectsGroups && captions) {
        // Going to the Objects page and back builds it before the type is added, so the names read
        // later show whether an existing page is updated. The custom object button is on the page
        // returned to.
        captions->setCurrentRow(4);
        captions->setCurrentRow(3);
      }
      auto* button = sheet->findChild<QPushButton*>("1111");
      // The click returns after the inner dialog has closed, so the group names below already
      // reflect what `act` did.
      if (button) button->click();
      if (auto* page = dynamic_cast<CPropPage*>(sheet->findChild<QWidget*>("IDD_PROP")); page && objectsGroups)
        for (int g = 0; g < page->Grid()->GetPropertyCount(); ++g) *objectsGroups << page->Grid()->GetProperty(g)->GetName();
      sheet->findChild<QPushButton*>("2")->click();
    });
    options->trigger();
    PumpEvents();
    EXPECT_TRUE(reached);
  }
  // The kind on `row` of the kind table, picked through the new type's Add button.
  static void AddPart(CAddMeatypeDlg* dlg, int row) {
    // The handler for the kind dialog comes first, as the click on the Add button below does not
    // return until that dialog is closed.
    OnModal([row](QDialog* d) {
      auto* kinds = dynamic_cast<CLuaobjDlg*>(d);
      if (!kinds) return d->reject();
      kinds->kinds->setCurrentRow(row);
      kinds->findChild<QPushButton*>("1")->click();
    });
    dlg->add->click();
  }
  // The entries of Measurements > the user types' submenu as it shows when opened.
  QStringList SubMenuEntries() const {
    for (QAction* a : frame_->menuBar()->actions())
      if (a->property("lokyraKey").toByteArray() == "idm_measurements") {
        // Both levels get the signal before their entries are read, as their contents are
        // refreshed on opening.
        emit a->menu()->aboutToShow();
        for (QAction* s : a->menu()->actions())
          if (s->menu() && s->menu()->menuAction()->property("lokyraKey").toByteArray() == "idm_meaobj") {
            emit s->menu()->aboutToShow();
            QStringList texts;
            for (QAction* e : s->menu()->actions()) texts << e->text();
            return texts;
          }
      }
    // A readable marker instead of an empty list, so a missing submenu shows up as such in the
    // failure text.
    return {QStringLiteral("(no submenu)")};
  }
  // The entries of the main toolbar's drop-down of the user types as it shows when opened.
  QStringList ToolbarEntries() const {
    auto* button = frame_->MainToolBar()->findChild<QToolButton*>("cmd_31620");
    QMenu* menu = button ? button->menu() : nullptr;
    if (!menu) return {QStringLiteral("(no drop-down)")};
    emit menu->aboutToShow();
    QStringList texts;
    for (QAction* e : menu->actions()) texts << e->text();
    return texts;
  }
  // An image window whose set has a current layer.
  static CLayer* ImageLayer() {
    CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
    auto* layers = v ? dynamic_cast<DocumentLayerSet*>(v->Document().Layers()) : nullptr;
    if (!layers) return nullptr;
    // A layer is added only when the set has no current one. Null comes back if the window or its
    // layer set is missing, and the callers check for that.
    if (!layers->Set().CurrentLayer()) layers->Set().AddLayer(nullptr);
    PumpEvents();
    return layers->Set().CurrentLayer();
  }
  // A line in the layer and a finished group of the type around it.
  static Mobj* GroupOf(CLayer* layer, const MeasureTypeDefinition& type, int y) {
    // A horizontal line from x = 5 to x = 60 at height y; different heights keep the lines of
    // several groups apart.
    auto line = std::make_unique<::Rect>(kLine, QPoint(5, y));
    line->rect = MRect{5, y, 60, y};
    line->complete = true;
    // The layer takes over the object, and the raw pointer it returns is what the group lists as
    // its member.
    Mobj* member = layer->AddObject(std::move(line));
    CMobjGroup g;
    // The key is the address of the guid inside the caller's type entry, not a copy. It stays
    // valid only while that entry does, so the list must be filled before groups are made from it.
    g.combinationKey = &type.guid;
    g.showLabel = 1;
    g.members = {member};
    layer->Groups().push_back(g);
    return member;
  }

  QTemporaryDir data_;
};

}  // namespace

TEST_F(CustomObjectMenuTest, ANewTypeIsKeptWithTheSheetCancelledAndTheMeasurementsMenuOffersIt) {
  // Without user types the submenu still has one entry, the text for none.
  EXPECT_EQ(SubMenuEntries(), QStringList{LoText("ids_none")});
  QStringList objectsGroups;
  InCustomObjects([](CMeatypeDlg* types) {
    OnModal([](QDialog* d) {
      auto* add = dynamic_cast<CAddMeatypeDlg*>(d);
      if (!add) return d->reject();
      // The blanks around the name are there to be trimmed: the stored name is expected to be
      // plain "Gap".
      add->name->setText("  Gap  ");
      // The order of adding is kept, so rows 3 and 0 become the parts line and point, in that
      // order.
      AddPart(add, 3);  // line
      AddPart(add, 0);  // point
      add->ok->click();
    });
    types->add->click();
    EXPECT_EQ(types->list->topLevelItemCount(), 1);
    types->findChild<QPushButton*>("1")->click();
  }, &objectsGroups);
  // The Objects page shown before offers the new type's group at once.
  ASSERT_EQ(objectsGroups.size(), CPropPage::kBuiltinGroups + 1);
  EXPECT_EQ(objectsGroups.back(), "Gap");
  ASSERT_TRUE(measureTypeList);
  ASSERT_EQ(measureTypeList->size(), 1u);
  // A copy, because the list it comes from is dropped and read back from the file below.
  const std::string guid = measureTypeList->front().guid;
  EXPECT_EQ(measureTypeList->front().name, u"Gap");
  EXPECT_EQ(measureTypeList->front().parts, (std::vector<MeasureType>{MT_LINE, MT_POINT}));
  // Its file holds it.
  measureTypeList.reset();
  // With the list in memory gone, the guid can only match if the type was written to the file,
  // although the sheet itself was cancelled.
  LoadMeasureTypesFile();
  ASSERT_TRUE(measureTypeList);
  EXPECT_EQ(measureTypeList->front().guid, guid);

  EXPECT_EQ(SubMenuEntries(), QStringList{"Gap"});
  // The custom measurement command needs an image window with a layer to work on.
  ASSERT_NE(ImageLayer(), nullptr);
  Command(cmd::kCustomMeasureFirst);
  EXPECT_EQ(g_currentToolKind, kCustomMeasureType);
  EXPECT_EQ(TheCustomMeasureTool().key, guid);
}

TEST_F(CustomObjectMenuTest, DeletingATypeDissolvesItsGroupsInEveryImageAndTheArmedToolBecomesSelect) {
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>();
  // Both types are added before any group is made, since growing the vector could move the entries
  // that the groups point to.
  measureTypeList->push_back({"0b7f2c1e-6f43-4c55-9d1a-2a3b4c5d6e7f", u"Gap", {MT_LINE, MT_POINT}, {{"name", true}}, true});
  measureTypeList->push_back({"5d41402a-bc4b-4a76-b971-9d911017c592", u"Span", {MT_LINE, MT_LINE}, {{"name", true}}, true});
  // Two images, to prove that a deletion reaches each open window and not just the active one.
  CLayer* layers[2] = {ImageLayer(), ImageLayer()};
  for (CLayer* layer : layers) {
    ASSERT_NE(layer, nullptr);
    GroupOf(layer, (*measureTypeList)[0], 10);
    GroupOf(layer, (*measureTypeList)[1], 30);
  }
  Command(cmd::kCustomMeasureFirst);  // "Gap" armed
  ASSERT_EQ(g_currentToolKind, kCustomMeasureType);

  InCustomObjects([](CMeatypeDlg* types) {
    // Item 0 is "Gap", the type whose tool was armed just before.
    types->list->setCurrentItem(types->list->topLevelItem(0));
    types->remove->click();
    types->findChild<QPushButton*>("1")->click();
  });
  ASSERT_TRUE(measureTypeList);
  ASSERT_EQ(measureTypeList->size(), 1u);
  for (CLayer* layer : layers) {
    // The objects stay; the remaining type's group points into the new list.
    EXPECT_EQ(layer->Objects().size(), 2u);
    ASSERT_EQ(layer->Groups().size(), 1u);
    // Addresses are compared, not texts: "Span" has moved to index 0, and its groups must follow
    // it there or they would point at the old entry.
    EXPECT_EQ(layer->Groups()[0].combinationKey, &(*measureTypeList)[0].guid);
  }
  // The armed type no longer exists, so the tool kind goes back to 1, the select tool.
  EXPECT_EQ(g_currentToolKind, 1);
  EXPECT_EQ(ToolbarEntries(), QStringList{"Span"});
}

TEST(MeasureOptionsShots, ObjectsPageWithTwoGroupsOpen) {
  QTemporaryDir dir;
  // The program starts itself again under a virtual screen with the flag that leads to the child
  // function below. Any exit code but 0 means that no usable picture was written.
  ASSERT_EQ(RunSelfUnderXvfb({"--child-objects-page-shot", dir.path()}, 60000), 0);
  const QImage shot = QImage(dir.filePath("objects-page.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 600);
  // An empty window would have just a few colours, so the threshold tells a drawn page from a
  // blank one.
  EXPECT_GE(DistinctColours(shot), 16u) << "blank";
}

// Child of the screenshot test, under a virtual X screen: the sheet shown at its Objects page
// beside the main window, the line and circle groups open.
int RunObjectsPageShotChild(const char* folder) {
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  // The exit codes tell the failures apart: 2 for no main window, 3 for a missing Objects page, 4
  // for a picture that could not be saved.
  int rc = 3;
  {
    // The inner block ends the sheet's life before the frame's. The frame is its parent and would
    // otherwise try to delete an object that lives on the stack.
    CDefOptionSheet sheet(4, frame.get());
    sheet.resize(760, 600);
    sheet.show();
    auto* page = dynamic_cast<CPropPage*>(sheet.BuiltPage(4));
    if (page) {
      page->Grid()->GetProperty(1)->Expand(true);
      page->Grid()->GetProperty(13)->Expand(true);
      // Several rounds of events let the opened groups be laid out and painted before the picture
      // is taken.
      for (int i = 0; i < 20; ++i) PumpEvents();
      rc = sheet.grab().save(QString::fromLocal8Bit(folder) + "/objects-page.png") ? 0 : 4;
    }
    sheet.hide();
  }
  CloseAllFrames(frame.get());
  PumpEvents();
  frame.reset();
  g_mainFrame = nullptr;
  return rc;
}
