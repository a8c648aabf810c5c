/*
 * Runs image filters from slider dialogs through one replaceable table of library calls. A derived
 * constructor adds its sliders, then calls Finish, or Start, which calls Finish; the order of the
 * AddSlider calls fixes the indices that CallLibrary gives to Position. A slider release or wheel
 * message reaches OnTrackbar, which restores the image from history before Apply filters it, so
 * previews do not build on each other. OK leaves the filtered image in place, and Cancel restores
 * the earlier one.
 */
#include "app/imaging/LibraryFilterDlgs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/CommandIds.h"
#include "app/view/ImageCommands.h"
#include "platform/graventa/TarskFilters.h"
#include "platform/lokyra/Lokyra.h"

// Reassigns every entry, so no replacement survives the call. decolor differs from the rest: it
// takes a const image, returns an image pointer and gives its code through the second argument.
void TarskLibrary::Reset() {
  nlm = [](PackedDib* d, float h, float hc, int t, int s) { return tarsk_nlm(d, h, hc, t, s); };
  bm3d = [](PackedDib* d, float sigma, int b, int s) { return tarsk_bm3d(d, sigma, b, s); };
  bilateral = [](PackedDib* d, int v, int s) { return tarsk_bilateral(d, v, s); };
  awf = [](PackedDib* d) { return tarsk_awf(d); };
  clahe = [](PackedDib* d, int s) { return tarsk_clahe(d, s); };
  laplacianSharp = [](PackedDib* d) { return tarsk_laplaciansharp(d); };
  unsharpMask = [](PackedDib* d, int r, int t, int a) { return tarsk_unsharp_mask(d, r, t, a); };
  llc = [](PackedDib* d, int level) { return tarsk_llc(d, level); };
  amsr = [](PackedDib* d) { return tarsk_amsr(d); };
  deinterlace = [](PackedDib* d) { return tarsk_deinterlace(d); };
  edgePreservingSmooth = [](PackedDib* d, int k, int s, int r) { return tarsk_edgepreservingsmooth(d, k, s, r); };
  detailEnhance = [](PackedDib* d, int s, int r) { return tarsk_detailenhance(d, s, r); };
  decolor = [](const PackedDib* d, int* code) { return static_cast<PackedDib*>(tarsk_decolor(d, code)); };
}

// The table is filled on first use, before a caller can reach an empty function. The reference is
// shared, so replacing an entry affects every dialog's next call.
TarskLibrary& TheTarskLibrary() {
  static TarskLibrary library = [] {
    TarskLibrary l;
    l.Reset();
    return l;
  }();
  return library;
}

// Qt stacks override cursors, so each set needs exactly one restore; a cursor set earlier by a
// caller then comes back.
int WithWaitCursor(const std::function<int()>& work) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int r = work();
  QApplication::restoreOverrideCursor();
  return r;
}

// Rounds even positions up so that the window has a centre pixel: 7 stays 7, 28 becomes 29, and
// anything below 1 becomes 1.
int NlmWindow(int position) {
  if (position < 1) return 1;
  return position % 2 ? position : position + 1;
}

// Gives the smallest power of two strictly above the position, and at least 2: 3 gives 4, 4 gives
// 8, 16 gives 32.
int Bm3dBlock(int position) {
  int block = 2;
  while (block <= position) block *= 2;
  return block;
}

// Keeps the search size larger than the block: position 4 with block 8 gives 9, while 16 with
// block 8 stays 16.
int Bm3dSearch(int position, int block) { return position > block ? position : block + 1; }

// ---- the common dialog ------------------------------------------------------------------------

CLibraryFilterDlg::CLibraryFilterDlg(const PreviewBinding& binding, const char* templateName, const QString& caption,
                                     QWidget* parent)
    : QDialog(parent), binding_(binding), templateName_(templateName) {
  setObjectName(templateName);
  setWindowTitle(caption);
  auto* box = new QVBoxLayout(this);
  auto* group = new QGroupBox(this);
  group->setObjectName("parameters");
  grid_ = new QGridLayout(group);
  box->addWidget(group);
  // The call is virtual, so a derived OnTrackbar also receives wheel messages.
  OnMessage(msg::kSliderWheel, [this](ui::MessageEvent&) -> LRESULT {
    OnTrackbar(true);
    return 0;
  });
}

