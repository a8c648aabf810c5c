/*
 * Collects the options of a focus-stacking job in a wizard, then runs the job behind a progress
 * dialog. The pages share their state through the sheet: they load values from the profile, and
 * write the user's choices back to the sheet and the profile as the user leaves them. The run
 * dialog packs those choices for the service, whose callback only allocates images or posts
 * messages to the dialog's handle. OnProgress turns these messages into a progress value, a result
 * for the main window or a failure. Every way out goes through EndJob, which cancels the service
 * once and handles the messages still queued.
 */
#include "app/multi/EdfWizard.h"

#include "app/core/DibMessage.h"
#include "app/core/Profile.h"
#include "app/core/PackedDib.h"
#include "app/multi/edf/EdfService.h"
#include "app/core/AppContext.h"
#include "app/core/ErrorReport.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWizardPage>

#include <algorithm>
#include <cstring>

// Two straight pieces that meet at position 101: 1 gives (9 + 91) / 100 = 1 and 101 gives 10, so
// the left half covers 0.1 to 1.0 degree in fine steps; 201 gives (1809 - 809) / 10 = 100, which
// is 10 degrees.
int MaxAngleFromSlider(int v) { return v > 101 ? (9 * v - 809) / 10 : (9 * v + 91) / 100; }
// The same two pieces solved for the position: 1 gives 1, 10 gives 909 / 9 = 101 and 100 gives 900
// / 9 + 101 = 201.
int SliderFromMaxAngle(int c) { return c > 10 ? (10 * c - 100) / 9 + 101 : (100 * c - 91) / 9; }

namespace {

// Page ids for setPage and nextId. Each page names its successor itself, and -1 ends the wizard.
enum EdfPageId { kSelectPage, kMethodPage, kPydPage, kAlignPage, kFastPage };

// Without a profile the default is used, and EdfWriteProfile below does nothing, so the pages need
// no null checks.
int EdfProfileInt(Profile* p, const char* section, const char* key, int def) { return p ? p->GetInt(section, key, def) : def; }
void EdfWriteProfile(Profile* p, const char* section, const char* key, int v) {
  if (p) p->WriteInt(section, key, v);
}

QLabel* EdfDescription(const char* key, QWidget* parent) {
  auto* l = new QLabel(LoText(key), parent);
  l->setObjectName("1145");
  l->setWordWrap(true);
  return l;
}

const ListPairLook kEdfListLook = {"1244", "Open:", "1239", "Selected:", "1249", "Add>>", "1253", "Add all",
                                   "1256", "Delete", "1259", "Clear",     QAbstractItemView::ExtendedSelection};

// The chosen open images: at least two of one size.
class EdfSelectPage : public QWizardPage, ListPairListener {
 public:
  explicit EdfSelectPage(CEdfPropertySheet* sheet) : sheet_(sheet) {
    setObjectName("IDD_EDF_SELECT");
    setTitle(LoText("ids_edfself"));
    lists_ = new ListPair(kEdfListLook, ListPairRules{true, true, true}, this, this);
    auto* v = new QVBoxLayout(this);
    v->addWidget(lists_);
  }
  // Rebuilds the list from everything the sheet offers. Entries without a path or an image are
  // skipped, so list rows and sheet indices drift apart: with entry 1 of 0..2 skipped, rows 0 and
  // 1 map to 0 and 2. offered_ is filled before SetAvailable so that RowImage can already map the
  // new rows.
  void Offer() {
    QStringList names;
    offered_.clear();
    for (size_t i = 0; i < sheet_->offered.size(); ++i) {
      const ImageSourceDesc& d = sheet_->offered[i];
      if (d.path.isEmpty() || !d.image) continue;
      names << QFileInfo(d.path).fileName();
      offered_.push_back(int(i));
    }
    lists_->SetAvailable(names);
    emit completeChanged();
  }
  bool isComplete() const override { return lists_->Selected().size() >= 2; }
  // Translates the chosen rows into sheet indices in the order of the selected list. The old
  // selection is cleared first, or going back and pressing Next again would append the same images
  // twice.
  bool validatePage() override {
    if (lists_->Selected().size() < 2) return false;
    sheet_->selected.clear();
    for (int row : lists_->Selected()) sheet_->selected.push_back(offered_[size_t(row)]);
    return true;
  }
  int nextId() const override { return kMethodPage; }

