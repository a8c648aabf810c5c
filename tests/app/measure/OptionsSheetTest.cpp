// The measurement options sheet and its General, Angle unit and Length unit pages, driven through
// their controls as the user drives them.
#include "tests/app/measure/MeasureFixture.h"
#include "tests/app/TestUtil.h"

#include "app/widgets/ColorButton.h"
#include "app/measure/layers/Layers.h"
#include "app/view/MeasureSheet.h"
#include "app/measure/ui/UnitPage.h"
#include "platform/lokyra/Lokyra.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cstring>
#include <vector>

namespace {

// Records the settings notifications the panes hear.
struct SettingsEar : MeasureChangeListener {
  struct Heard {
    int code;
    bool redrawList;
  };
  std::vector<Heard> heard;
  // Registration lasts as long as the object, so an ear hears just the changes made while it is in
  // scope. Declare it after the set-up whose notifications should not count.
  SettingsEar() { AddMeasureChangeListener(this); }
  ~SettingsEar() override { RemoveMeasureChangeListener(this); }
  void OnMeasureChanged(CLayerSet* set, int code, void* extra) override {
    // A notification that carries a layer set is dropped here. What is left is taken to be a
    // settings change, which is what makes the cast of extra below valid.
    if (set) return;
    // extra may be null; the test short-circuits, so such a notification is recorded with
    // redrawList false.
    heard.push_back({code, extra && static_cast<MeasureSettingChange*>(extra)->redrawList});
  }
};

QString SheetText(const char* key) { return LoText(key); }

// Counts the paintings of the widget it filters.
struct OptionsSheetPaintCount : QObject {
  int count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // The base filter returns false, so the event still reaches the watched widget and it paints
    // as usual.
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

class OptionsSheetTest : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    Start();
  }
  // A user unit record with the texts given.
  static LengthUnitRecord UserUnit(const char16_t* name, const char16_t* symbol, double ratio) {
    LengthUnitRecord r;
    r.kind = 0;
    r.used = 1;
    r.ratio = ratio;
    // The length counts characters without the terminating zero and each takes two bytes, so
    // "Alpha" copies 10 bytes. Callers must pass texts that fit the record's arrays with room for
    // the end.
    std::memcpy(r.name, name, std::char_traits<char16_t>::length(name) * 2);
    std::memcpy(r.abbreviation, symbol, std::char_traits<char16_t>::length(symbol) * 2);
    // The symbol doubles as the key, as it does for a unit added through the page, whose key reads
    // "sp" after Apply.
    std::memcpy(r.key, symbol, std::char_traits<char16_t>::length(symbol) * 2);
    return r;
  }
};

TEST_F(OptionsSheetTest, StartPageIsShownAndUnvisitedPagesApplyNothing) {
  measureDefaults.Decimal = 3;
  // Set in memory and not written to the settings store, so a stored HideMoving value later on can
  // come only from the General page.
  measureDefaults.HideMoving = true;
  SettingsEar ear;
  CDefOptionSheet sheet(2, nullptr);
  EXPECT_EQ(sheet.CurrentPage(), 2);
  // Pages are built when first shown; BuiltPage gives null until then, and accepting the sheet has
  // no General page to apply.
  EXPECT_EQ(sheet.BuiltPage(0), nullptr);
  EXPECT_EQ(sheet.BuiltPage(1), nullptr);
  ASSERT_NE(dynamic_cast<CAunitPage*>(sheet.BuiltPage(2)), nullptr);
  sheet.accept();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(measureDefaults.Decimal, 3);
  EXPECT_FALSE(GetValue("HideMoving").has_value()) << "the General page was never shown";
  EXPECT_TRUE(ear.heard.empty());

  // A visited General page applies, and writes its switch at once.
  CDefOptionSheet again(2, nullptr);
  // Showing the page builds it, so this must come before its controls are reached.
  again.ShowPage(0);
  auto* general = dynamic_cast<CGeneralPage*>(again.BuiltPage(0));
  ASSERT_NE(general, nullptr);
  general->hideMoving->setChecked(false);
  // The list index is the number of decimals itself: index 5 ends up as Decimal 5.
  general->decimalsBox->setCurrentIndex(5);
  again.accept();
  EXPECT_EQ(measureDefaults.Decimal, 5);
  ASSERT_TRUE(GetValue("HideMoving").has_value());
  EXPECT_EQ(GetValue("HideMoving")->AsDword(), 0u);
  // Two settings changed, yet the page sends a single notification, code 20, which asks for the
  // list to be redrawn.
  ASSERT_EQ(ear.heard.size(), 1u);
  EXPECT_EQ(ear.heard[0].code, 20);
  EXPECT_TRUE(ear.heard[0].redrawList);
}

