/*
 * Arranges chosen images in a grid on one or more pages and sends each finished page to the main
 * program as a 24-bit image. The list page keeps the chosen images in the sheet, and the
 * parameters page keeps grid and font in itself but writes page size, spacing and texts to
 * settings shared by all sheets. Any such change marks the sheet as pending. Apply then computes
 * the cells, paints page after page, packs each and sends it; OK does the same and closes the
 * sheet unless that fails.
 */
#include "app/multi/MosaicSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/widgets/FileNameUtils.h"
#include "app/core/DibMessage.h"
#include "app/core/PackedDib.h"
#include "app/multi/ImageLists.h"
#include "app/widgets/ListUtils.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"

namespace {

// Both kinds of slash count, whichever comes last; a title without one is the name itself.
QString MosaicNameOf(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.mid(cut + 1);
}

// One column more than the whole part of the root, then as many rows as needed, rounded up, so the
// grid holds all n images: 4 images give 3 columns and 2 rows, 9 give 4 and 3. Expects n of at
// least 1.
void MosaicAutoGrid(int n, int& columns, int& rows) {
  columns = int(std::sqrt(double(n))) + 1;
  rows = (n + columns - 1) / columns;
}

void ShowMosaicRange(int minimum, int maximum) {
  const QByteArray format = LoText("ids_intminmax").toUtf8();
  ui::MessageBox(QString::asprintf(format.constData(), minimum, maximum), ui::Icon::Warning);
}

}  // namespace

// One object for the whole run: page size, spacing and texts set in one sheet are still there when
// the next one opens.
MosaicSettings& TheMosaicSettings() {
  static MosaicSettings settings;
  return settings;
}

// ---- Layout and composition ---------------------------------------------------------------------