// Registered message handlers see the event first; QDialog gets only what they leave unhandled.
bool CLibraryFilterDlg::event(QEvent* e) { return HandleMessageEvent(e) || QDialog::event(e); }

QSlider* CLibraryFilterDlg::AddSlider(int id, const char* label, int textId, int low, int high, int start) {
  QWidget* group = grid_->parentWidget();
  // Taken before the push_backs below, so the grid row equals the slider's index in sliders_,
  // texts_ and starts_, which must grow together.
  const int row = int(sliders_.size());
  auto* s = new QSlider(Qt::Horizontal, group);
  s->setObjectName(QString::number(id));
  s->setRange(low, high);
  s->setValue(start);
  // A tenth of the range, but never 0: 1..200 gives 19, and 1..4 gives 1.
  s->setPageStep(std::max(1, (high - low) / 10));
  auto* text = new QLabel(group);
  text->setObjectName(QString::number(textId));
  text->setMinimumWidth(32);
  grid_->addWidget(new QLabel(label, group), row, 0);
  grid_->addWidget(s, row, 1);
  grid_->addWidget(text, row, 2);
  sliders_.push_back(s);
  texts_.push_back(text);
  starts_.push_back(start);
  // Only a release of the handle is connected, so setValue and keyboard steps start no preview.
  connect(s, &QSlider::sliderReleased, this, [this] { OnTrackbar(false); });
  return s;
}

// Must follow the last added control: the buttons go below whatever the layout already holds, and
// WriteTexts fills only the labels that exist by now.
void CLibraryFilterDlg::Finish() {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  // These slots are virtual, so the buttons still reach the accept and reject overrides of the
  // derived dialogs.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout()->addWidget(buttons);
  WriteTexts();
  lokyra_dialog(this, templateName_);
}

int CLibraryFilterDlg::Position(int i) const { return sliders_[size_t(i)]->value(); }

void CLibraryFilterDlg::WriteTexts() {
  for (size_t i = 0; i < sliders_.size(); ++i) texts_[i]->setText(QString::number(unsigned(sliders_[i]->value())));
}

// Filters the image as it stands, so a caller must restore first unless this dialog has not
// filtered yet. The count also rises when CallLibrary returns early without filtering. The view is
// refreshed before the result is reported.
void CLibraryFilterDlg::Apply() {
  const int r = WithWaitCursor([this] {
    ++applications_;
    return CallLibrary();
  });
  binding_.Refresh();
  ReportImageOperationError(r);
}

void CLibraryFilterDlg::OnTrackbar(bool) {
  WriteTexts();
  Restore();
  Apply();
}

// Filters afresh from the restored image, because a slider may have moved since the last preview
// without a release.
void CLibraryFilterDlg::accept() {
  Restore();
  Apply();
  QDialog::accept();
}

void CLibraryFilterDlg::reject() {
  Restore();
  binding_.Refresh();
  QDialog::reject();
}

// ---- non-local means and BM3D -----------------------------------------------------------------

CDenoiseDlg::CDenoiseDlg(const PreviewBinding& binding, const char* templateName, const QString& caption,
                         QWidget* parent)
    : CLibraryFilterDlg(binding, templateName, caption, parent) {}

// The Defaults button takes the first free grid row and must exist before Finish, which localises
// the dialog. It starts disabled because the sliders are at their start values.
void CDenoiseDlg::Start() {
  defaults_ = new QPushButton("Defaults", this);
  defaults_->setObjectName("1092");
  grid_->addWidget(defaults_, int(sliders_.size()), 1, Qt::AlignRight);
  connect(defaults_, &QPushButton::clicked, this, [this] { OnDefaults(); });
  Finish();
  defaults_->setEnabled(false);
  timer_ = new QTimer(this);
  timer_->setObjectName("timer1");
  timer_->setInterval(200);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(1); });
  timer_->start();
}

