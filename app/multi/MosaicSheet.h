// Contact sheets: open images laid out in a grid on pages with a title, their names, page
// numbers and a footer; every composed page opens as a new untitled image window. A modal sheet
// with two pages: the image list and the parameters.
#pragma once

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <vector>

#include "app/core/MultiImageWindows.h"
#include "app/multi/ImageLists.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
struct PackedDib;

// An image offered to or chosen for the sheet: its name and the window's image slot (read when
// pages are composed, so the sheet draws the window's current image).
struct MosaicItem {
  QString name;
  PackedDib** slot = nullptr;
};

// The settings every run of the sheet in this process shares.
struct MosaicSettings {
  int pageWidth = 1024, pageHeight = 1280;
  int columnSpacing = 10, rowSpacing = 10;
  QString title = "Title";
  QString footer;
};
MosaicSettings& TheMosaicSettings();

// Bounds of the page and its spacing; the page holds at most kMosaicMaxPixels pixels.
constexpr int kMosaicMaxSide = 32767;
constexpr int64_t kMosaicMaxPixels = int64_t(256) << 20;
constexpr int kMosaicMaxSpacing = 10000;
constexpr int kMosaicMaxGrid = 100000;
constexpr int kMosaicMaxText = 259;

struct MosaicLayoutInput {
  int count = 0;
  bool autoGrid = true;
  int columns = 1, rows = 1;  // manual grid; auto writes the computed one back
  int width = 1024, height = 1280;
  int columnSpacing = 10, rowSpacing = 10;
  int titleHeight = 0;
};
// The cells of every page, in item order.
using MosaicPages = std::vector<std::vector<QRect>>;
// The grid (auto: trunc(sqrt(n)) + 1 columns and enough rows for one page) and the cells; the
// number of pages, or -1 for no items. False `fits` (with the bounds of the offending value)
// when the page or its cells come out empty or too large: nothing is laid out then.
struct MosaicLayoutCheck {
  bool fits = true;
  int minimum = 0, maximum = 0;
};
int ComputeMosaicLayout(MosaicLayoutInput& in, MosaicPages& pages, MosaicLayoutCheck* check = nullptr);

// Page `index` of `count` drawn in `font` (24 bits, white ground, black text).
QImage ComposeMosaicPage(const std::vector<QRect>& cells, const std::vector<MosaicItem>& items, int index, int count,
                         const MosaicSettings& settings, const QFont& font);
// The page as a bottom-up 24-bit image block; null when memory is short.
PackedDib* PackMosaicPage(const QImage& page);

// The page size a paper (thousandths of an inch) gives at a printer's resolution, a quarter of
// it on each side when asked.
QSize PrinterPageSize(QSizeF paperThousandths, int dpiX, int dpiY, bool quarter);

// The page set-up of "Change...": the chosen paper and the printer's resolution; false when the
// user cancels.
class MosaicPageSetup {
 public:
  virtual ~MosaicPageSetup() = default;
  virtual bool Choose(QWidget* parent, QSizeF& paperThousandths, int& dpiX, int& dpiY);
};

class CMosaicSheet;

// The image list: the sheet's images, each as often as it is added.
class CPageImgList : public QWidget, ListPairListener {
 public:
  explicit CPageImgList(CMosaicSheet* sheet);
  QListWidget* Available() const;
  QListWidget* Selected() const;
  // Composes the pages when pending; false when a page could not be made (pending stays).
  bool Apply();

 private:
  // The sheet's choice follows the list; a new choice is pending.
  void SelectedChanged(Change change) override;
  CMosaicSheet* sheet_;
  ListPair* lists_;
};

class CPagePageset : public QWidget {
 public:
  explicit CPagePageset(CMosaicSheet* sheet);
  // Reads the fields back into the members and the process-wide settings; false (after the
  // message) for a value out of range.
  bool ReadBack();
  void RecomputeGrid();
  void SetPageSetup(MosaicPageSetup* setup) { setup_ = setup; }

  int columns = 1, rows = 1;
  bool autoGrid = true, quarter = true, printerSize = true;
  int pageWidth, pageHeight, printerWidth, printerHeight;
  int columnSpacing = 10, rowSpacing = 10;
  QString title = "Title", footer;
  QFont font;

  QLineEdit* Field(int id) const;

 private:
  void ShowValues();
  void OnAuto();
  void OnFont();
  void OnChange();
  void OnQuarter();
  void OnSizeMode(bool printer);
  void Touched();
  CMosaicSheet* sheet_;
  MosaicPageSetup ownSetup_;
  MosaicPageSetup* setup_ = &ownSetup_;
  bool exchanging_ = false;
  QCheckBox *auto_, *quarterBox_;
  QRadioButton *defaultSize_, *printerSizeRadio_;
  QLabel *fontText_, *paperText_;
  QPushButton* change_;
};

class CMosaicSheet : public QDialog {
 public:
  CMosaicSheet(const std::vector<core::MultiImageInput>& images, QWidget* parent = nullptr);
  std::vector<MosaicItem> available, chosen;
  bool pending = false;
  CPageImgList* imageList() const { return list_; }
  CPagePageset* parameters() const { return params_; }
  QPushButton* ApplyButton() const { return apply_; }
  void SetPending(bool on);
  // The sheet's Apply: composes pending pages; false when composition failed.
  bool ApplyNow();
  // Pages handed to the page target by the last compositions.
  int pagesSent = 0;

 protected:
  void accept() override;

 private:
  QTabWidget* tabs_;
  CPageImgList* list_;
  CPagePageset* params_;
  QPushButton* apply_;
};

// Runs the sheet over the images; the result is the page windows it opened.
int RunMosaicSheet(const std::vector<core::MultiImageInput>& images, QWidget* parent);