// The setting holds the square of the length that the user sees: 16 is shown as 4, and an entry of
// 10 is stored as 100. Entries from 3 to 10 are accepted with both ends included; a refused one
// leaves the stored value alone and shows one warning.
TEST_F(OptionsSheetTest, RandomConnectionLengthShownAsRootAndCheckedOnApply) {
  measureDefaults.POLY.Random_Connection = 16;
  {
    CGeneralPage page;
    EXPECT_EQ(page.randomEdit->text(), "4");
    EXPECT_EQ(page.randomHint->text(), QString("(%1: 4 %2)").arg(SheetText("ids_default"), SheetText("ids_px")));
  }
  // The cases take both ends of the range, the integers just outside it and an empty field. For a
  // refused entry, held is the 16 that was there before.
  struct Case {
    const char* entered;
    bool applies;
    int32_t held;
  } cases[] = {{"10", true, 100}, {"3", true, 9}, {"2", false, 16}, {"11", false, 16}, {"", false, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered);
    // Reset for each case, because an accepted entry overwrites it: after "10" the setting would
    // be 100, and the refused cases could not show that 16 is kept.
    measureDefaults.POLY.Random_Connection = 16;
    prompter_.shown.clear();
    CGeneralPage page;
    page.randomEdit->setText(c.entered);
    EXPECT_EQ(page.Apply(), c.applies);
    EXPECT_EQ(measureDefaults.POLY.Random_Connection, c.held);
    if (!c.applies) {
      // The assertion stops the test before shown[0] is read from an empty list.
      ASSERT_EQ(prompter_.shown.size(), 1u);
      EXPECT_EQ(prompter_.shown[0].text, "Please enter an integer between 3 and 10.");
      EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Warning);
    }
  }
}

TEST_F(OptionsSheetTest, RefusedFieldKeepsSheetOpenOnItsPage) {
  CDefOptionSheet sheet(2, nullptr);
  sheet.ShowPage(0);
  auto* general = static_cast<CGeneralPage*>(sheet.BuiltPage(0));
  // One above the upper limit of 144, so the page refuses to apply.
  general->fontSizeEdit->setText("145");
  // The sheet leaves the General page before it is accepted, so finding page 0 current afterwards
  // proves that the refusal brought it back.
  sheet.ShowPage(2);
  sheet.accept();
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(sheet.CurrentPage(), 0);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Please enter an integer between 4 and 144.");
}

TEST_F(OptionsSheetTest, LabelColourAutomaticIsRed) {
  // The colour keeps red in its lowest byte, so 0x0000FF is red and 0x00FF00 is green.
  measureDefaults.Label_Color = 0x0000FF;
  {
    CGeneralPage page;
    EXPECT_TRUE(page.labelColor->IsAutomatic());
  }
  measureDefaults.Label_Color = 0x00FF00;
  CGeneralPage page;
  EXPECT_FALSE(page.labelColor->IsAutomatic());
  // Automatic is stored as the red value itself and not as a separate marker, so a red label reads
  // back as automatic.
  page.labelColor->SetColor(page.labelColor->Automatic());
  ASSERT_TRUE(page.Apply());
  EXPECT_EQ(measureDefaults.Label_Color, 0x0000FFu);
}

TEST_F(OptionsSheetTest, FontSizeAloneRedrawsViewsWithoutTellingPanes) {
  // A shown view with its set, painted once before the change.
  QWidget view;
  view.resize(80, 60);
  OptionsSheetPaintCount paints;
  view.installEventFilter(&paints);
  view.show();
  // Runs the event loop until the count exceeds the given one or 60 seconds have passed. The cap
  // turns a missing repaint into a failed check instead of an endless wait.
  auto paintedAfter = [&paints](int count) {
    for (QDeadlineTimer cap(60000); paints.count <= count && !cap.hasExpired();)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return paints.count > count;
  };
  ASSERT_TRUE(paintedAfter(0));
  CLayerSet set(&view, nullptr);
  // Events that creating the set may have posted are handled first, so that the dirty flag and the
  // paint count taken below start from a settled state.
  PumpEvents();
  set.dirty = false;
  const int painted = paints.count;
  // Registered after the set exists and before the page applies, so an empty list means that the
  // font change itself told the panes nothing.
  SettingsEar ear;
  CGeneralPage page;
  const int before = LabelFont().pixelSize();
  page.fontSizeEdit->setText("20");
  ASSERT_TRUE(page.Apply());
  EXPECT_EQ(measureDefaults.Label_FontSize, 20);
  EXPECT_GT(LabelFont().pixelSize(), before) << "the label font follows at once";
  EXPECT_TRUE(ear.heard.empty());
  EXPECT_TRUE(set.dirty) << "the labels are laid out again in the new font";
  EXPECT_TRUE(paintedAfter(painted)) << "the view is repainted";
}

