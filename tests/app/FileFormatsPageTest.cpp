// The file-formats page over the format table, and the image library's option set it opens.
#include "app/frame/FileFormatsPage.h"
#include "app/shell/ImageFiles.h"
#include "platform/florix/Fopsa.h"
#include "TestUtil.h"

#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Clicks through the file-formats page with simulated mouse input, over a format table and an
// image library option set kept in a temporary profile. SetUp fills both before it makes the page,
// because the page shows its rows from the table. Check box changes stay in the page until
// OnApply, while a format's options dialog writes straight to the library's defaults, so the tests
// look at the two separately.
class FileFormatsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildFileFormatTable(profile_.profile.get(), false);
    fopsa_init(profile_.store.get(), "TestCompany", "TestProduct");
    page_ = std::make_unique<CFilefmtPage>(false);
    page_->resize(600, 400);
    page_->show();
    list_ = page_->List();
  }
  void TearDown() override {
    // Runs while profile_ and page_ still exist, since gtest calls TearDown before it destroys the
    // fixture's members.
    fopsa_fini();
    BuildFileFormatTable(nullptr, false);
  }
  int RowOf(const char* ext) const {
    for (int r = 0; r < list_->rowCount(); ++r)
      if (list_->item(r, 0)->text() == ext) return r;
    return -1;
  }
  QRect Cell(int row, int column) const { return list_->visualRect(list_->model()->index(row, column)); }

  TempProfile profile_;
  // Declared after profile_, so it is destroyed first and the page never outlives the profile.
  std::unique_ptr<CFilefmtPage> page_;
  QTableWidget* list_ = nullptr;
};

}  // namespace

TEST_F(FileFormatsPageTest, ListsEveryFormatAndTogglesOnlyOnTheCheckBox) {
  ASSERT_EQ(list_->rowCount(), int(FileFormatTable().size()));
  EXPECT_EQ(list_->item(0, 0)->text(), "raw");
  const int png = RowOf("png");
  ASSERT_GE(png, 0);
  EXPECT_EQ(list_->item(png, 2)->text(), "PNG");
  const QRect cell = Cell(png, 3);
  // Two pixels inside the left edge of column 3 hits the cell but misses the check box; the centre
  // of the same cell toggles it.
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 2, cell.center().y()));
  EXPECT_TRUE(page_->Flag(size_t(png)));
  EXPECT_FALSE(page_->IsModified());
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_FALSE(page_->Flag(size_t(png)));
  EXPECT_TRUE(page_->IsModified());
  // Cancel: the page goes, the table stays.
  EXPECT_TRUE(IsFileFormatEnabled("png"));
  CFilefmtPage second(false);
  EXPECT_TRUE(second.Flag(size_t(png)));
  ASSERT_TRUE(page_->OnApply());
  EXPECT_FALSE(IsFileFormatEnabled("png"));
  EXPECT_TRUE(IsFileFormatEnabled("jpg"));
}

TEST_F(FileFormatsPageTest, OptionsFollowTheSelectionAndDoubleClickOpensTheClickedRow) {
  int rawOpened = 0;
  QPushButton* options = page_->OptionsButton();
  EXPECT_FALSE(options->isEnabled());
  list_->selectRow(RowOf("bmp"));
  EXPECT_FALSE(options->isEnabled());  // no options for BMP
  list_->selectRow(0);
  EXPECT_TRUE(options->isEnabled());
  // The handler has to be set before the click, because a modal dialog would hold up the click
  // until something closes it.
  OnModal([&](QDialog* d) {
    rawOpened += d->objectName() == "1731";  // the raw writer's options
    d->reject();
  });
  QTest::mouseClick(options, Qt::LeftButton);
  EXPECT_EQ(rawOpened, 1);
  // Select without Clear adds the JPEG row to the raw row, and with two rows selected the button
  // has no single format to open.
  list_->selectionModel()->select(list_->model()->index(RowOf("jpg"), 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_FALSE(options->isEnabled());
  // A double click opens the clicked row's options even with two rows selected: JPEG quality.
  const int jpg = RowOf("jpg");
  OnModal([](QDialog* d) {
    EXPECT_EQ(d->objectName(), "fopsa");
    auto* quality = d->findChild<QSpinBox*>("value");
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->value(), 90);
    quality->setValue(75);
    d->accept();
  });
  QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, Cell(jpg, 1).center());
  FlorixOptions o{};
  ASSERT_TRUE(fopsa_get_default(FLORIX_JPEG, &o));
  EXPECT_EQ(o.quality, 75);
  EXPECT_EQ(rawOpened, 1);
  EXPECT_FALSE(page_->IsModified());
  // No dialog for the check box column, and none for a format without options.
  EXPECT_FALSE(fopsa_bDlg(FLORIX_BMP));
  EXPECT_EQ(fopsa_Dlg(FLORIX_BMP, page_.get(), 1), -1);
  EXPECT_FALSE(fopsa_get_default(FLORIX_BMP, &o));
}