// QTimer repeats until stopped, so the first tick ends it. No Restore is needed: pending_ still
// being true means that nothing has been applied yet.
void CDenoiseDlg::OnTimer(int id) {
  if (id != 1) return;
  if (timer_) timer_->stop();
  if (!pending_) return;
  pending_ = false;
  Apply();
}

// A release always enables Defaults; the wheel does so for BM3D but not for non-local means. This
// preview replaces the pending one.
void CDenoiseDlg::OnTrackbar(bool wheel) {
  if (!wheel || WheelEnablesDefaults()) defaults_->setEnabled(true);
  pending_ = false;
  CLibraryFilterDlg::OnTrackbar(wheel);
}

// setValue triggers no preview here, so all sliders are reset first and the filter then runs once.
void CDenoiseDlg::OnDefaults() {
  for (size_t i = 0; i < sliders_.size(); ++i) sliders_[i]->setValue(starts_[i]);
  WriteTexts();
  defaults_->setEnabled(false);
  pending_ = false;
  Restore();
  Apply();
}

// Cancels the waiting preview before the base class restores the image; a late tick would
// otherwise filter it again.
void CDenoiseDlg::reject() {
  pending_ = false;
  if (timer_) timer_->stop();
  CLibraryFilterDlg::reject();
}

CNlmDlg::CNlmDlg(const PreviewBinding& binding, QWidget* parent)
    : CDenoiseDlg(binding, "IDD_NLM", "Non Local Means", parent) {
  AddSlider(1421, "Strength:", 1141, 1, 20, 5);
  AddSlider(1425, "Template Window:", 1182, 1, 28, 7);
  AddSlider(1426, "Search Window:", 1145, 5, 84, 21);
  Start();
}

int CNlmDlg::CallLibrary() {
  // OK can arrive before the first tick, and accept does not clear the flag itself. Clearing it
  // here keeps that tick from filtering the result a second time.
  pending_ = false;
  const int strength = Position(0);
  // The lowest strength means no filtering, so the image stays as restored.
  if (strength == 1) return 0;
  const float h = float(strength);
  // One strength serves both float arguments. The start positions 7 and 21 are odd and pass
  // unchanged.
  return TheTarskLibrary().nlm(Image(), h, h, NlmWindow(Position(1)), NlmWindow(Position(2)));
}

CBm3dDlg::CBm3dDlg(const PreviewBinding& binding, QWidget* parent) : CDenoiseDlg(binding, "IDD_NLM", "BM3D", parent) {
  AddSlider(1421, "Strength:", 1141, 1, 4, 1);
  AddSlider(1425, "Template Window:", 1182, 1, 16, 4);
  AddSlider(1426, "Search Window:", 1145, 4, 64, 16);
  Start();
  // Same template as non-local means, its own caption.
  setWindowTitle("BM3D");
}

int CBm3dDlg::CallLibrary() {
  pending_ = false;
  const int strength = Position(0);
  if (strength == 1) return 0;
  // The block comes first because the search size depends on it: the start positions 4 and 16 give
  // block 8 and search 16, while 16 and 16 give 32 and 33.
  const int block = Bm3dBlock(Position(1));
  return TheTarskLibrary().bm3d(Image(), float(strength), block, Bm3dSearch(Position(2), block));
}

// ---- the dialogs with an initial preview ------------------------------------------------------

CBfDlg::CBfDlg(const PreviewBinding& binding, QWidget* parent)
    : CLibraryFilterDlg(binding, "IDD_BF", "Bilateral Filter", parent) {
  AddSlider(1421, "Value domain:", 1141, 1, 10, 5);
  AddSlider(1425, "Space domain:", 1182, 1, 100, 20);
  Finish();
  // Shows the initial preview with no Restore, as this dialog has not changed the image yet. It
  // has to run in this constructor: during the base constructor, CallLibrary would still be pure
  // virtual.
  Apply();
}

int CBfDlg::CallLibrary() { return TheTarskLibrary().bilateral(Image(), Position(0), Position(1)); }

