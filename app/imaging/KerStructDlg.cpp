/*
 * Edits one named kernel as a grid of number cells and turns it back into a list of offsets and
 * weights on OK. The constructor spreads the edited kernel's elements over the cells; StoreKernel
 * collects the non-zero cells, checks them and puts the new kernel into the list. BuildGrid
 * replaces the cells and drops the anchor, so its callers set the anchor again with SetAnchor. The
 * size arrows, leaving a size field and the fill dialog all lead to BuildGrid, and the grid's own
 * size can differ from a size just typed.
 */
#include "app/imaging/KerStructDlg.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/widgets/FileNameUtils.h"
#include "app/widgets/UpDownField.h"
#include "app/imaging/KernelLists.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

constexpr int kMaxNameLength = 48;

// The validator lets an empty text, a lone minus sign and numbers of unlimited length through, so
// whoever reads the field has to deal with them.
QLineEdit* NumberEdit(QWidget* parent, const char* id) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(id);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]*"), edit));
  edit->setMaximumWidth(48);
  return edit;
}

// Reads an integer field as the dialog's data exchange does: text that is no integer shows
// "ids_inputv" and fails.
bool ReadField(QLineEdit* edit, int32_t& value) {
  bool ok = false;
  const int v = edit->text().trimmed().toInt(&ok);
  if (!ok) {
    edit->setFocus();
    ui::MessageBox(LoText("ids_inputv"), ui::Icon::None, ui::Buttons::Ok, edit->window());
    return false;
  }
  value = v;
  return true;
}

}  // namespace

// The band between the size row and the anchor row that holds the cells; paints the anchor frame.
class KernelGridBand : public QWidget {
 public:
  explicit KernelGridBand(CKerStructDlg* dlg) : QWidget(dlg), dlg_(dlg) {
    setObjectName("grid");
    setMinimumHeight(230);
  }

 protected:
  void paintEvent(QPaintEvent*) override { dlg_->PaintAnchor(this); }
  // Cells are placed by hand, not by a layout, so each resize of the band has to place them again.
  void resizeEvent(QResizeEvent*) override { dlg_->PlaceCells(); }

 private:
  CKerStructDlg* dlg_;
};

CFillDialog::CFillDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_FILLDIALOG");
  setWindowTitle("Fill Value");
  auto* box = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Value:", this));
  edit_ = NumberEdit(this, "1412");
  upDown_ = AttachUpDown(edit_, 1149, 0, 100);
  row->addLayout(EditWithUpDown(edit_, upDown_));
  box->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);
  lokyra_dialog(this, "IDD_FILLDIALOG");
  edit_->setText(QString::number(value));
  upDown_->SetPos(value);
}

void CFillDialog::accept() {
  int32_t v = 0;
  if (!ReadField(edit_, v) || !DDV_IntRangeMsg(true, edit_, value, v, 0, 100)) return;
  QDialog::accept();
}

