// The metadata page and its two dialogs, shown on their own on the offscreen platform.
#include "app/frame/MetadataPage.h"
#include "app/core/Dpi.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "TestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Types into a dialog field and presses OK; Cancel when OK stays refused.
void TypeAndOk(QDialog* d, const char* field, const QString& text) {
  // Dialog controls are found by object name, and the object name is the control number as text,
  // so "1" is the OK button.
  auto* edit = d->findChild<QLineEdit*>(field);
  ASSERT_NE(edit, nullptr);
  edit->setText(text);
  QTest::mouseClick(d->findChild<QPushButton*>("1"), Qt::LeftButton);
  // A refused OK leaves the dialog visible. Rejecting it ends the modal loop, so the double click
  // that opened the dialog returns and the caller can look at the error box.
  if (d->isVisible()) d->reject();
}

// The page works on table_ by reference and the table on the temporary profile. A test can
// therefore compare three things: what the list shows, what the table holds in memory, and what a
// second table reads back from the profile.
class MetadataPageTest : public ::testing::Test {
 protected:
  void Show(bool astronomy) {
    table_ = std::make_unique<MetadataTable>(astronomy, profile_.profile.get());
    page_ = std::make_unique<CMetadataPage>(*table_);
    page_->resize(900, 600);
    page_->show();
    list_ = page_->List();
  }
  // The astronomy list has the FITS keyword in column 0, which moves the EXIF name to column 1.
  // Gives -1 when no row has the name, so callers that could miss should check before using the
  // row.
  int RowOf(const QString& exif) const {
    const int col = table_->Astronomy() ? 1 : 0;
    for (int r = 0; r < list_->rowCount(); ++r)
      if (list_->item(r, col)->text() == exif) return r;
    return -1;
  }
  // visualRect answers in viewport coordinates, which is why the mouse events go to
  // list_->viewport() and not to the list itself.
  QPoint Centre(int row, int column) const { return list_->visualRect(list_->model()->index(row, column)).center(); }
  void DoubleClick(int row, int column) {
    QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, Centre(row, column));
  }

  // Declaration order matters: members are destroyed from the last to the first, so the page goes
  // before the table it refers to, and the table before its profile.
  TempProfile profile_;
  ui::ScriptedPrompter prompter_;
  ui::ScopedPrompter scope_{prompter_};
  std::unique_ptr<MetadataTable> table_;
  std::unique_ptr<CMetadataPage> page_;
  QTableWidget* list_ = nullptr;
};

}  // namespace

TEST_F(MetadataPageTest, ColumnsShareTheListWidthAsLaidOut) {
  for (bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy);
    Show(astronomy);
    // The shares add up to 175 and 170 percent, so the columns together are wider than the list.
    // Each width is cut to whole pixels: with a width of 633, 15 percent is 94.95 and gives 94.
    const std::vector<int> percent = astronomy ? std::vector<int>{15, 20, 10, 50, 80} : std::vector<int>{20, 10, 60, 80};
    // The second size proves that the widths follow a resize and are not set just once.
    for (QSize size : {QSize(900, 600), QSize(640, 400)}) {
      page_->resize(size);
      PumpEvents();
      const int width = list_->viewport()->width() - 2 * ScaleDpi(3);
      // In a collapsed list every share would be near zero and the comparison below would say
      // little.
      ASSERT_GT(width, 300);
      for (size_t i = 0; i < percent.size(); ++i) EXPECT_EQ(list_->columnWidth(int(i)), width * percent[i] / 100) << i;
    }
  }
}

TEST_F(MetadataPageTest, MicroscopyListsItsThirteenItemsInFourColumns) {
  Show(false);
  EXPECT_EQ(list_->rowCount(), 13);
  EXPECT_EQ(list_->columnCount(), 4);
  EXPECT_EQ(list_->horizontalHeaderItem(1)->text(), LoText("ids_en"));
  EXPECT_EQ(page_->findChild<QLabel*>("1141")->text(), LoText("ids_metadescmicro"));
  const int model = RowOf("Model");
  ASSERT_GE(model, 0);
  EXPECT_EQ(list_->item(model, 2)->text(), QString("[%1]").arg(LoText("ids_auto")));
  // No editor for an automatic item: a modal dialog would stop here until the guard closes it.
  bool opened = false;
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (auto* d = QApplication::activeModalWidget()) opened = true, d->close();
  });
  // Started before the double click, because that call would not return while a modal dialog is
  // open. With an interval of zero the timer also fires inside the dialog's own event loop and can
  // close it from there.
  guard.start(0);
  DoubleClick(model, 2);
  PumpEvents();
  EXPECT_FALSE(opened);
  EXPECT_FALSE(page_->IsModified());
}

TEST_F(MetadataPageTest, SwitchTogglesOnlyInsideItsCheckBoxAndApplyStoresIt) {
  Show(false);
  const int row = RowOf("Artist");
  QRect cell = list_->visualRect(list_->model()->index(row, 1));
  // Two pixels from the left edge is inside the cell but beside the box, which sits in the middle;
  // the later click on the centre hits it.
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 2, cell.center().y()));
  EXPECT_TRUE(table_->Item("observer").enabled);
  EXPECT_FALSE(page_->IsModified());
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_FALSE(table_->Item("observer").enabled);
  EXPECT_TRUE(page_->IsModified());
  // Not stored until the page is applied.
  EXPECT_TRUE(MetadataTable(false, profile_.profile.get()).Item("observer").enabled);
  EXPECT_TRUE(page_->OnApply());
  // A new table on the same profile sees stored values only, which separates them from the switch
  // table_ already changed in memory.
  EXPECT_FALSE(MetadataTable(false, profile_.profile.get()).Item("observer").enabled);
}