CCLAHEDlg::CCLAHEDlg(const PreviewBinding& binding, QWidget* parent)
    : CLibraryFilterDlg(binding, "IDD_CLAHE", "Histogram Equalization", parent) {
  AddSlider(1421, "Strength:", 1141, 1, 200, 10);
  Finish();
  Apply();
}

int CCLAHEDlg::CallLibrary() { return TheTarskLibrary().clahe(Image(), Position(0)); }

CUnsharpmaskDlg::CUnsharpmaskDlg(const PreviewBinding& binding, QWidget* parent)
    : CLibraryFilterDlg(binding, "IDD_UNSHARPMASK", "Unsharp Mask", parent) {
  AddSlider(1421, "Radius:", 1141, 1, 5, 1);
  AddSlider(1425, "Threshold:", 1182, 1, 255, 5);
  AddSlider(1426, "Amount:", 1145, 1, 255, 1);
  Finish();
  Apply();
}

int CUnsharpmaskDlg::CallLibrary() {
  return TheTarskLibrary().unsharpMask(Image(), Position(0), Position(1), Position(2));
}

CLLCDlg::CLLCDlg(const PreviewBinding& binding, QWidget* parent)
    : CLibraryFilterDlg(binding, "IDD_LLC", "Local Color Correction", parent) {
  AddSlider(1421, "Strength:", 1141, 1, 100, 50);
  Finish();
  Apply();
}

int CLLCDlg::CallLibrary() {
  applied_ = Position(0);
  // Reverses the scale within 1..100: slider 50 passes 51, and slider 100 passes 1.
  return TheTarskLibrary().llc(Image(), 101 - applied_);
}

void CLLCDlg::OnTrackbar(bool) {
  WriteTexts();
  if (Position(0) == applied_) return;
  Restore();
  Apply();
}

// When the preview already matches the slider, OK only closes the dialog. It calls QDialog::accept
// directly because the base class version would filter again.
void CLLCDlg::accept() {
  if (Position(0) != applied_) {
    Restore();
    Apply();
  }
  QDialog::accept();
}

CEdgePreservingSmoothDlg::CEdgePreservingSmoothDlg(const PreviewBinding& binding, QWidget* parent)
    : CLibraryFilterDlg(binding, "IDD_EDGEPRESERVINGSMOOTH", "Edge Preserving Smooth", parent) {
  AddSlider(1421, "Spatial Sigma:", 1141, 0, 200, 60);
  AddSlider(1425, "Range Sigma:", 1182, 0, 100, 40);
  auto* filter = new QGroupBox("Filter", this);
  auto* rows = new QVBoxLayout(filter);
  // Must be created and checked before Apply below, since CallLibrary reads it.
  recursive_ = new QRadioButton("Recursive", filter);
  recursive_->setObjectName("1197");
  auto* normalised = new QRadioButton("Normalized Convolution", filter);
  normalised->setObjectName("1207");
  recursive_->setChecked(true);
  rows->addWidget(recursive_);
  rows->addWidget(normalised);
  static_cast<QVBoxLayout*>(layout())->addWidget(filter);
  Finish();
  Apply();
}

int CEdgePreservingSmoothDlg::CallLibrary() {
  // The two radio buttons exclude each other, so testing one is enough. Neither is connected to a
  // preview; a switch takes effect at the next slider release, wheel message or OK.
  return TheTarskLibrary().edgePreservingSmooth(Image(), recursive_->isChecked() ? 1 : 2, Position(0), Position(1));
}

CDetailEnhanceDlg::CDetailEnhanceDlg(const PreviewBinding& binding, QWidget* parent)
    : CLibraryFilterDlg(binding, "IDD_DETAILENHANCE", "Detail Enhance", parent) {
  AddSlider(1421, "Spatial Sigma:", 1141, 0, 200, 60);
  AddSlider(1425, "Range Sigma:", 1182, 0, 100, 40);
  Finish();
  Apply();
}

// Slider order sets the arguments, spatial sigma before range sigma, so the first preview passes
// 60 and 40.
int CDetailEnhanceDlg::CallLibrary() { return TheTarskLibrary().detailEnhance(Image(), Position(0), Position(1)); }