 private:
  // QWizard asks isComplete again only on this signal; without it the Next button would not follow
  // the selection.
  void SelectedChanged(Change) override { emit completeChanged(); }
  const PackedDib* RowImage(int row) const override { return sheet_->offered[size_t(offered_[size_t(row)])].image; }
  CEdfPropertySheet* sheet_;
  ListPair* lists_;
  std::vector<int> offered_;  // row of the open images -> index into the sheet's offered images
};

class EdfMethodPage : public QWizardPage {
 public:
  explicit EdfMethodPage(CEdfPropertySheet* sheet) : sheet_(sheet) {
    setObjectName("IDD_EDF_METHOD");
    setTitle(LoText("ids_edfmethod"));
    combo_ = new QComboBox(this);
    combo_->setObjectName("1143");
    // The position in the combo box is the method number stored in the sheet and the profile, so
    // the order of these keys must not change.
    for (const char* key : {"ids_edfc", "ids_edfw", "ids_edff"}) combo_->addItem(LoText(key));
    auto* v = new QVBoxLayout(this);
    v->addWidget(combo_);
    auto* d = new QLabel(LoText("ids_edfmdesc"), this);
    d->setObjectName("1141");
    d->setWordWrap(true);
    v->addWidget(d);
    // The clamp keeps a stray profile value from selecting a row the combo box does not have.
    sheet_->method = std::clamp(EdfProfileInt(sheet->profile, "Edf", "Method", 0), 0, 2);
    combo_->setCurrentIndex(sheet_->method);
    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int i) { sheet_->method = i; });
  }
  bool validatePage() override {
    sheet_->method = combo_->currentIndex();
    EdfWriteProfile(sheet_->profile, "Edf", "Method", sheet_->method);
    return true;
  }
  // Reads the combo box and not the sheet, so the path follows what is on show. The fast method
  // skips the pyramid and alignment pages.
  int nextId() const override { return combo_->currentIndex() == edf::kFast ? kFastPage : kPydPage; }

 private:
  CEdfPropertySheet* sheet_;
  QComboBox* combo_;
};

class EdfPydPage : public QWizardPage {
 public:
  explicit EdfPydPage(CEdfPropertySheet* sheet) : sheet_(sheet) {
    setObjectName("IDD_EDF_PYD");
    setTitle(LoText("ids_options"));
    auto* grid = new QGridLayout(this);
    const char* names[3] = {"1421", "1423", "1425"};
    const char* labels[3] = {"1141", "1177", "1182"};
    const char* texts[3] = {"Detail Clarity:", "Total Brightness:", "Background Brightness:"};
    for (int i = 0; i < 3; ++i) {
      sliders_[i] = new QSlider(Qt::Horizontal, this);
      sliders_[i]->setObjectName(names[i]);
      sliders_[i]->setRange(10, 240);
      values_[i] = new QLabel(this);
      values_[i]->setObjectName(labels[i]);
      grid->addWidget(new QLabel(texts[i], this), i, 0);
      grid->addWidget(sliders_[i], i, 1);
      grid->addWidget(values_[i], i, 2);
      connect(sliders_[i], &QSlider::valueChanged, this, [this, i](int v) { values_[i]->setText(QString::number(v)); });
    }
    auto* defaults = new QPushButton("Defaults", this);
    defaults->setObjectName("1092");
    grid->addWidget(defaults, 3, 2);
    grid->addWidget(EdfDescription("ids_edfpdesc", this), 4, 0, 1, 3);
    // Only moves the sliders; the values reach the sheet and the profile when Store runs on
    // leaving the page.
    connect(defaults, &QPushButton::clicked, this, [this] {
      const int m0[3] = {100, 125, 100}, m1[3] = {100, 150, 100};
      for (int i = 0; i < 3; ++i) sliders_[i]->setValue(sheet_->method == 0 ? m0[i] : m1[i]);
    });
  }
  void initializePage() override {
    // The sliders are reloaded only when the method differs from the one they were last filled
    // for, so going back and forth keeps what the user set. shown_ starts at -1, which makes the
    // first visit load.
    if (shown_ == sheet_->method) return;
    shown_ = sheet_->method;
    // The first value is the output's gain and the third the coarse content's: both set the
    // brightness, which stays as it is unless the user chooses otherwise.
    const int defaults[3] = {100, 125, 100};
    for (int i = 0; i < 3; ++i) {
      sliders_[i]->setValue(std::clamp(EdfProfileInt(sheet_->profile, "EdfPyd", Key(i).constData(), defaults[i]), 10, 240));
      // setValue sends no valueChanged when the value stays the same, as with a stored 10 on a
      // slider still at its minimum, so the label is set here as well.
      values_[i]->setText(QString::number(sliders_[i]->value()));
    }
  }
  // Called on Back. The method is changed on the page before this one, so Key still names the set
  // these sliders were loaded from.
  void cleanupPage() override { Store(); }
  bool validatePage() override { return Store(), true; }
  int nextId() const override { return kAlignPage; }