// Apply compares the page with the current settings and sends one notification for each that
// differs. The unit goes first, as code 19 with a list redraw; the switch follows as code 21
// without one.
TEST_F(OptionsSheetTest, AnglePageNotifiesEachChangeOnce) {
  struct Case {
    const char* what;
    int unit;
    bool showAll;
    std::vector<int> codes;
    std::vector<bool> redraws;
  } cases[] = {{"nothing", 1, false, {}, {}},
               {"switch only", 1, true, {21}, {false}},
               {"unit only", 2, false, {19}, {true}},
               {"both", 0, true, {19, 21}, {true, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from unit 1 with the switch off, since Apply in the case before has changed
    // both. The unit and showAll columns are read against this start, so {1, false} is the case
    // with no change.
    angleUnit = 1;
    measureDefaults.ShowAllAngle = false;
    SettingsEar ear;
    CAunitPage page;
    EXPECT_EQ(page.unitBox->currentIndex(), 1);
    page.unitBox->setCurrentIndex(c.unit);
    page.showAll->setChecked(c.showAll);
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(angleUnit, c.unit);
    EXPECT_EQ(measureDefaults.ShowAllAngle, c.showAll);
    ASSERT_EQ(ear.heard.size(), c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i) {
      EXPECT_EQ(ear.heard[i].code, c.codes[i]);
      EXPECT_EQ(ear.heard[i].redrawList, c.redraws[i]);
    }
  }
}

TEST_F(OptionsSheetTest, AngleEntryDropsSymbolEqualToName) {
  QTemporaryDir dir;
  QFile file(dir.filePath("xx.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Only the texts of angle unit 1 are defined, with the name equal to the symbol. Unit 2 has none
  // here, so its entry has to come from the English texts.
  file.write("@name=Test\nids_angle1=deg\nids_anglesym1=deg\n");
  file.close();
  lokyra_init(dir.path().toStdString(), "xx");
  CAunitPage page;
  // The page was filled while the test language was active; its entries are copied before the
  // language is switched back.
  const QString one = page.unitBox->itemText(1), two = page.unitBox->itemText(2);
  // English is restored before the checks because the expected text for unit 2 is looked up
  // through SheetText, which reads the current language.
  lokyra_init({}, "en");
  EXPECT_EQ(one, "deg");
  EXPECT_EQ(two, QString("%1 (%2)").arg(SheetText("ids_angle2"), SheetText("ids_anglesym2")));
}

// The widest text is held between 64 and 256 pixels, then a margin of 8 and a fixed 20 are added.
// The upper bound and the margin grow with the dpi, while the lower bound and the 20 do not: at
// 192 dpi a width of 10 gives 64 + 16 + 20 = 100, and 1000 gives 512 + 16 + 20 = 548.
TEST(OptionsSheetLayout, NavigationWidthBounds) {
  struct Case {
    int widest, dpi, width;
  } cases[] = {{10, 96, 64 + 8 + 20}, {100, 96, 100 + 8 + 20}, {1000, 96, 256 + 8 + 20}, {1000, 192, 512 + 16 + 20},
               {10, 192, 64 + 16 + 20}};
  for (const Case& c : cases) EXPECT_EQ(SheetNavigationWidth(c.widest, c.dpi), c.width) << c.widest << " " << c.dpi;
}

// ---- Length units ----

TEST_F(OptionsSheetTest, AddUnitChecks) {
  // Lengths, blanks and the ratio are judged while typing and disable OK. Names and symbols
  // already in the table are found when the dialog is accepted, regardless of case, so those rows
  // are live and still end in an error. A ratio may be 1e-35 to 1e35 with both ends included, and
  // blanks around it are ignored.
  struct Case {
    QString name, symbol, ratio;
    bool live;          // OK enabled while typing
    const char* error;  // after OK, null: accepted
  } cases[] = {
      {QString(63, 'n'), "nn", "1", true, nullptr},
      {QString(64, 'n'), "nn", "1", false, "ids_nametolong"},
      {"Span", QString(15, 's'), "1", true, nullptr},
      {"Span", QString(16, 's'), "1", false, "ids_symboltolong"},
      {"", "s", "1", false, "ids_errnullname"},
      {"Span", "  ", "1", false, "ids_unitsymbol"},
      {"Span", "sp", "2.5x", false, "ids_invalidratio"},
      {"Span", "sp", "0", false, "ids_invalidratio"},
      {"Span", "sp", "1e-36", false, "ids_invalidratio"},
      {"Span", "sp", "1e36", false, "ids_invalidratio"},
      {"Span", "sp", "1e-35", true, nullptr},
      {"Span", "sp", " 1e35 ", true, nullptr},
      {"MILLIMETER", "sp", "5", true, "ids_sameunit"},
      {"Span", "MM", "5", true, "ids_samesymbol"},
  };
  LoadUnitsFile();
  for (const Case& c : cases) {
    SCOPED_TRACE((c.name.left(10) + "|" + c.symbol.left(10) + "|" + c.ratio).toStdString());
    prompter_.shown.clear();
    CAddunitDlg dlg(lengthUnits);
    dlg.nameEdit->setText(c.name);
    dlg.symbolEdit->setText(c.symbol);
    dlg.ratioEdit->setText(c.ratio);
    EXPECT_EQ(dlg.ok->isEnabled(), c.live);
    EXPECT_TRUE(prompter_.shown.empty()) << "typing tells nothing";
    // Called directly because a disabled OK button cannot be clicked; accept must therefore repeat
    // the checks itself and say what is wrong.
    dlg.accept();
    if (!c.error) {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      continue;
    }
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].text, SheetText(c.error));
    EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Information);
  }
}

// Emptying the ratio field is the one edit here that brings a message without waiting for OK; the
// name and symbol typed before it must leave the prompter silent.
TEST_F(OptionsSheetTest, ClearedRatioSaysEnterANumberAtOnce) {
  CAddunitDlg dlg(lengthUnits);
  dlg.nameEdit->setText("Span");
  dlg.symbolEdit->setText("sp");
  ASSERT_TRUE(prompter_.shown.empty());
  dlg.ratioEdit->clear();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Enter a number.");
  EXPECT_FALSE(dlg.ok->isEnabled());
}

TEST_F(OptionsSheetTest, AddedUnitIsTrimmedAndAppliedWithOneNotification) {
  LoadUnitsFile();
  SettingsEar ear;
  CUnitPage page;
  // The used units fill the table from the front, so this count is also the row and table index
  // that the next added unit gets.
  const int used = UsedLengthUnitCount();
  ASSERT_EQ(page.list->topLevelItemCount(), used);
  EXPECT_EQ(page.list->topLevelItem(0)->text(4), SheetText("ids_na"));
  // Unchanged: nothing is sent.
  ASSERT_TRUE(page.Apply());
  EXPECT_TRUE(ear.heard.empty());

  // The handler is set before the click, since the click opens the dialog and the new row is
  // expected as soon as it returns.
  OnModal([](QDialog* d) {
    auto* dlg = static_cast<CAddunitDlg*>(d);
    dlg->nameEdit->setText("  Span ");
    dlg->symbolEdit->setText("  sp  ");
    dlg->ratioEdit->setText("4.5");
    dlg->ok->click();
    // If OK refused the entry, the dialog would stay open and block the test; rejecting it lets
    // the checks below fail instead.
    if (dlg->isVisible()) dlg->reject();
  });
  page.addButton->click();
  ASSERT_EQ(page.list->topLevelItemCount(), used + 1);
  QTreeWidgetItem* added = page.list->topLevelItem(used);
  EXPECT_EQ(added->text(0), "Span");
  EXPECT_EQ(added->text(2), "sp");
  EXPECT_EQ(added->text(3), SheetText("ids_userunit"));
  EXPECT_EQ(added->text(4), "4.5");
  EXPECT_EQ(UsedLengthUnitCount(), used) << "the live table waits for apply";
  ASSERT_TRUE(page.Apply());
  EXPECT_EQ(UsedLengthUnitCount(), used + 1);
  // The key comes from the trimmed symbol, not from the text with blanks that was typed.
  EXPECT_EQ(LengthUnitText(lengthUnits[used].key, 16), "sp");
  ASSERT_EQ(ear.heard.size(), 1u);
  EXPECT_EQ(ear.heard[0].code, 17);
  EXPECT_TRUE(ear.heard[0].redrawList);
}

TEST_F(OptionsSheetTest, DeletingUserUnitsMovesTheCurrentOne) {
  LoadUnitsFile();
  const int builtin = UsedLengthUnitCount();
  // The three user units directly follow the built-in ones without a gap, because the test uses
  // one number both as list row and as table index.
  lengthUnits[builtin] = UserUnit(u"Alpha", u"al", 2);
  lengthUnits[builtin + 1] = UserUnit(u"Beta", u"be", 3);
  lengthUnits[builtin + 2] = UserUnit(u"Gamma", u"ga", 4);
  // Deleting the current unit falls back to unit 0. Deleting an earlier one moves the rest up, so
  // a current index of builtin + 2 becomes builtin + 1, and deleting a later one changes nothing.
  struct Case {
    const char* what;
    int current, deleted, currentAfter;
  } cases[] = {{"the current one", builtin + 1, builtin + 1, 0},
               {"one before the current one", builtin + 2, builtin, builtin + 1},
               {"one after the current one", builtin, builtin + 2, builtin}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    currentLengthUnit = c.current;
    // The page deletes from its own copy and Apply is not called, so each case starts again with
    // all three user units in lengthUnits.
    CUnitPage page;
    page.list->setCurrentItem(page.list->topLevelItem(1));
    EXPECT_FALSE(page.deleteButton->isEnabled()) << "built-in units stay";
    page.list->setCurrentItem(page.list->topLevelItem(c.deleted));
    ASSERT_TRUE(page.deleteButton->isEnabled());
    // The name is read before the deletion, to show afterwards that the current mark followed the
    // same unit and not the same row.
    const QString kept = page.list->topLevelItem(c.current)->text(0);
    page.deleteButton->click();
    EXPECT_EQ(page.currentUnit, c.currentAfter);
    EXPECT_EQ(page.list->topLevelItemCount(), builtin + 2);
    EXPECT_EQ(page.list->topLevelItem(c.currentAfter)->checkState(1), Qt::Checked);
    if (c.currentAfter != 0) {
      EXPECT_EQ(page.list->topLevelItem(c.currentAfter)->text(0), kept);
    }
    // The units after the deleted one move up a place, which must leave the last slot unused.
    EXPECT_EQ(page.units[kLengthUnitCount - 1].used, 0u);
  }
}

TEST_F(OptionsSheetTest, FullTableRefusesAfterTheDialog) {
  LoadUnitsFile();
  // A different letter for each slot keeps the names and symbols distinct, so the refusal expected
  // below comes from the full table and not from a duplicate.
  for (int i = UsedLengthUnitCount(); i < kLengthUnitCount; ++i)
    lengthUnits[i] = UserUnit((u"U" + std::u16string(1, char16_t(u'a' + i))).c_str(), (u"s" + std::u16string(1, char16_t(u'a' + i))).c_str(), 2);
  CUnitPage page;
  bool filled = false;
  OnModal([&](QDialog* d) {
    auto* dlg = static_cast<CAddunitDlg*>(d);
    dlg->nameEdit->setText("Span");
    dlg->symbolEdit->setText("zz");
    dlg->ratioEdit->setText("2");
    // True only if the dialog did open and no message had appeared before OK; the table's limit is
    // told after a valid entry, not on the Add click.
    filled = prompter_.shown.empty();
    dlg->ok->click();
    if (dlg->isVisible()) dlg->reject();
  });
  page.addButton->click();
  EXPECT_TRUE(filled);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, SheetText("ids_toomanyunit"));
  EXPECT_EQ(page.list->topLevelItemCount(), kLengthUnitCount);
}

TEST_F(OptionsSheetTest, ClickOnCurrentColumnChoosesTheUnit) {
  LoadUnitsFile();
  currentLengthUnit = 0;
  SettingsEar ear;
  CUnitPage page;
  QTreeWidgetItem* mm = page.list->topLevelItem(3);
  // The signal is emitted directly, so no layout or mouse position is needed; its second argument
  // is the column, and column 1 holds the check mark.
  emit page.list->itemClicked(mm, 0);
  EXPECT_EQ(page.currentUnit, 0) << "only the check column chooses";
  emit page.list->itemClicked(mm, 1);
  EXPECT_EQ(page.currentUnit, 3);
  EXPECT_EQ(mm->checkState(1), Qt::Checked);
  // The check marks act as a single choice: marking row 3 has to clear row 0.
  EXPECT_EQ(page.list->topLevelItem(0)->checkState(1), Qt::Unchecked);
  ASSERT_TRUE(page.Apply());
  EXPECT_EQ(currentLengthUnit, 3);
  ASSERT_EQ(ear.heard.size(), 1u);
  EXPECT_EQ(ear.heard[0].code, 17);
}
