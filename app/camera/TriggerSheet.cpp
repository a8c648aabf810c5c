/*
 * Runs the tabbed dialog for triggered capture and gathers its arguments from the capture frame
 * and the open camera's flags. Pages are set up lazily: a page fills its controls the first time
 * its tab is shown, and OK and Apply pass over pages that never were. The pages reach the shared
 * arguments through the sheet, and the pointers in them lead to the frame's live state rather than
 * to copies. A page that refuses its input is brought to the front and keeps the dialog open.
 */
#include "app/camera/TriggerSheet.h"

#include "app/camera/IoPages.h"
#include "app/camera/SequencePage.h"
#include "app/camera/TriggerOutputPage.h"
#include "app/camera/TriggerState.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/base/DeviceModel.h"

#include <QDialogButtonBox>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kApplyNow = 12321;
}

TriggerSheetArgs FrameTriggerSheetArgs(CScopeFrame& frame, int captureFormat) {
  TriggerSheetArgs a;
  a.parent = &frame;
  a.captureFrame = &frame;
  a.captureFormat = captureFormat;
  a.camera = frame.Camera();
  // Without model information the line count stays 0 and the model name empty, and the sheet then
  // leaves out the I/O control page.
  if (const auto* model = static_cast<const DeviceModel*>(frame.ModelInfo())) {
    a.ioLines = model->ioctrol;
    if (model->name) a.modelName = model->name;
  }
  a.sequencer = &frame.Sequencer();
  a.uartEnable = &frame.UartEnableByte();
  a.uartLineMode = &frame.UartLineModeByte();
  a.uartBaudrate = &frame.UartBaudrateByte();
  a.profile = Env().profile;
  a.triggerMixSupported = TheTriggerState().mixSupported;
  const OpenCameraFlags& flags = TheOpenCameraFlags();
  a.hardwareSequencer = flags.sequencer;
  a.exposureActive = flags.ioAdvanced;
  a.uart = flags.uart;
  a.previewHeight = g_captureSizes.previewHeight;
  return a;
}

// The pattern is needed because the number conversion alone would ignore surrounding blanks.
// 4294967295 is accepted and 4294967296 refused, and value is written only on success.
bool ReadUnsignedText(const QString& text, uint32_t& value) {
  static const QRegularExpression digits("^[0-9]+$");
  if (!digits.match(text).hasMatch()) return false;
  bool ok = false;
  const qulonglong v = text.toULongLong(&ok);
  if (!ok || v > UINT32_MAX) return false;
  value = uint32_t(v);
  return true;
}

int RunTriggerSheet(const TriggerSheetArgs& args) {
  CTriggerSheet sheet(args);
  return sheet.exec();
}

// ---- page -----------------------------------------------------------------------------------------

CTriggerSheetPage::CTriggerSheetPage(CTriggerSheet* sheet, const char* templateId, const QString& caption)
    : CPropertyPage(nullptr), sheet_(sheet) {
  setObjectName(templateId);
  setWindowTitle(caption);
}

void CTriggerSheetPage::Initialise() {
  if (initialised_) return;
  // Set before OnInitDialog, so a nested call returns at once. The modified mark is cleared last,
  // because filling the controls may have set it.
  initialised_ = true;
  OnInitDialog();
  SetModified(false);
}

// ---- sheet ----------------------------------------------------------------------------------------

CTriggerSheet::CTriggerSheet(const TriggerSheetArgs& args) : QDialog(args.parent), args_(args) {
  setObjectName("CTriggerSheet");
  setWindowTitle(LoText("ids_options"));
  // Step 0 stands for the camera's own exposure and gain, so leftover values there are cleared.
  // This changes the frame's sequence as soon as the sheet is built, and Cancel does not bring
  // them back.
  if (args_.sequencer && !args_.sequencer->current.steps.empty()) {
    SequencerStep& first = args_.sequencer->current.steps.front();
    first.exposure = first.gain = 0;
  }
  const int stored = args_.profile ? args_.profile->GetInt("IoControl", "Page", 0) : 0;
  // Only the first two pages are added on every camera, so the start page is limited to them: a
  // stored 3 opens page 1 and a stored -1 opens page 0.
  startPage_ = std::clamp(stored, 0, 1);

  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  buttons_->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons_->button(QDialogButtonBox::Cancel)->setObjectName("2");
  buttons_->button(QDialogButtonBox::Apply)->setObjectName(QString::number(kApplyNow));
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The result is ignored here, since Apply leaves the dialog open either way.
  connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { ApplyAll(); });

  // Constructed in this order; added in the order below.
  auto* io = new CIoControlPage(this, args_.ioLines, args_.camera);
  auto* advanced = new CIoAdvancedPage(this, args_.camera, args_.uartEnable, args_.uartLineMode, args_.uartBaudrate);
  output_ = new COutputPage(this, args_.captureFormat);
  sequence_ = new CSequencePage(this);
  AddPage(output_);
  AddPage(sequence_);
  // A page that is not added has no parent to delete it, so it is deleted here and its member
  // pointer stays null.
  if (args_.ioLines != 0) {
    io_ = io;
    AddPage(io);
  } else {
    delete io;
  }
  if (args_.triggerMixSupported || args_.exposureActive || args_.uart) {
    advanced_ = advanced;
    AddPage(advanced);
  } else {
    delete advanced;
  }
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (CTriggerSheetPage* p = Page(index)) p->Initialise();
  });
}

CTriggerSheet::~CTriggerSheet() = default;

// The position in added_ must equal the tab index, because Page and ApplyAll use one number for
// both. Signals are blocked because adding the first tab makes it current, which is not yet the
// moment to set it up.
void CTriggerSheet::AddPage(CTriggerSheetPage* page) {
  added_.push_back(page);
  const QSignalBlocker quiet(tabs_);
  tabs_->addTab(page, page->windowTitle());
}

CTriggerSheetPage* CTriggerSheet::Page(int index) const {
  return index >= 0 && index < int(added_.size()) ? added_[size_t(index)] : nullptr;
}

int CTriggerSheet::ActivePageIndex() const { return tabs_->currentIndex(); }

void CTriggerSheet::SetActivePage(int index) {
  CTriggerSheetPage* p = Page(index);
  if (!p) return;
  // Called directly because setCurrentIndex sends no signal when the tab is already current, as
  // tab 0 is when the sheet opens.
  p->Initialise();
  tabs_->setCurrentIndex(index);
}

CIoControlPage* CTriggerSheet::IoControlPage() const { return io_; }
CIoAdvancedPage* CTriggerSheet::AdvancedPage() const { return advanced_; }

void CTriggerSheet::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // On the first show the current tab is not yet set up, so the start page is opened. A later show
  // finds it initialised and keeps the user's tab.
  if (!Page(ActivePageIndex()) || !Page(ActivePageIndex())->Initialised()) SetActivePage(startPage_);
}

// Pages before the refusing one have already stored their settings, and these are not undone.
// Pages never shown are skipped because their controls were never filled.
bool CTriggerSheet::ApplyAll() {
  for (int i = 0; i < PageCount(); ++i) {
    CTriggerSheetPage* p = added_[size_t(i)];
    if (!p->Initialised()) continue;
    if (!p->OnApply()) {
      tabs_->setCurrentIndex(i);
      return false;
    }
  }
  return true;
}

void CTriggerSheet::accept() {
  if (ApplyAll()) QDialog::accept();
}