 private:
  // Method 0 has its own set of profile keys, such as Brightness0; the other methods that reach
  // this page use Brightness1 and so on.
  QByteArray Key(int i) const {
    static const char* base[3] = {"Brightness", "Foreground", "Background"};
    return QByteArray(base[i]) + (sheet_->method == 0 ? "0" : "1");
  }
  void Store() {
    for (int i = 0; i < 3; ++i) {
      sheet_->params.v[i] = std::clamp(sliders_[i]->value(), 10, 240);
      EdfWriteProfile(sheet_->profile, "EdfPyd", Key(i).constData(), sheet_->params.v[i]);
    }
  }
  CEdfPropertySheet* sheet_;
  QSlider* sliders_[3];
  QLabel* values_[3];
  int shown_ = -1;
};

class EdfAlignPage : public QWizardPage {
 public:
  explicit EdfAlignPage(CEdfPropertySheet* sheet) : sheet_(sheet) {
    setObjectName("IDD_EDF_ALIGN");
    setTitle(LoText("ids_edfaa"));
    auto* grid = new QGridLayout(this);
    const char* ids[3] = {"1197", "1207", "1206"};
    const char* texts[3] = {"None", "Shift + Scale", "Shift + Scale + Rotate"};
    for (int i = 0; i < 3; ++i) {
      radios_[i] = new QRadioButton(texts[i], this);
      radios_[i]->setObjectName(ids[i]);
      grid->addWidget(radios_[i], i, 0, 1, 3);
      connect(radios_[i], &QRadioButton::toggled, this, [this] { Enable(); });
    }
    angleText_ = new QLabel("Maximum Angle:", this);
    angleText_->setObjectName("1177");
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("1421");
    slider_->setRange(1, 201);
    angle_ = new QLabel(this);
    angle_->setObjectName("1141");
    grid->addWidget(angleText_, 3, 0);
    grid->addWidget(slider_, 3, 1);
    grid->addWidget(angle_, 3, 2);
    grid->addWidget(EdfDescription("ids_edfadesc", this), 4, 0, 1, 3);
    // The label follows the slider only while rotation is chosen, since the angle means nothing to
    // the other two modes.
    connect(slider_, &QSlider::valueChanged, this, [this](int p) {
      if (radios_[2]->isChecked()) ShowAngle(MaxAngleFromSlider(p));
    });
    // Loaded in the constructor and not on the first visit, so the sheet holds a mode and an angle
    // before the page is shown.
    sheet_->alignMode = std::clamp(EdfProfileInt(sheet->profile, "EdfAlign", "AutoAlign", 0), 0, 2);
    // The profile keeps the slider position while params.v[5] keeps tenths of a degree. The
    // default position 101 is 10 tenths, the same 1.0 degree that an out-of-range position falls
    // back to.
    const int p = EdfProfileInt(sheet->profile, "EdfAlign", "MaxAngleP", 101);
    int angle = p > 0 && p < 202 ? MaxAngleFromSlider(p) : 10;
    if (angle < 1 || angle > 100) angle = 10;
    sheet_->params.v[5] = angle;
  }
  void initializePage() override {
    radios_[sheet_->alignMode]->setChecked(true);
    slider_->setValue(std::clamp(SliderFromMaxAngle(sheet_->params.v[5]), 1, 201));
    // Set directly because the slider's signal comes only on a change and its handler ignores it
    // unless rotation is checked. Enable is called for a like reason: a radio button that was
    // already checked sends no toggled.
    ShowAngle(sheet_->params.v[5]);
    Enable();
  }
  bool validatePage() override {
    int mode = 0;
    for (int i = 0; i < 3; ++i)
      if (radios_[i]->isChecked()) mode = i;
    sheet_->alignMode = mode;
    EdfWriteProfile(sheet_->profile, "EdfAlign", "AutoAlign", mode);
    // Position and angle are saved for rotation only; with the other modes the previous angle
    // stays in the sheet and the profile.
    if (mode == 2) {
      int p = slider_->value(), angle = 0;
      if (p <= 0) p = 101, angle = 10;
      else if (p >= 202) p = 101;
      if (!angle) angle = MaxAngleFromSlider(p);
      if (angle < 1 || angle > 100) angle = 10;
      sheet_->params.v[5] = angle;
      EdfWriteProfile(sheet_->profile, "EdfAlign", "MaxAngleP", p);
    }
    return true;
  }
  int nextId() const override { return -1; }