int ComputeMosaicLayout(MosaicLayoutInput& in, MosaicPages& pages, MosaicLayoutCheck* check) {
  MosaicLayoutCheck local;
  MosaicLayoutCheck& c = check ? *check : local;
  c = {};
  const int n = in.count;
  if (n <= 0) return -1;
  // The grid is written back into the input before the checks, so the caller has it even when the
  // layout is refused.
  if (in.autoGrid) MosaicAutoGrid(n, in.columns, in.rows);
  // The reported range never has its upper end below its lower one. `pages` is left as it was on
  // every refusal, since it is assigned only after the last check.
  const auto refuse = [&c](int minimum, int maximum) {
    c = {false, minimum, std::max(minimum, maximum)};
    return -1;
  };
  const int W = in.width, H = in.height, gx = in.columnSpacing, gy = in.rowSpacing, t = in.titleHeight;
  // Multiplied in 64 bits, as the product of two allowed sides might not fit an int.
  if (W < 1 || W > kMosaicMaxSide || H < 1 || H > kMosaicMaxSide || int64_t(W) * H > kMosaicMaxPixels)
    return refuse(1, kMosaicMaxSide);
  if (gx < 0 || gx > kMosaicMaxSpacing || gy < 0 || gy > kMosaicMaxSpacing) return refuse(0, kMosaicMaxSpacing);
  if (in.columns < 1 || in.columns > kMosaicMaxGrid || in.rows < 1 || in.rows > kMosaicMaxGrid)
    return refuse(1, kMosaicMaxGrid);
  // Cells of at least one pixel: at most this many columns and rows.
  const int64_t maxColumns = (int64_t(W) - gx) / (int64_t(gx) + 1);
  // From rows * 1 + (rows + 1) * gy <= free height. The free height lacks a title line at the top,
  // one at the bottom and 10 pixels beside each: with H 1280, t 19 and gy 10 that is 1222, so
  // (1222 - 10) / 11 = 110 rows.
  const int64_t maxRows = (int64_t(H) - 2 * int64_t(t) - 20 - gy) / (int64_t(gy) + 1);
  // With wide spacing the limit can fall to zero or below; the message then still names 1 as the
  // upper end.
  if (in.columns > maxColumns) return refuse(1, int(std::clamp<int64_t>(maxColumns, 1, kMosaicMaxGrid)));
  if (in.rows > maxRows) return refuse(1, int(std::clamp<int64_t>(maxRows, 1, kMosaicMaxGrid)));
  // The division rounds down, and the leftover pixels stay blank at the right and bottom edges.
  const int cw = (W - (in.columns + 1) * gx) / in.columns;
  const int ch = (H - 2 * t - 20 - (in.rows + 1) * gy) / in.rows;
  const int64_t perPage = int64_t(in.columns) * in.rows;
  // The automatic grid holds every image, so one page is enough. Otherwise the count is rounded
  // up: 10 images in a 3 by 3 grid need (10 + 8) / 9 = 2 pages.
  const int count = in.autoGrid ? 1 : int((n + perPage - 1) / perPage);
  pages.assign(size_t(count), {});
  for (int i = 0; i < n; ++i) {
    const int page = int(i / perPage), k = int(i % perPage);
    // Cells fill row by row from the left, and k starts again at 0 on each page.
    const int r = k / in.columns, col = k % in.columns;
    // With W 1000, 3 columns and a spacing of 10, cw is 320 and the columns span 10 to 330, 340 to
    // 660 and 670 to 990, the right ends not included.
    const int left = col * cw + (col + 1) * gx, right = (col + 1) * (cw + gx);
    const int top = r * ch + (r + 1) * gy + t + 10, bottom = (r + 1) * (ch + gy) + t + 10;
    // A QRect built from two points includes the second one, hence the minus 1; ComposeMosaicPage
    // adds it back.
    if (page < count) pages[size_t(page)].push_back(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
  }
  return count;
}

QImage ComposeMosaicPage(const std::vector<QRect>& cells, const std::vector<MosaicItem>& items, int index, int count,
                         const MosaicSettings& s, const QFont& font) {
  const int W = s.pageWidth, H = s.pageHeight;
  QImage page(W, H, QImage::Format_RGB888);
  // An image that could not be allocated is passed on as null; PackMosaicPage turns it into a null
  // result and Apply into the memory message.
  if (page.isNull()) return page;
  page.fill(Qt::white);
  QPainter p(&page);
  p.setFont(font);
  p.setPen(Qt::black);
  const QFontMetrics fm(font);
  // pixelSize() is -1 for a font set in points, such as one from the font dialog; the height then
  // comes from the metrics.
  const int fontHeight = std::abs(font.pixelSize() > 0 ? font.pixelSize() : fm.height());
  // drawText takes the baseline, so the ascent puts the top of the title at the page's upper edge.
  p.drawText(W / 2 - fm.horizontalAdvance(s.title) / 2, fm.ascent(), s.title);
  for (size_t i = 0; i < cells.size() && i < items.size(); ++i) {
    const QRect& cell = cells[i];
    // The slot is read at painting time, so the page shows the image the view holds now. An empty
    // slot leaves its cell blank, without a name.
    const PackedDib* image = items[i].slot ? *items[i].slot : nullptr;
    if (!image || image->biWidth <= 0 || image->biHeight == 0) continue;
    const int left = cell.left(), top = cell.top(), right = cell.right() + 1, bottom = cell.bottom() + 1;
    int x = left, y = top;
    // The lowest strip of the cell, one font height, is kept free for the name.
    const int w = right - left, h = bottom - top - fontHeight;
    if (w > 0 && h > 0) {
      const float iw = float(image->biWidth), ih = float(std::abs(image->biHeight));
      int dw, dh;
      // The side that is relatively longer fills the cell, and the picture is centred along the
      // other. In a 100 by 100 area a 400 by 200 image becomes 100 by 50 and starts 25 pixels
      // down; a 200 by 400 one becomes 50 by 100 and starts 25 pixels in.
      if (iw / float(w) > ih / float(h)) {
        dw = w;
        dh = int(float(w) * ih / iw);
        y = int(float(h - dh) * 0.5f + float(top));
      } else {
        dh = h;
        dw = int(float(h) * iw / ih);
        x = int(float(w - dw) * 0.5f + float(left));
      }
      const QImage picture = DibToQImage(image);
      // Very long, thin images can shrink to nothing: 5000 by 1 in a width of 100 gives a height
      // of 0, and only the name is drawn.
      if (!picture.isNull() && dw > 0 && dh > 0) p.drawImage(QRect(x, y, dw, dh), picture);
    }
    const QString& name = items[i].name;
    p.drawText(left + w / 2 - fm.horizontalAdvance(name) / 2, bottom - fm.descent(), name);
  }
  // Counted from 1 for the reader and set against the right edge: the first of three pages ends in
  // "1/3".
  const QString number = QString::asprintf("%s%d%s%d", "Pg.   ", index + 1, "/", count);
  p.drawText(W - fm.horizontalAdvance(number), H - fm.descent(), number);
  p.drawText(W / 2 - fm.horizontalAdvance(s.footer) / 2, H - fm.descent(), s.footer);
  return page;
}

// The result is a new image that the caller has to free or hand on.
PackedDib* PackMosaicPage(const QImage& page) {
  if (page.isNull()) return nullptr;
  // A 24-bit DIB stores blue first, so the bytes are put in that order before the plain copy.
  const QImage bgr = page.convertToFormat(QImage::Format_BGR888);
  PackedDib* dib = PackedDib::Create(bgr.width(), bgr.height(), 24);
  if (!dib) return nullptr;
  const size_t rowBytes = size_t(bgr.width()) * 3;
  for (int y = 0; y < bgr.height(); ++y)
    std::memcpy(dib->Bits() + dib->Stride() * size_t(bgr.height() - 1 - y), bgr.constScanLine(y), rowBytes);
  return dib;
}

QSize PrinterPageSize(QSizeF paper, int dpiX, int dpiY, bool quarter) {
  const double q = quarter ? 4 : 1;
  const double w = double(float(paper.width())) / 1000 * dpiX / q;
  const double h = double(float(paper.height())) / 1000 * dpiY / q;
  return QSize(int(std::clamp(w, 0.0, 1e9)), int(std::clamp(h, 0.0, 1e9)));
}

// The output arguments are untouched when the dialog is cancelled. The size is that of the full
// sheet, margins included, in thousandths of an inch.
bool MosaicPageSetup::Choose(QWidget* parent, QSizeF& paper, int& dpiX, int& dpiY) {
  QPrinter printer(QPrinter::HighResolution);
  QPageSetupDialog dialog(&printer, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QSizeF inches = printer.pageLayout().fullRect(QPageLayout::Inch).size();
  paper = inches * 1000;
  dpiX = printer.logicalDpiX();
  dpiY = printer.logicalDpiY();
  return true;
}

// ---- Image list page ----------------------------------------------------------------------------

namespace {

// MultiSelection makes each click toggle one row, so several rows are picked without a modifier
// key.
const ListPairLook kMosaicListLook = {"1441", "Available", "1440", "Selected", "1437", "Add>>", "1445", "Add all>>",
                                      "1438", "Remove",    "1439", "Clear",    QAbstractItemView::MultiSelection};

}  // namespace

CPageImgList::CPageImgList(CMosaicSheet* sheet) : sheet_(sheet) {
  setObjectName("IDD_PROPPAGE_MOSAICMEDIUM");
  // An image may take several cells.
  lists_ = new ListPair(kMosaicListLook, ListPairRules{false, false, false}, this, this);
  auto* box = new QVBoxLayout(this);
  box->addWidget(lists_);
  lokyra_dialog(this, "IDD_PROPPAGE_MOSAICMEDIUM");
  QStringList names;
  // The rows follow sheet_->available one to one; SelectedChanged uses the row number as an index
  // into it.
  for (const MosaicItem& item : sheet_->available) names << item.name;
  lists_->SetAvailable(names);
  if (Available()->count() > 1) Available()->item(1)->setSelected(true);
}

QListWidget* CPageImgList::Available() const { return lists_->AvailableList(); }
QListWidget* CPageImgList::Selected() const { return lists_->SelectedList(); }

// The chosen images are copied anew from the rows after each change, repeats included, and the
// grid follows them when it is automatic.
void CPageImgList::SelectedChanged(Change change) {
  sheet_->chosen.clear();
  for (int row : lists_->Selected()) sheet_->chosen.push_back(sheet_->available[size_t(row)]);
  CPagePageset* params = sheet_->parameters();
  // RecomputeGrid does nothing for an empty selection, so Clear sets the grid itself.
  if (change == Change::kCleared) {
    params->columns = params->rows = 1;
  } else if (params->autoGrid) {
    params->RecomputeGrid();
  }
  sheet_->SetPending(!sheet_->chosen.empty());
}

// True means that the sheet may close, which includes having nothing to do. False keeps it open,
// still pending.
bool CPageImgList::Apply() {
  if (!sheet_->pending || sheet_->chosen.empty()) return true;
  CPagePageset* params = sheet_->parameters();
  // Size, spacing and texts come from the shared settings, while grid and font come from the
  // parameters page.
  const MosaicSettings& s = TheMosaicSettings();
  QFont font = params->font;
  const QFontMetrics fm(font);
  MosaicLayoutInput in;
  in.count = int(sheet_->chosen.size());
  in.autoGrid = params->autoGrid;
  in.columns = params->columns;
  in.rows = params->rows;
  in.width = s.pageWidth;
  in.height = s.pageHeight;
  in.columnSpacing = s.columnSpacing;
  in.rowSpacing = s.rowSpacing;
  in.titleHeight = fm.height();
  MosaicPages pages;
  MosaicLayoutCheck check;
  const int count = ComputeMosaicLayout(in, pages, &check);
  // The layout worked out the automatic grid itself; it is copied back so that the page's fields
  // hold the grid in use.
  if (params->autoGrid) params->columns = in.columns, params->rows = in.rows;
  if (!check.fits) {
    // Nothing is drawn for a page or grid that leaves no room; the sheet stays open.
    ShowMosaicRange(check.minimum, check.maximum);
    return false;
  }
  if (count > 0) {
    size_t next = 0;
    for (int i = 0; i < count; ++i) {
      const std::vector<QRect>& cells = pages[size_t(i)];
      // Each page takes as many images as it has cells: 10 images in a 3 by 3 grid give the slices
      // 0 to 8 and 9 to 9. Cell i and item i belong together in ComposeMosaicPage.
      std::vector<MosaicItem> items(sheet_->chosen.begin() + long(next),
                                    sheet_->chosen.begin() + long(std::min(next + cells.size(), sheet_->chosen.size())));
      next += cells.size();
      PackedDib* dib = PackMosaicPage(ComposeMosaicPage(cells, items, i, count, s, font));
      // Pages already sent stay sent. The sheet remains pending, so another Apply starts again
      // from the first page.
      if (!dib) {
        ui::MessageBox(LoText("ids_memory"), ui::Icon::Warning);
        return false;
      }
      // The target is looked up for every page. Without one the page is freed here and the loop
      // goes on; otherwise the message carries the image and nothing is freed afterwards.
      QObject* target = ui::FromHandle(MosaicPageTarget());
      if (!target) {
        PackedDib::Free(dib);
        continue;
      }
      ui::Send(target, kMosaicPageMessage, 0, 0, std::make_unique<ui::Boxed<DibMessage>>(DibMessage(dib)));
      ++sheet_->pagesSent;
    }
  }
  sheet_->SetPending(false);
  return true;
}

// ---- Parameters page ----------------------------------------------------------------------------

CPagePageset::CPagePageset(CMosaicSheet* sheet) : sheet_(sheet) {
  setObjectName("IDD_PROPPAGE_MOSAICSET");
  const MosaicSettings& s = TheMosaicSettings();
  // The size in use and the remembered printer size start equal, both from the shared settings.
  pageWidth = printerWidth = s.pageWidth;
  pageHeight = printerHeight = s.pageHeight;
  // The menu font at 16 pixels, as every run starts.
  font = QApplication::font("QMenu");
  // Set in pixels, so ComposeMosaicPage reserves exactly 16 for a name until another font is
  // chosen.
  font.setPixelSize(16);
  auto* form = new QFormLayout(this);
  // The object name is the field's number as text, by which Field() finds it again; the two have
  // to match.
  const auto edit = [this, form](const char* id, const char* caption) {
    auto* e = new QLineEdit(this);
    e->setObjectName(id);
    form->addRow(caption, e);
    return e;
  };
  edit("1513", "Title")->setMaxLength(kMosaicMaxText);
  edit("1514", "Footer")->setMaxLength(kMosaicMaxText);
  auto_ = new QCheckBox("Auto", this);
  auto_->setObjectName("1504");
  form->addRow(auto_);
  edit("1502", "Rows");
  edit("1503", "Columns");
  edit("1515", "Row spacing");
  edit("1516", "Col spacing");
  auto* fontButton = new QPushButton("Font...", this);
  fontButton->setObjectName("1074");
  fontText_ = new QLabel("System font", this);
  fontText_->setObjectName("1512");
  form->addRow(fontButton, fontText_);
  defaultSize_ = new QRadioButton("Default size", this);
  defaultSize_->setObjectName("1507");
  printerSizeRadio_ = new QRadioButton("Use printer's size", this);
  printerSizeRadio_->setObjectName("1508");
  form->addRow(defaultSize_);
  edit("1506", "Height");
  edit("1505", "Width");
  form->addRow(printerSizeRadio_);
  change_ = new QPushButton("Change...", this);
  change_->setObjectName("1509");
  paperText_ = new QLabel("8267 x 11692", this);
  paperText_->setObjectName("1510");
  form->addRow(change_, paperText_);
  quarterBox_ = new QCheckBox("Use 1/4 Size", this);
  quarterBox_->setObjectName("1511");
  form->addRow(quarterBox_);
  lokyra_dialog(this, "IDD_PROPPAGE_MOSAICSET");

  exchanging_ = true;
  auto_->setChecked(true);
  quarterBox_->setChecked(true);
  printerSizeRadio_->setChecked(true);
  ShowValues();
  exchanging_ = false;
  // textEdited and clicked come from the user, not from setText or setChecked, so filling in
  // values from code does not run these handlers.
  for (int id : {1502, 1503, 1505, 1506, 1513, 1514, 1515, 1516})
    connect(Field(id), &QLineEdit::textEdited, this, [this] { Touched(); });
  connect(auto_, &QCheckBox::clicked, this, [this] { OnAuto(); });
  connect(fontButton, &QPushButton::clicked, this, [this] { OnFont(); });
  connect(change_, &QPushButton::clicked, this, [this] { OnChange(); });
  connect(quarterBox_, &QCheckBox::clicked, this, [this] { OnQuarter(); });
  connect(defaultSize_, &QRadioButton::clicked, this, [this] { OnSizeMode(false); });
  connect(printerSizeRadio_, &QRadioButton::clicked, this, [this] { OnSizeMode(true); });
}

// Searches the page's children on each call and gives null for an unknown number, which the
// callers do not expect; fields have to exist before ShowValues runs.
QLineEdit* CPagePageset::Field(int id) const { return findChild<QLineEdit*>(QString::number(id)); }

void CPagePageset::ShowValues() {
  // The former state is restored rather than cleared, so a call from within another exchange does
  // not end that one early.
  const bool was = exchanging_;
  exchanging_ = true;
  Field(1513)->setText(title);
  Field(1514)->setText(footer);
  Field(1502)->setText(QString::number(rows));
  Field(1503)->setText(QString::number(columns));
  Field(1515)->setText(QString::number(rowSpacing));
  Field(1516)->setText(QString::number(columnSpacing));
  Field(1506)->setText(QString::number(pageHeight));
  Field(1505)->setText(QString::number(pageWidth));
  // Rows and columns can be typed only without the automatic grid, and the page size only when the
  // printer's size is not in use.
  Field(1502)->setEnabled(!autoGrid);
  Field(1503)->setEnabled(!autoGrid);
  Field(1505)->setEnabled(!printerSize);
  Field(1506)->setEnabled(!printerSize);
  change_->setEnabled(printerSize);
  quarterBox_->setEnabled(printerSize);
  exchanging_ = was;
}

// Stops at the first number that is refused. Title and footer are taken only after all numbers
// have passed, and disabled fields are checked like the others.
bool CPagePageset::ReadBack() {
  const auto number = [](QLineEdit* e, int& value) {
    bool ok = false;
    // toInt gives 0 on failure, so ok decides and not the value; blanks around the number are
    // allowed.
    value = e->text().trimmed().toInt(&ok);
    if (!ok) ui::MessageBox("Enter an integer.", ui::Icon::Warning);
    return ok;
  };
  int v = 0;
  struct Bound {
    int id;
    int* target;
    int minimum, maximum;
  } const bounds[] = {{1502, &rows, 1, kMosaicMaxGrid},           {1503, &columns, 1, kMosaicMaxGrid},
                      {1515, &rowSpacing, 0, kMosaicMaxSpacing},  {1516, &columnSpacing, 0, kMosaicMaxSpacing},
                      {1506, &pageHeight, 1, kMosaicMaxSide},     {1505, &pageWidth, 1, kMosaicMaxSide}};
  for (const Bound& b : bounds) {
    if (!number(Field(b.id), v)) return false;
    if (!DDV_IntRangeMsg(true, Field(b.id), *b.target, v, b.minimum, b.maximum)) return false;
  }
  title = Field(1513)->text().left(kMosaicMaxText);
  footer = Field(1514)->text().left(kMosaicMaxText);
  return true;
}

// Runs on every edit of a field. The shared settings change only when the whole page reads well,
// so Apply never gets half of an edit. Rows and columns are not copied, as Apply takes them from
// this page.
void CPagePageset::Touched() {
  if (exchanging_) return;
  if (!ReadBack()) return;
  MosaicSettings& s = TheMosaicSettings();
  s.pageWidth = pageWidth;
  s.pageHeight = pageHeight;
  s.title = title;
  s.footer = footer;
  s.rowSpacing = rowSpacing;
  s.columnSpacing = columnSpacing;
  sheet_->SetPending(!sheet_->chosen.empty());
}

// With nothing chosen the grid stays as it is, since the formula needs at least one image.
void CPagePageset::RecomputeGrid() {
  if (sheet_->chosen.empty()) return;
  MosaicAutoGrid(int(sheet_->chosen.size()), columns, rows);
  ShowValues();
}

void CPagePageset::OnAuto() {
  // The member holds the state and the box is set to follow it, whatever the click did to the box.
  autoGrid = !autoGrid;
  auto_->setChecked(autoGrid);
  if (autoGrid) RecomputeGrid();
  ShowValues();
  sheet_->SetPending(!sheet_->chosen.empty());
}

void CPagePageset::OnFont() {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, font, this);
  if (!ok) return;
  font = chosen;
  // A font set in pixels has no point size, so it is converted for the label: 16 pixels at 96 dpi
  // are 16 * 72 / 96 = 12 points. The font itself is not changed.
  const double points = chosen.pointSizeF() > 0 ? chosen.pointSizeF() : chosen.pixelSize() * 72.0 / logicalDpiY();
  fontText_->setText(QString::asprintf("%s  %d", chosen.family().toUtf8().constData(), int(std::ceil(points * 10 / 10))));
  sheet_->SetPending(!sheet_->chosen.empty());
}

void CPagePageset::OnChange() {
  QSizeF paper;
  int dpiX = 0, dpiY = 0;
  // Without a page setup object, or when the dialog is cancelled, nothing changes.
  if (!setup_ || !setup_->Choose(this, paper, dpiX, dpiY)) return;
  const QSize size = PrinterPageSize(paper, dpiX, dpiY, quarter);
  // Kept twice, so that the printer's size is still known after a switch to the default size.
  pageWidth = printerWidth = size.width();
  pageHeight = printerHeight = size.height();
  TheMosaicSettings().pageWidth = pageWidth;
  TheMosaicSettings().pageHeight = pageHeight;
  ShowValues();
  paperText_->setText(QString::asprintf("%d x %d", int(paper.width()), int(paper.height())));
  sheet_->SetPending(!sheet_->chosen.empty());
}

void CPagePageset::OnQuarter() {
  // `quarter` still holds the state before the click: leaving the quarter size multiplies,
  // entering it divides. The division drops the remainder, so 3507 becomes 876 and on the way back
  // 3504.
  if (quarter) printerWidth *= 4, printerHeight *= 4;
  else printerWidth /= 4, printerHeight /= 4;
  pageWidth = printerWidth;
  pageHeight = printerHeight;
  TheMosaicSettings().pageWidth = pageWidth;
  TheMosaicSettings().pageHeight = pageHeight;
  quarter = !quarter;
  quarterBox_->setChecked(quarter);
  ShowValues();
  sheet_->SetPending(!sheet_->chosen.empty());
}

void CPagePageset::OnSizeMode(bool printer) {
  printerSize = printer;
  if (printer) {
    pageWidth = printerWidth;
    pageHeight = printerHeight;
  } else {
    // The default size starts from these numbers each time; a size typed earlier is not kept. The
    // printer's size comes back from its own members.
    pageWidth = 1024;
    pageHeight = 1280;
  }
  TheMosaicSettings().pageWidth = pageWidth;
  TheMosaicSettings().pageHeight = pageHeight;
  ShowValues();
  sheet_->SetPending(!sheet_->chosen.empty());
}

// ---- Sheet --------------------------------------------------------------------------------------

CMosaicSheet::CMosaicSheet(const std::vector<core::MultiImageInput>& images, QWidget* parent) : QDialog(parent) {
  setObjectName("CMosaicSheet");
  setWindowTitle(LoText("ids_mosaicimages"));
  // Images without a title or a slot are not offered, as a cell is named after the one and painted
  // from the other.
  for (const core::MultiImageInput& in : images)
    if (!in.path.isEmpty() && in.slot) available.push_back({MosaicNameOf(in.path), in.slot});
  auto* box = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  box->addWidget(tabs_);
  // The parameters page exists first: the list page's commands recompute its grid.
  params_ = new CPagePageset(this);
  list_ = new CPageImgList(this);
  tabs_->addTab(list_, LoText("ids_mosaicimage"));
  tabs_->addTab(params_, LoText("ids_mosaicpar"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  apply_ = buttons->button(QDialogButtonBox::Apply);
  apply_->setObjectName("12321");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, [this] { ApplyNow(); });
  box->addWidget(buttons);
  // The pages start with nothing chosen, so Apply is disabled until an image is added.
  SetPending(false);
}

// Needs apply_, which is created after both pages; their constructors therefore must not call it.
void CMosaicSheet::SetPending(bool on) {
  pending = on;
  apply_->setEnabled(on);
}

bool CMosaicSheet::ApplyNow() { return list_->Apply(); }

// When Apply fails the sheet stays open, so the user can correct the values. With nothing pending
// it simply closes.
void CMosaicSheet::accept() {
  if (!ApplyNow()) return;
  QDialog::accept();
}

// Blocks until the sheet is closed and returns the dialog's result code, which tells OK from
// Cancel but not whether pages were sent.
int RunMosaicSheet(const std::vector<core::MultiImageInput>& images, QWidget* parent) {
  CMosaicSheet sheet(images, parent);
  return sheet.exec();
}