CKerStructDlg::CKerStructDlg(QWidget* parent, KernelLists& lists, int kind, int& storedIndex,
                             const ConvolutionKernel* edited)
    : QDialog(parent), lists_(lists), kind_(kind), storedIndex_(storedIndex), edited_(edited) {
  setObjectName("IDD_KERSTRUCT");
  setWindowTitle("Kernel");
  resize(420, 420);
  auto* box = new QVBoxLayout(this);

  auto* top = new QGridLayout;
  top->addWidget(new QLabel("Name:", this), 0, 0);
  name_ = new QLineEdit(this);
  name_->setObjectName("1039");
  name_->setMaxLength(kMaxNameLength);
  top->addWidget(name_, 0, 1, 1, 4);
  top->addWidget(new QLabel("Kernel Size:", this), 1, 0);
  widthEdit_ = NumberEdit(this, "1317");
  widthUpDown_ = AttachUpDown(widthEdit_, 1149, 1, 9);
  top->addLayout(EditWithUpDown(widthEdit_, widthUpDown_), 1, 1);
  top->addWidget(new QLabel("X", this), 1, 2);
  heightEdit_ = NumberEdit(this, "1323");
  heightUpDown_ = AttachUpDown(heightEdit_, 1167, 1, 9);
  top->addLayout(EditWithUpDown(heightEdit_, heightUpDown_), 1, 3);
  fill_ = new QPushButton("Fill", this);
  fill_->setObjectName("1236");
  top->addWidget(fill_, 1, 4);
  box->addLayout(top);

  band_ = new KernelGridBand(this);
  box->addWidget(band_, 1);

  auto* bottom = new QGridLayout;
  bottom->addWidget(new QLabel("X Offset:", this), 0, 0);
  anchorXEdit_ = NumberEdit(this, "1243");
  anchorXUpDown_ = AttachUpDown(anchorXEdit_, 1353, 0, 8);
  bottom->addLayout(EditWithUpDown(anchorXEdit_, anchorXUpDown_), 0, 1);
  bottom->addWidget(new QLabel("Y Offset:", this), 0, 2);
  anchorYEdit_ = NumberEdit(this, "1246");
  anchorYUpDown_ = AttachUpDown(anchorYEdit_, 1399, 0, 8);
  bottom->addLayout(EditWithUpDown(anchorYEdit_, anchorYUpDown_), 0, 3);
  boostLabel_ = new QLabel("Boost:", this);
  boostLabel_->setObjectName("1533");
  bottom->addWidget(boostLabel_, 1, 0);
  boostEdit_ = NumberEdit(this, "1532");
  boostUpDown_ = AttachUpDown(boostEdit_, 1448, -255, 255);
  bottom->addLayout(EditWithUpDown(boostEdit_, boostUpDown_), 1, 1);
  box->addLayout(bottom);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);

  if (edited_) {
    name = edited_->name ? QString::fromUtf16(edited_->name) : QString();
    kernelWidth = edited_->width;
    kernelHeight = edited_->height;
    anchorX = edited_->anchorX;
    anchorY = edited_->anchorY;
    boost = edited_->bias;
  }

  // Initialisation: texts, fields into the controls, the grid and the anchor.
  lokyra_dialog(this, "IDD_KERSTRUCT");
  name_->setText(name);
  SetInt(widthEdit_, widthUpDown_, kernelWidth);
  SetInt(heightEdit_, heightUpDown_, kernelHeight);
  SetInt(anchorXEdit_, anchorXUpDown_, anchorX);
  SetInt(anchorYEdit_, anchorYUpDown_, anchorY);
  SetInt(boostEdit_, boostUpDown_, boost);
  // The boost passes through unchanged: its row is never shown.
  boostLabel_->hide();
  boostEdit_->hide();
  boostUpDown_->hide();
  // The grid comes before the anchor, because SetAnchor looks the cell up in cells_ and compares
  // the width with gridWidth_.
  BuildGrid(kernelWidth, kernelHeight, 0);
  SetAnchor(kernelWidth, anchorX, anchorY);
  if (edited_) {
    std::vector<int64_t> sums(cells_.size(), 0);
    std::vector<bool> used(cells_.size(), false);
    for (int32_t t = 0; t < edited_->count; ++t) {
      // Vertical offsets count upwards while rows count downwards. In a 3 x 3 grid with the anchor
      // at 1, 1, the offset 1, 1 lands in column 2, row 0, which is cell 2.
      const int64_t col = int64_t(anchorX) + edited_->offsets[2 * t];
      const int64_t row = int64_t(anchorY) - edited_->offsets[2 * t + 1];
      if (col < 0 || col >= gridWidth_ || row < 0 || row >= gridHeight_) continue;
      const size_t cell = size_t(row * gridWidth_ + col);
      // Members of a structuring element carry weight 0 and show as 1; convolution weights
      // show as they are, a repeated position as the sum of its weights (the same convolution).
      if (kind_ == kStructuringElements) {
        sums[cell] = edited_->weights[t] == 0 ? 1 : edited_->weights[t];
      } else {
        sums[cell] += edited_->weights[t];
      }
      used[cell] = true;
    }
    for (size_t i = 0; i < cells_.size(); ++i)
      if (used[i]) cells_[i]->setText(QString::number(sums[i]));
  }

  // Attached last, so that setting the fields above cannot reach OnUpDown or OnLeaveSize, which
  // would rebuild the grid with zeros.
  for (CUpDownCtrl* u : {widthUpDown_, heightUpDown_, anchorXUpDown_, anchorYUpDown_, boostUpDown_})
    u->onScroll = [this, u](int) { OnUpDown(u); };
  widthEdit_->installEventFilter(this);
  heightEdit_->installEventFilter(this);
  connect(fill_, &QPushButton::clicked, this, [this] { OnFill(); });
  // setText clears a line edit's own modified flag, so from here on isModified() on the name or a
  // cell means the user typed in it.
  modified = false;
  initialised_ = true;
}