TEST_F(MetadataPageTest, ValueEditorChecksCoordinatesAndRanges) {
  Show(false);
  const int row = RowOf("Latitude");
  struct Case {
    const char* typed;
    const char* box;  // error text key, or null when accepted
    const char* stored;
  };
  // The cases share one page and run in order. "91" is a number but above the latitude limit of
  // 90, "north" has no number, and the last is accepted with its outer spaces removed. The refused
  // ones must leave the value empty.
  const Case cases[] = {
      {"91", "ids_outofrange", ""},
      {"north", "ids_inputv", ""},
      {"  45N ", nullptr, "45N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    prompter_.shown.clear();
    // Armed before the double click, which returns only after the dialog has closed.
    OnModal([&](QDialog* d) {
      EXPECT_EQ(d->objectName(), "IDD_EDIT");
      TypeAndOk(d, "1039", c.typed);
    });
    DoubleClick(row, 2);
    if (c.box) {
      ASSERT_EQ(prompter_.shown.size(), 1u);
      EXPECT_EQ(prompter_.shown[0].text, LoText(c.box));
      EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Error);
    } else {
      EXPECT_TRUE(prompter_.shown.empty());
    }
    EXPECT_EQ(table_->Item("latitude").value, c.stored);
  }
  EXPECT_EQ(list_->item(row, 2)->text(), "45N");
  EXPECT_TRUE(page_->IsModified());
}

TEST_F(MetadataPageTest, NewFitsKeysAreCheckedThenListedAndDeletable) {
  Show(true);
  const int rows = list_->rowCount();
  EXPECT_EQ(rows, 62);  // 61 items and the add row
  EXPECT_EQ(list_->columnCount(), 5);
  struct Case {
    const char* keyword;
    const char* value;
    int kind;
    const char* box;
  };
  // The keyword cases fail on nine characters, a hyphen and an inner space; the value cases on
  // text that is no real number (kind 1) and on a fraction for kind 2. The sixth is trimmed and
  // added, and the last is refused only because that "SQM" now exists, so the order counts.
  const Case cases[] = {
      {"NINELETTR", "", 0, "ids_inputv"}, {"SKY-QUAL", "", 0, "ids_inputv"},  {"SKY Q", "", 0, "ids_inputv"},
      {"SQM", "21.x", 1, "ids_inputv"},   {"SQM", "2.5", 2, "ids_inputv"},    {"  SQM  ", "21.3", 1, nullptr},
      {"SQM", "1", 2, "ids_fitssame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    prompter_.shown.clear();
    OnModal([&](QDialog* d) {
      EXPECT_EQ(d->objectName(), "IDD_FITSADD");
      d->findChild<QComboBox*>("1143")->setCurrentIndex(c.kind);
      d->findChild<QLineEdit*>("1041")->setText(c.value);
      TypeAndOk(d, "1039", c.keyword);
    });
    // The add row is the last one; its index is asked anew because an accepted key moves it down.
    DoubleClick(list_->rowCount() - 1, 3);
    if (c.box) {
      ASSERT_EQ(prompter_.shown.size(), 1u);
      EXPECT_EQ(prompter_.shown[0].text, LoText(c.box));
    } else {
      EXPECT_TRUE(prompter_.shown.empty());
    }
  }
  ASSERT_EQ(table_->CustomKeys().size(), 1u);
  EXPECT_EQ(table_->CustomKeys()[0].keyword, "SQM");
  EXPECT_STREQ(table_->CustomKeys()[0].type, "real");
  ASSERT_EQ(list_->rowCount(), rows + 1);
  // The key took index 61, the add row's former place, and the add row moved on to 62.
  EXPECT_EQ(list_->item(rows - 1, 0)->text(), "SQM");
  EXPECT_EQ(list_->item(rows - 1, 3)->text(), "21.3");

  // Delete does nothing on a built-in row or the add row; on the key it asks first.
  prompter_.shown.clear();
  for (int row : {0, rows}) {
    list_->selectRow(row);
    QTest::keyClick(list_, Qt::Key_Delete);
  }
  EXPECT_TRUE(prompter_.shown.empty());
  EXPECT_EQ(table_->CustomKeys().size(), 1u);
  list_->selectRow(rows - 1);
  // The answers are used up in order: the first Delete is declined and keeps the key, the second
  // is confirmed and removes it.
  prompter_.answers = {ui::IDNO, ui::IDYES};
  QTest::keyClick(list_, Qt::Key_Delete);
  EXPECT_EQ(table_->CustomKeys().size(), 1u);
  QTest::keyClick(list_, Qt::Key_Delete);
  ASSERT_EQ(prompter_.shown.size(), 2u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_deleteitem"));
  EXPECT_TRUE(table_->CustomKeys().empty());
  EXPECT_EQ(list_->rowCount(), rows);
}
