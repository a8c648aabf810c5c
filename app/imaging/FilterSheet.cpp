/*
 * Shows a modal tabbed dialog that filters the view's image, from its four pages down to the
 * workers that change the pixels. A page's controls go into its fields, and from there into the
 * settings. The sheet drives each page in a fixed order: Initialise on first showing, OnSetActive
 * on arrival and OnKillActive on leaving, so values are stored before another page or an apply
 * needs them. The opener must set the image slot, refresh callback and view before running the
 * loop. Two file-level variables hold the open sheet and the count of applied steps, which undo
 * and the closing code rely on.
 */
#include "app/imaging/FilterSheet.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "app/widgets/FileNameUtils.h"
#include "app/widgets/UpDownField.h"
#include "app/imaging/FilterPages.h"
#include "app/imaging/ImageOpDialogs.h"
#include "app/imaging/KerPage.h"
#include "app/imaging/Morphology.h"
#include "app/imaging/NeighbourhoodFilters.h"
#include "app/widgets/Cursors.h"
#include "app/core/PddllKey.h"
#include "app/view/DibFunctions.h"
#include "app/view/ImageCommands.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

CFilterSheet* g_openSheet = nullptr;
// Zeroed when a sheet is built and when it is destroyed, raised by StepApplied and lowered by
// OnUndo.
int g_appliedSteps = 0;

}  // namespace

// ---- settings -------------------------------------------------------------------------------

namespace filter_settings {

// A closed key and a missing value both give nullopt, which lets OnApply tell "nothing stored"
// from a stored 0. Negative values survive the unsigned storage: -1 is written as 0xFFFFFFFF and
// converts back to -1.
std::optional<int32_t> Read(const char* subkey, const char* name) {
  PddllKey* key = PddllKey::Current();
  if (!key) return std::nullopt;
  const std::optional<uint32_t> v = key->GetDword(subkey, name);
  if (!v) return std::nullopt;
  return int32_t(*v);
}

int32_t Read(const char* subkey, const char* name, int32_t def) { return Read(subkey, name).value_or(def); }

void Write(const char* subkey, const char* name, int32_t value) {
  if (PddllKey* key = PddllKey::Current()) key->SetDword(subkey, name, uint32_t(value));
}

// The default passes through the clamp too, and low must not exceed high. With a range of 1 to 10,
// a stored 25 reads as 10.
int32_t ReadClamped(const char* subkey, const char* name, int32_t def, int32_t low, int32_t high) {
  return std::clamp(Read(subkey, name, def), low, high);
}

}  // namespace filter_settings

// ---- controls -------------------------------------------------------------------------------

void FilterNumField::SetVisible(bool on) const {
  if (label) label->setVisible(on);
  edit->setVisible(on);
  spin->setVisible(on);
}

void FilterNumField::SetEnabled(bool on) const {
  if (label) label->setEnabled(on);
  edit->setEnabled(on);
  spin->setEnabled(on);
}

void FilterNumField::Read(int32_t& field) const {
  bool ok = false;
  // Parsed as 64 bits so that a large entry is limited rather than wrapped: 3000000000 becomes
  // INT_MAX and then fails the range check of a smaller high. With low 1, the text "abc" becomes 0
  // and is refused as well.
  const qlonglong v = edit->text().trimmed().toLongLong(&ok);
  // Text that is no number is refused like a number out of range.
  const int32_t value = ok ? int32_t(std::clamp<qlonglong>(v, INT_MIN, INT_MAX)) : (low > INT_MIN ? low - 1 : high + 1);
  DDV_IntRangeMsg(true, edit, field, value, low, high);
}

void FilterNumField::Write(int32_t field) const {
  edit->setText(QString::number(field));
  spin->SetPos(field);
}

// The result is the position in `buttons`, which is also the button's id in the group, not the
// number kept as its object name.
int FilterRadioSet::Checked() const {
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i]->isChecked()) return int(i);
  return -1;
}

// Qt ignores unchecking the checked button of an exclusive group, so exclusivity is lifted while
// the states are set; otherwise index -1 would leave the old choice standing. setChecked does not
// emit clicked, so the page's onClick handler does not run from here.
void FilterRadioSet::Check(int index) const {
  // A stored index that names no button checks none.
  group->setExclusive(false);
  for (size_t i = 0; i < buttons.size(); ++i) buttons[i]->setChecked(int(i) == index);
  group->setExclusive(true);
}