CKerStructDlg::~CKerStructDlg() = default;

bool CKerStructDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && (watched == widthEdit_ || watched == heightEdit_)) OnLeaveSize();
  return QDialog::eventFilter(watched, event);
}

void CKerStructDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  PlaceCells();
}

// Text that is no integer, such as an empty field, reads as 0; for a size, BuildGrid then keeps
// the grid as it is.
int CKerStructDlg::ReadInt(QLineEdit* edit) const { return edit->text().trimmed().toInt(); }

void CKerStructDlg::SetInt(QLineEdit* edit, CUpDownCtrl* upDown, int value) {
  edit->setText(QString::number(value));
  upDown->SetPos(value);
}

void CKerStructDlg::BuildGrid(int w, int h, int fillValue) {
  // A size the editor cannot hold (0 typed, or above 9 beside an up-down) keeps the grid.
  if (w < 1 || w > kKernelMaxSide || h < 1 || h > kKernelMaxSide) return;
  anchorXUpDown_->SetRange(0, w - 1);
  anchorYUpDown_->SetRange(0, h - 1);
  // Cleared first, because it points to one of the cells about to be deleted and PaintAnchor would
  // use it.
  anchorCell_ = nullptr;
  for (QLineEdit* cell : cells_) delete cell;
  cells_.clear();
  gridWidth_ = w;
  gridHeight_ = h;
  const QString text = QString::number(fillValue);
  for (int i = 0; i < w * h; ++i) {
    auto* cell = new QLineEdit(band_);
    cell->setObjectName("cell");
    cell->setAlignment(Qt::AlignCenter);
    cell->setText(text);
    // A child added to a parent that is already visible stays hidden until it is shown.
    cell->show();
    cells_.push_back(cell);
  }
  // Row by row in the tab order, after the size row.
  QWidget* previous = fill_;
  for (QLineEdit* cell : cells_) {
    setTabOrder(previous, cell);
    previous = cell;
  }
  PlaceCells();
}

void CKerStructDlg::PlaceCells() {
  if (cells_.empty()) return;
  // Proportions of the dialog's width and of the band's height.
  const int W = width(), B = band_->height();
  // With a dialog 420 wide and a band 230 high, cells are 39 x 20 with gaps of 6 and 5. A full 9 x
  // 9 grid then takes 399 x 220 and still fits.
  const int cw = 3 * W / 32, gx = 3 * W / 192, ch = 2 * B / 23, gy = 2 * B / 92;
  const int gridW = gridWidth_ * cw + (gridWidth_ - 1) * gx, gridH = gridHeight_ * ch + (gridHeight_ - 1) * gy;
  // Centred on the dialog's width; taking off band_->x() turns that into the band's own
  // coordinates.
  const int left = (W - gridW) / 2 - band_->x(), top = (B - gridH) / 2;
  for (int y = 0; y < gridHeight_; ++y)
    for (int x = 0; x < gridWidth_; ++x)
      cells_[size_t(y * gridWidth_ + x)]->setGeometry(left + x * (cw + gx), top + y * (ch + gy), cw, ch);
  band_->update();
}