 private:
  void ShowAngle(int tenths) { angle_->setText(QString::asprintf("%.1f", tenths / 10.0) + LoText("ids_anglesym1")); }
  void Enable() {
    const bool on = radios_[2]->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(slider_), static_cast<QWidget*>(angle_), static_cast<QWidget*>(angleText_)})
      w->setEnabled(on);
  }
  CEdfPropertySheet* sheet_;
  QRadioButton* radios_[3];
  QSlider* slider_;
  QLabel *angle_, *angleText_;
};

class EdfFastPage : public QWizardPage {
 public:
  explicit EdfFastPage(CEdfPropertySheet* sheet) : sheet_(sheet) {
    setObjectName("IDD_EDF_FM");
    setTitle(LoText("ids_edffm"));
    check_ = new QCheckBox("Determine the reference image automatically", this);
    check_->setObjectName("1059");
    auto* v = new QVBoxLayout(this);
    v->addWidget(check_);
    v->addStretch();
    // params.v[0] is shared with the first pyramid slider: here it is a 0 or 1 flag, there a value
    // of 10..240. validatePage writes the flag again before the wizard finishes along this path.
    sheet_->params.v[0] = EdfProfileInt(sheet->profile, "Edf", "AutoRef", 1) ? 1 : 0;
  }
  void initializePage() override { check_->setChecked(sheet_->params.v[0] != 0); }
  bool validatePage() override {
    sheet_->params.v[0] = check_->isChecked() ? 1 : 0;
    EdfWriteProfile(sheet_->profile, "Edf", "AutoRef", sheet_->params.v[0]);
    return true;
  }
  int nextId() const override { return -1; }

 private:
  CEdfPropertySheet* sheet_;
  QCheckBox* check_;
};

}  // namespace

CEdfPropertySheet::CEdfPropertySheet(int variant, Profile* profile, QWidget* parent)
    : QWizard(parent), variant(variant), profile(profile) {
  setObjectName("ids_edf");
  setWindowTitle(LoText("ids_edf"));
  setWizardStyle(QWizard::ClassicStyle);
  setOption(QWizard::NoBackButtonOnStartPage);
  // Must come before the pages are made: their constructors load v[0] and v[5] from the profile,
  // and clearing afterwards would lose both.
  for (int i = 0; i < 6; ++i) params.v[i] = 0;
  if (variant == 1) setPage(kSelectPage, new EdfSelectPage(this));
  setPage(kMethodPage, new EdfMethodPage(this));
  setPage(kPydPage, new EdfPydPage(this));
  setPage(kAlignPage, new EdfAlignPage(this));
  setPage(kFastPage, new EdfFastPage(this));
  setStartId(variant == 1 ? kSelectPage : kMethodPage);
}