void FilterRadioSet::SetVisible(bool on) const {
  for (QRadioButton* b : buttons) b->setVisible(on);
  if (box) box->setVisible(on);
}

FilterRadioSet MakeFilterRadios(QWidget* page, QGroupBox* box, std::initializer_list<FilterRadioItem> items, int rows,
                                std::function<void(int)> onClick) {
  FilterRadioSet set;
  set.group = new QButtonGroup(page);
  set.box = box;
  auto* grid = new QGridLayout(box);
  int i = 0;
  for (const FilterRadioItem& item : items) {
    auto* r = new QRadioButton(item.text, box);
    r->setObjectName(QString::number(item.id));
    set.group->addButton(r, i);
    set.buttons.push_back(r);
    // Fills column by column, so `rows` must not be zero. With rows = 3, item 4 lands in row 1,
    // column 1.
    grid->addWidget(r, i % rows, i / rows);
    // The index is captured by value because `i` moves on with the loop. The page as context
    // object ends the connection when the page is destroyed.
    QObject::connect(r, &QRadioButton::clicked, page, [onClick, i] { onClick(i); });
    ++i;
  }
  return set;
}

FilterNumField MakeFilterField(QWidget* page, QGridLayout* grid, int row, const char* label, int editId, int spinId,
                               int low, int high, std::function<void()> onLeft) {
  FilterNumField f;
  // The same limits go to the up-down below and stay here for Read, so typed and stepped values
  // obey one range.
  f.low = low;
  f.high = high;
  f.label = new QLabel(label, page);
  f.edit = new QLineEdit(page);
  f.edit->setObjectName(QString::number(editId));
  f.edit->setMaximumWidth(64);
  f.spin = AttachUpDown(f.edit, spinId, low, high);
  grid->addWidget(f.label, row, 0);
  grid->addWidget(f.edit, row, 1);
  grid->addWidget(f.spin, row, 2);
  // Qt emits editingFinished on Return as well as on loss of focus, so onLeft can run while the
  // edit still has the focus.
  QObject::connect(f.edit, &QLineEdit::editingFinished, page, [onLeft] { onLeft(); });
  return f;
}

// ---- pages ----------------------------------------------------------------------------------

CFilterPage::CFilterPage(CFilterSheet* sheet, int number, const char* templateName, const char* titleKey,
                         const char* undoKey)
    : QWidget(nullptr),
      sheet_(sheet),
      number_(number),
      templateName_(templateName),
      titleKey_(titleKey),
      undoKey_(undoKey) {
  setObjectName(templateName);
}

void CFilterPage::Initialise() {
  if (initialised_) return;
  // Set before OnInitDialog, so a nested call returns at once instead of building the controls
  // twice.
  initialised_ = true;
  OnInitDialog();
  // Kept across lokyra_dialog and put back afterwards, so the title set by OnInitDialog is the one
  // that stays.
  const QString title = windowTitle();
  lokyra_dialog(this, templateName_);
  setWindowTitle(title);
}

// Passes and strength are reloaded before the controls are filled, since the page left before may
// have stored new ones. WriteControls comes last so that it shows the reloaded fields.
void CFilterPage::OnSetActive() {
  filter_settings::Write(kFilterShareSection, "CurrentPage", number_);
  ReloadShared();
  UpdateControls();
  WriteControls();
}

// The controls must be read first; the other way round, the fields' old values would be stored.
void CFilterPage::OnKillActive() {
  ReadControls();
  SaveSettings();
}

bool CFilterPage::OnApply() {
  // Only the page that was active last applies. Without a readable CurrentPage (the settings key
  // is closed) that is the sheet's active page; every created page would run the filter else.
  const std::optional<int32_t> current = filter_settings::Read(kFilterShareSection, "CurrentPage");
  if (current ? *current != number_ : sheet_->ActivePage() != this) return true;
  ReadControls();
  // A step is recorded and counted only on a result of 1. A missing image, a bit-depth conversion
  // or a failed filter gives 0 and adds no undo step.
  if (sheet_->ApplyCurrentPage() == 1) {
    RecordUndoStep(sheet_->view, LoText(undoKey_), sheet_->Image(), kUndoImageStep, 0);
    sheet_->StepApplied();
  }
  // Looks at the whole count, not at this apply, so Undo stays available when an earlier step
  // succeeded and this one did not.
  if (CFilterSheet::AppliedSteps() > 0) sheet_->EnableUndo(true);
  modified_ = false;
  return true;
}