void CKerStructDlg::SetAnchor(int w, int x, int y) {
  // Cells are stored row by row: in a grid 3 wide, x 1 and y 1 give cell 4. A width other than the
  // grid's, or a position outside it, leaves no anchor cell and no frame.
  const int64_t i = int64_t(x) + int64_t(y) * w;
  anchorCell_ = (w == gridWidth_ && x >= 0 && x < w && y >= 0 && i < int64_t(cells_.size())) ? cells_[size_t(i)] : nullptr;
  band_->update();
}

void CKerStructDlg::PaintAnchor(QWidget* band) {
  if (!anchorCell_) return;
  QPainter p(band);
  p.setPen(QPen(palette().color(QPalette::WindowText)));
  const QRect r = anchorCell_->geometry().adjusted(-3, -2, 3, 2);
  // drawRect with a pen one pixel wide covers one pixel more than the rectangle each way, so it is
  // reduced by one.
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

void CKerStructDlg::OnUpDown(CUpDownCtrl* source) {
  modified = true;
  const int w = ReadInt(widthEdit_), h = ReadInt(heightEdit_);
  int ax = ReadInt(anchorXEdit_), ay = ReadInt(anchorYEdit_);
  // Only the size arrows rebuild, which resets the cells to 0; the anchor arrows just move the
  // frame.
  if (source == widthUpDown_ || source == heightUpDown_) {
    BuildGrid(w, h, 0);
    // The anchor goes to the middle, or to 0 when the old one falls outside the new size. Going
    // down to width 8, an anchor of 4 becomes 3 and an anchor of 8 becomes 0.
    ax = w > ax ? (w - 1) / 2 : 0;
    ay = h > ay ? (h - 1) / 2 : 0;
    SetInt(anchorXEdit_, anchorXUpDown_, ax);
    SetInt(anchorYEdit_, anchorYUpDown_, ay);
  }
  SetAnchor(w, ax, ay);
}

void CKerStructDlg::OnLeaveSize() {
  const int w = ReadInt(widthEdit_), h = ReadInt(heightEdit_);
  // The typed size stays in the field and the grid stays as it was; StoreKernel refuses such a
  // size.
  if (w >= 10 || h >= 10) {
    ui::MessageBox(LoText("ids_pdexceed"), ui::Icon::None, ui::Buttons::Ok, this);
    return;
  }
  // Passing through the size edits without changing the size keeps the cells typed so far.
  if (w == gridWidth_ && h == gridHeight_) return;
  if (w < 1 || h < 1) return;  // 0 keeps the grid
  BuildGrid(w, h, 0);
  // An even size has no middle cell and takes the lower one: 4 gives 1, 5 gives 2.
  const int ax = (w - 1) / 2, ay = (h - 1) / 2;
  SetInt(anchorXEdit_, anchorXUpDown_, ax);
  SetInt(anchorYEdit_, anchorYUpDown_, ay);
  SetAnchor(w, ax, ay);
}

void CKerStructDlg::OnFill() {
  CFillDialog fill(this);
  if (fill.exec() != QDialog::Accepted) return;
  const int w = ReadInt(widthEdit_), h = ReadInt(heightEdit_);
  // Replaces the cells, so numbers typed before are lost; a valid size typed in the fields takes
  // effect here too.
  BuildGrid(w, h, fill.value);
  SetAnchor(w, ReadInt(anchorXEdit_), ReadInt(anchorYEdit_));
  modified = true;
}

void CKerStructDlg::accept() {
  if (StoreKernel()) QDialog::accept();
}

// Checks come first and the list is changed last, so each false return leaves the stored kernels
// as they were and the dialog open.
bool CKerStructDlg::StoreKernel() {
  auto say = [this](const char* key) { ui::MessageBox(LoText(key), ui::Icon::None, ui::Buttons::Ok, this); };
  if (name_->text().isEmpty()) {
    say("ids_pdmustname");
    return false;
  }
  if (int64_t(ReadInt(widthEdit_)) * ReadInt(heightEdit_) == 0) {
    say("ids_pdkernelsize");
    return false;
  }
  bool changed = modified || name_->isModified();
  int nonZero = 0;
  for (QLineEdit* cell : cells_) {
    changed = changed || cell->isModified();
    if (cell->text().trimmed().toInt() != 0) ++nonZero;
  }
  // Zero cells are not stored, so a grid of zeros would give a kernel without elements.
  if (nonZero == 0) {
    say("ids_pdinputvalue");
    return false;
  }
  // The name is looked up among the kernels of this kind, so saving changes to a kernel under its
  // own name also asks before overwriting. Under a new name the kernel is added and the edited one
  // stays.
  const int found = lists_.Find(kind_, name_->text());
  if (found >= 0) {
    // Nothing was changed and the name exists: the dialog closes without storing anew.
    if (!changed) return true;
    if (ui::MessageBox(LoText("ids_pdoverwrite"), ui::Icon::Information, ui::Buttons::YesNo, this) != ui::IDYES)
      return false;
  }
  // The fields, with their range checks; the kernel found above goes only once these passed.
  int32_t w = 0, h = 0, ax = 0, ay = 0, b = 0, v = 0;
  if (!ReadField(widthEdit_, v) || !DDV_IntRangeMsg(true, widthEdit_, w, v, 1, 9)) return false;
  if (!ReadField(heightEdit_, v) || !DDV_IntRangeMsg(true, heightEdit_, h, v, 1, 9)) return false;
  if (!ReadField(anchorXEdit_, v) || !DDV_IntRangeMsg(true, anchorXEdit_, ax, v, 0, 8)) return false;
  if (!ReadField(anchorYEdit_, v) || !DDV_IntRangeMsg(true, anchorYEdit_, ay, v, 0, 8)) return false;
  if (!ReadField(boostEdit_, v) || !DDV_IntRangeMsg(true, boostEdit_, b, v, -255, 255)) return false;
  // The grid shown is what is stored; a size typed but not yet taken into the grid is refused.
  if (w != gridWidth_ || h != gridHeight_) {
    say("ids_pdkernelsize");
    return false;
  }
  std::vector<int32_t> offsets, weights;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // An empty or unreadable cell counts as 0 and is left out.
      const int value = cells_[size_t(y * w + x)]->text().trimmed().toInt();
      if (!value) continue;
      // The reverse of the constructor: column 2, row 0 with the anchor at 1, 1 gives the offset
      // 1, 1.
      offsets.push_back(x - ax);
      offsets.push_back(ay - y);
      // A structuring element's members carry weight 0; convolution weights are kept as typed.
      weights.push_back(kind_ == kStructuringElements && value == 1 ? 0 : value);
    }
  if (!KernelWeightsFit(weights.data(), int32_t(weights.size()))) {
    ui::MessageBox(LoText("ids_pdweightrange").replace("%s", QString::number(kKernelMaxWeightMagnitude)), ui::Icon::None,
                   ui::Buttons::Ok, this);
    return false;
  }
  name = name_->text();
  kernelWidth = w;
  kernelHeight = h;
  anchorX = ax;
  anchorY = ay;
  boost = b;
  const std::u16string text = name.toStdU16String();
  // The record only borrows the local vectors and the text, so it must not outlive this function;
  // the list gets the clone.
  const ConvolutionKernel record{w, h, ax, ay, int32_t(weights.size()), b, offsets.data(), text.c_str(), weights.data()};
  KernelPtr kernel(ConvolutionKernel::Clone(&record));
  if (!kernel) return false;
  // Replace last: the old kernel goes only now that its successor exists.
  if (found >= 0) lists_.TakeAt(kind_, found);
  // A kernel taken out above may be the one edited_ points to, so edited_ must not be read from
  // here on. The new position can differ from found.
  storedIndex_ = lists_.Insert(kind_, std::move(kernel));
  return true;
}