// May be called repeatedly, since images are appended and the indices already given out stay
// valid. The other variants have no selection page, so the cast gives null and only the list in
// the sheet grows.
void CEdfPropertySheet::AddImages(const std::vector<ImageSourceDesc>& images) {
  offered.insert(offered.end(), images.begin(), images.end());
  if (auto* select = dynamic_cast<EdfSelectPage*>(page(kSelectPage))) select->Offer();
}

// ---- run dialog ----

namespace {

// The progress message goes from Callback to this dialog; the result message goes from the dialog
// to the main window.
constexpr UINT kEdfProgressMessage = 2030;
constexpr UINT kEdfResultMessage = 2028;

}  // namespace

// The align level is packed above the method's byte: level 2 with method 1 gives the mode 0x201.
// For open images the output is allocated here, so Accepts can compare every image with its
// header.
CEDFProgessDlg::CEDFProgessDlg(const core::AppContext& context, edf::EdfService& service, int kind,
                               std::vector<PackedDib*> images, std::vector<QString> files, int method, int alignLevel,
                               const edf::Params& params, bool resultFlag, double pixelSize, QWidget* parent)
    : QDialog(parent),
      context_(context),
      service_(service),
      kind_(kind),
      images_(std::move(images)),
      files_(std::move(files)),
      mode_(alignLevel << 8 | method),
      params_(params),
      resultFlag_(resultFlag),
      pixelSize_(pixelSize) {
  setObjectName("IDD_EDF_SELECT");
  setWindowTitle("EDF (Extended Depth of Focus)");
  progress_ = new QProgressBar(this);
  progress_->setObjectName("1169");
  progress_->setRange(0, 100);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("1216");
  auto* row = new QHBoxLayout(this);
  row->addWidget(new QLabel("Progress:", this));
  row->addWidget(progress_, 1);
  row->addWidget(cancel);
  connect(cancel, &QPushButton::clicked, this, [this] { Finish(); });
  if (kind_ != 0 && !images_.empty() && images_[0]) {
    const PackedDib* first = images_[0];
    // 40 bytes of header, then 24-bit rows. A height may be negative for top-down rows, hence the
    // abs; the copied header keeps the sign and so the first image's row order.
    output_ = PackedDib::Allocate(40 + size_t(edf::Stride24(first->biWidth)) * size_t(std::abs(first->biHeight)));
    if (output_) std::memcpy(static_cast<BITMAPINFOHEADER*>(output_), static_cast<const BITMAPINFOHEADER*>(first), 40);
  }
  OnMessage(kEdfProgressMessage, [this](ui::MessageEvent& m) {
    OnProgress(intptr_t(m.wParam), int(m.lParam));
    return LRESULT(0);
  });
}

// The job has to end before the output is freed, because the engine writes into it. Messages
// flushed by EndJob still reach this class's event, as its destructor body is running.
CEDFProgessDlg::~CEDFProgessDlg() {
  EndJob();
  PackedDib::Free(output_);
}

bool CEDFProgessDlg::event(QEvent* e) { return HandleMessageEvent(e) || QDialog::event(e); }

// A refused job is marked finished so that the destructor does not cancel a job that was never
// submitted. Start may come before the event loop because Callback only posts: the dialog handles
// progress, and closes, inside QDialog::exec.
int CEDFProgessDlg::exec() {
  if (!Accepts()) {
    finished_ = true;
    return QDialog::Rejected;
  }
  Start();
  return QDialog::exec();
}

// Files jobs pass unchecked, as their images are not loaded yet; a size mismatch there comes back
// as a failure code. Open images are checked up to the first misfit, which is reported by name if
// its size is wrong.
bool CEDFProgessDlg::Accepts() {
  if (kind_ == 0) return true;
  if (images_.size() > size_t(edf::kMaxImages)) {
    ShowApplicationError(edf::kTooMany, nullptr);
    return false;
  }
  if (!output_) return true;  // stays open until cancelled
  // Every image must have the output's size and 24 bits, or the engine would read past it.
  const int w = output_->biWidth, h = std::abs(output_->biHeight);
  for (size_t i = 0; i < images_.size(); ++i) {
    const PackedDib* image = images_[i];
    const QString name = i < files_.size() ? QFileInfo(files_[i]).fileName() : QString();
    if (!image || image->biBitCount != 24) return ShowApplicationError(edf::kNot24Bit, nullptr), false;
    if (image->biWidth != w || std::abs(image->biHeight) != h) return ShowApplicationError(edf::kOtherSize, &name), false;
  }
  return true;
}