// Runs for every way of closing, Cancel included, so edited values are kept even then. A page that
// was never shown has not run OnInitDialog and is skipped.
void CFilterPage::OnDestroyWindow() {
  if (!initialised_) return;
  ReadControls();
  SaveSettings();
}

void CFilterPage::LoadShared(int32_t& passes, int32_t& strength) const {
  passes = filter_settings::ReadClamped(kFilterShareSection, "Passes", 1, 1, 10);
  strength = filter_settings::ReadClamped(kFilterShareSection, "Strength", 1, 1, 10);
}

void CFilterPage::SaveShared(int32_t passes, int32_t strength) const {
  filter_settings::Write(kFilterShareSection, "Passes", passes);
  filter_settings::Write(kFilterShareSection, "Strength", strength);
}

// ---- preview box ----------------------------------------------------------------------------

// The box takes the mouse for its page: a press starts a pan, the release ends it.
class CFilterPreviewBox : public QWidget {
 public:
  CFilterPreviewBox(CPreviewPage* page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("1068");
    setFixedSize(200, 160);
    setCursor(AppCursor(kCursorLineBody));  // the program's four-headed move cursor
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The image may be smaller than the box, and the part it leaves uncovered needs a background.
    p.fillRect(rect(), palette().color(QPalette::Window));
    page_->DrawPreview(p);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) page_->OnPreviewButtonDown(e->globalPosition().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) page_->OnPreviewButtonUp(e->globalPosition().toPoint());
  }

 private:
  CPreviewPage* page_;
};

QWidget* CPreviewPage::PreviewBox() const { return box_; }

QWidget* CPreviewPage::MakePreviewBox() {
  box_ = new CFilterPreviewBox(this, this);
  return box_;
}

// update() only schedules a paint; the filter runs again when the box is painted.
void CPreviewPage::RepaintPreview() {
  if (box_) box_->update();
}

// The pan returns to the top left corner on each activation. The repaint is requested after the
// base class has reloaded the shared values.
void CPreviewPage::OnSetActive() {
  offsetX_ = offsetY_ = 0;
  CFilterPage::OnSetActive();
  RepaintPreview();
}

void CPreviewPage::DrawPreview(QPainter& painter) {
  const PackedDib* image = sheet_->Image();
  if (!image || !box_) return;
  // A DIB's height is negative when its rows are stored top-down, hence the absolute value.
  const int iw = image->biWidth, ih = std::abs(image->biHeight);
  const int w = std::min(box_->width(), iw), h = std::min(box_->height(), ih);
  if (w <= 0 || h <= 0) return;
  // The offsets were clamped for this image; keep the rectangle inside it all the same.
  const int x = std::clamp(offsetX_, 0, iw - w), y = std::clamp(offsetY_, 0, ih - h);
  // The filter writes into the block it is given, so it gets a copy and the view's image stays
  // unchanged. Only the visible rectangle is filtered, which keeps a repaint cheap on a large
  // image.
  PackedDib* copy = DibCopyRect(image, x, y, w, h);
  if (!copy) return;
  RunStoredFilter(copy);  // a failed worker leaves the copy as copied
  DrawDib(copy, painter, QRect(0, 0, w, h), QRect(0, 0, w, h));
  PackedDib::Free(copy);
}

void CPreviewPage::OnPreviewButtonDown(const QPoint& screen) {
  down_ = screen;
  captured_ = true;
}

void CPreviewPage::OnPreviewButtonUp(const QPoint& screen) {
  if (!captured_) return;
  captured_ = false;
  const PackedDib* image = sheet_->Image();
  if (screen == down_ || !image || !box_) return;
  const int iw = image->biWidth, ih = std::abs(image->biHeight);
  const int bw = box_->width(), bh = box_->height();
  // An axis on which the whole image fits into the box does not pan.
  const int sx = bw < iw ? screen.x() - down_.x() : 0;
  const int sy = bh < ih ? screen.y() - down_.y() : 0;
  if (sx == 0 && sy == 0) return;
  // Dragging right lowers the offset, so the image follows the mouse: from offset 100, a drag of
  // +30 gives 70.
  offsetX_ -= sx;
  // Stops at the far edge. With an image 640 wide and a box of 200, offset 400 dragged by -100
  // becomes 500, and since 500 + 200 exceeds 640 it is set to 440.
  if (offsetX_ > 0 && offsetX_ + bw > iw) offsetX_ = iw - bw;
  if (offsetX_ <= 0) offsetX_ = 0;
  offsetY_ -= sy;
  if (offsetY_ > 0 && offsetY_ + bh > ih) offsetY_ = ih - bh;
  if (offsetY_ <= 0) offsetY_ = 0;
  RepaintPreview();
}

// ---- sheet ----------------------------------------------------------------------------------

CFilterSheet* CFilterSheet::OpenSheet() { return g_openSheet; }
int CFilterSheet::AppliedSteps() { return g_appliedSteps; }

CFilterSheet::CFilterSheet(const QString& caption, QWidget* parent) : QDialog(parent) {
  setObjectName("CFilterSheet");
  setWindowTitle(caption);
  g_openSheet = this;
  g_appliedSteps = 0;

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("12320");
  enhance_ = new CEnhancePage(this);
  edge_ = new CEdgePage(this);
  ker_ = new CKerPage(this);
  mor_ = new CMorPage(this);
  // This order is the tab order, and the case numbers in ApplyCurrentPage depend on it; morphology
  // comes before the kernel page, unlike in the creation order above.
  pages_ = {enhance_, edge_, mor_, ker_};
  {
    const QSignalBlocker quiet(tabs_);
    for (CFilterPage* p : pages_) {
      p->LoadSettings();
      tabs_->addTab(p, LoText(p->TitleKey()));
    }
  }
  // Connected after the tabs are added, because the first addTab already changes the current
  // index, and no page may be initialised before the sheet is shown.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { OnTabChanged(index); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  apply_ = buttons->button(QDialogButtonBox::Apply);
  apply_->setObjectName("12321");
  connect(buttons, &QDialogButtonBox::accepted, this, &CFilterSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CFilterSheet::reject);
  connect(apply_, &QPushButton::clicked, this, [this] { ApplyAll(); });

  // The Undo button: the OK button's size, its left edge on the tab control's.
  undo_ = new QPushButton(LoText("ids_pdundo"), this);
  undo_->setObjectName(QString::number(kUndoCommand));
  // Push buttons in a QDialog are auto-default, so without this Return could trigger Undo.
  undo_->setAutoDefault(false);
  undo_->setFixedSize(ok_->sizeHint());
  undo_->setEnabled(false);
  connect(undo_, &QPushButton::clicked, this, [this] { OnUndo(); });

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(undo_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(buttons, 0, Qt::AlignVCenter);
  auto* root = new QVBoxLayout(this);
  root->addWidget(tabs_, 1);
  root->addLayout(row);
}

CFilterSheet::~CFilterSheet() {
  // Clears the pointer only if it still names this sheet, so a sheet created later keeps its
  // registration.
  if (g_openSheet == this) g_openSheet = nullptr;
  g_appliedSteps = 0;
}

int CFilterSheet::DoModal() {
  const int result = exec();
  // Copied here because the opener needs the count after the loop, while the shared counter can
  // still change.
  countAtClose_ = g_appliedSteps;
  return result;
}

void CFilterSheet::SetActivePage(int index) {
  if (index < 0 || index >= int(pages_.size())) return;
  // Before the first show the index is only remembered and the tab moved with signals blocked;
  // showEvent then starts the page. Later calls go through OnTabChanged.
  if (current_ < 0) {
    startPage_ = index;
    const QSignalBlocker quiet(tabs_);
    tabs_->setCurrentIndex(index);
    return;
  }
  tabs_->setCurrentIndex(index);
}

int CFilterSheet::ActiveIndex() const { return current_ >= 0 ? current_ : startPage_; }

CFilterPage* CFilterSheet::ActivePage() const { return Page(ActiveIndex()); }

CFilterPage* CFilterSheet::Page(int index) const {
  return index >= 0 && index < int(pages_.size()) ? pages_[size_t(index)] : nullptr;
}

void CFilterSheet::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A dialog can be shown more than once; only the first show starts the page. startPage_ is
  // always a valid index, since SetActivePage refuses others, so Page does not return null here.
  if (current_ >= 0) return;
  current_ = startPage_;
  CFilterPage* p = Page(current_);
  p->Initialise();
  p->OnSetActive();
}

void CFilterSheet::OnTabChanged(int index) {
  if (index == current_ || !Page(index)) return;
  // The old page stores its values before the new one loads the shared ones. Changing current_ in
  // between makes ActivePage name the new page during its initialisation.
  if (CFilterPage* old = Page(current_)) old->OnKillActive();
  current_ = index;
  CFilterPage* p = Page(index);
  p->Initialise();
  p->OnSetActive();
}