// Static and without access to the dialog's members: user is only the window handle. For kAllocate
// the return value is the new image itself; any other code is posted on, with first holding an
// index or a pointer depending on the code.
intptr_t CEDFProgessDlg::Callback(void* first, int width, int height, uintptr_t user, int code) {
  if (code == edf::kAllocate) {
    PackedDib* dib = PackedDib::Allocate(40 + size_t(edf::Stride24(width)) * size_t(height));
    return reinterpret_cast<intptr_t>(dib);
  }
  // Posts to a dialog that is gone are dropped.
  ui::PostToHandle(reinterpret_cast<HWND>(user), kEdfProgressMessage, reinterpret_cast<WPARAM>(first), code, nullptr);
  return 0;
}

void CEDFProgessDlg::Start() {
  progress_->setValue(0);
  const uintptr_t user = reinterpret_cast<uintptr_t>(ui::HandleOf(this));
  if (kind_ == 0) {
    std::vector<std::u16string> names;
    for (const QString& f : files_) names.push_back(f.toStdU16String());
    service_.SubmitFiles(names, mode_, params_, Callback, user);
    return;
  }
  if (!output_) return;
  std::vector<const uint8_t*> table;
  for (PackedDib* image : images_) table.push_back(image->Bits());
  // The engine writes straight into output_, so that buffer must stay alive and in place until the
  // job has ended.
  service_.SubmitImages(table.data(), int(table.size()), output_->biWidth, std::abs(output_->biHeight), mode_, params_, output_->Bits(), Callback, user);
}

// Negative codes are failures, with first as the index of the file at fault; others are progress,
// and a non-null first then brings the result. Failures are tested before finished_ so that one
// flushed out by EndJob is still reported for a files job.
void CEDFProgessDlg::OnProgress(intptr_t first, int code) {
  if (code < 0) {
    Finish();
    if (kind_ == 0) {
      std::unique_ptr<ui::Payload> name;
      if ((code == edf::kOpenFailed || code == edf::kOtherSize) && first >= 0 && size_t(first) < files_.size())
        name = std::make_unique<ui::Boxed<QString>>(files_[size_t(first)]);
      ui::Post(context_.mainWindow.data(), 1933, WPARAM(intptr_t(code)), 0, std::move(name));
    }
    return;
  }
  // A notice and not a percentage, so it must not reach the progress bar.
  if (code == edf::kImageStored) return;
  if (finished_) {
    // A result that came in while the user cancelled: nobody takes it.
    if (first && kind_ == 0) PackedDib::Free(reinterpret_cast<PackedDib*>(first));
    return;
  }
  progress_->setValue(code);
  if (!first) return;
  // Ownership passes to the message. Clearing output_ keeps the destructor from freeing an image
  // the main window now has.
  PackedDib* result = kind_ == 0 ? reinterpret_cast<PackedDib*>(first) : std::exchange(output_, nullptr);
  ui::Post(context_.mainWindow.data(), kEdfResultMessage, 0, 0,
           std::make_unique<ui::Boxed<DibMessage>>(DibMessage(result, pixelSize_, resultFlag_)));
  Finish();
}

// Success, failure and Cancel all close with Accepted; Rejected is what exec returns when Accepts
// refused the images. When EndJob has already run, the dialog is not closed a second time.
void CEDFProgessDlg::Finish() {
  if (EndJob()) QDialog::done(QDialog::Accepted);
}

bool CEDFProgessDlg::EndJob() {
  if (finished_) return false;
  // Set before the flush below, which can lead through OnProgress and Finish back into this
  // method; the flag stops that recursion and has a late result freed.
  finished_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  service_.Cancel();
  QApplication::restoreOverrideCursor();
  // The job's last call was posted before Cancel returned: take it while the window is here, so
  // a cancelled or failed files job is still reported and a result is not left to nobody.
  QCoreApplication::sendPostedEvents(this, ui::MessageEvent::EventType());
  return true;
}