void CFilterSheet::ApplyAll() {
  // The active page is told it is left first, so its values are stored before any page applies.
  if (CFilterPage* active = ActivePage(); active && active->Initialised()) active->OnKillActive();
  for (CFilterPage* p : pages_)
    if (p->Initialised()) p->OnApply();
}

void CFilterSheet::accept() {
  // The sheet closes whatever the apply returned.
  ApplyAll();
  QDialog::accept();
}

void CFilterSheet::done(int result) {
  // Makes the pages store their values once, even if done is called again.
  if (!closed_) {
    closed_ = true;
    for (CFilterPage* p : pages_) p->OnDestroyWindow();
  }
  QDialog::done(result);
}

void CFilterSheet::StepApplied() { ++g_appliedSteps; }

void CFilterSheet::EnableUndo(bool on) { undo_->setEnabled(on); }

int CFilterSheet::ApplyCurrentPage() {
  PackedDib* image = Image();
  if (!image) return 0;
  const int bits = image->biBitCount;
  if (bits != 8 && bits != 24) {
    if (ui::MessageBox(LoText("ids_pdconvertbit"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return 0;
    CColorBitsDlg dlg(bits, this);
    if (dlg.exec() == QDialog::Accepted) Refresh();
    // The filter does not run after a conversion, even an accepted one; the user has to apply
    // again.
    return 0;
  }
  bool ok = false;
  switch (ActiveIndex()) {
    case 0: ok = RunStoredEnhanceFilter(image); break;
    case 1: ok = RunStoredEdgeFilter(image); break;
    case 2: ok = RunStoredMorphologyFilter(image, bits); break;
    case 3: ok = RunKernelWorker(image); break;
    default: return 0;
  }
  if (!ok) return 0;
  Refresh();
  return 1;
}

bool CFilterSheet::RunKernelWorker(PackedDib* image) {
  const int kind = ker_->Kind();
  if (kind != 0 && kind != 1) return false;
  const ConvolutionKernel* kernel = ker_->SelectedKernel();
  if (!kernel) {
    // The stored index names no kernel of the list shown (none left, or an edited registry).
    ui::MessageBox(LoText("ids_pdmuststructure"), ui::Icon::None, ui::Buttons::Ok, this);
    return false;
  }
  const int passes = ker_->Passes();
  // Strength matters only for convolution; the morphological operations below take just the kernel
  // and the passes.
  if (kind == 0) return DibConvolve(image, kernel, passes, ker_->Strength());
  // ApplyCurrentPage lets only 8 and 24 bits through, so anything not grey is 24-bit colour.
  const bool grey = image->biBitCount == 8;
  switch (ker_->Operation()) {
    case 0: return grey ? DibErode8ByKernel(image, kernel, passes) : DibErode24ByKernel(image, kernel, passes);
    case 1: return grey ? DibDilate8ByKernel(image, kernel, passes) : DibDilate24ByKernel(image, kernel, passes);
    case 2: return grey ? DibOpening8(image, kernel, passes) : DibOpening24(image, kernel, passes);
    case 3: return grey ? DibClosing8(image, kernel, passes) : DibClosing24(image, kernel, passes);
    default: return false;
  }
}

void CFilterSheet::OnUndo() {
  // Keeps undo from reaching steps recorded before the sheet was opened.
  if (g_appliedSteps == 0) return;
  DropLastUndoStep(view);
  // Compares the count before the decrement: from 2 it drops to 1 and the button stays enabled,
  // from 1 it drops to 0 and the button is disabled.
  if (g_appliedSteps-- == 1) undo_->setEnabled(false);
  Refresh();
}

// ---- opener ---------------------------------------------------------------------------------

void RunFilterSheet(CScopeView* view) {
  if (!view) return;
  CFilterSheet sheet(LoText("ids_pdfilters"), view);
  // The slot is the address of the view's image pointer, so Image() sees a block that an operation
  // has put in place of the old one.
  sheet.imageSlot = view->ImageSlot();
  sheet.refresh = &CScopeView::RelayoutViewCallback;
  sheet.view = view;
  // A stored page outside the four opens the first.
  const int stored = filter_settings::Read(kFilterShareSection, "CurrentPage", 0);
  sheet.SetActivePage(stored >= 0 && stored <= 3 ? stored : 0);
  const int result = sheet.DoModal();
  // A cancelled sheet still reports an edit if applied steps remain. One step applied and then
  // undone leaves a count of 0, and Cancel then reports nothing.
  if (result == QDialog::Accepted || sheet.CountAtClose() > 0) view->OnImageEdited(true);
}

