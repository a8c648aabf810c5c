/*
 * Drives a filter wheel that is opened as a device of its own, apart from the camera being shown.
 * While an SDK camera is active, the section opens the first listed device that carries the wheel
 * flag, sends moves and calibration as options and polls the position once a second. A null wheel_
 * means not connected: it disables the buttons, and the handlers test it before they use the
 * wheel. Slot count, slot names and direction live in the "Fw" section of the profile; CFwDlg
 * edits names and count, and the section passes a new count on to the wheel.
 */
#include "app/camera/CameraFwDlg.h"

#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/core/ErrorReport.h"
#include "app/core/Dpi.h"
#include "app/shell/LibraryBinding.h"
#include "app/widgets/NameDlg.h"
#include "app/core/Profile.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/include/ICam.h"
#include "sdk/include/nembra.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

namespace {

enum : int { kDefine = 1103, kOneWay = 1059, kStateText = 1141 };
// Win32 errors 31 and 22 as HRESULTs; CheckDisconnect takes either one as a lost wheel.
constexpr HRESULT kGenFailure = HRESULT(0x8007001F), kBadCommand = HRESULT(0x80070016);
constexpr uint64_t kFilterWheelFlag = 1ull << 44;

const AnchorPair kFwAnchors[] = {
    {1092, 0}, {1103, AnchorLeftHalf}, {1758, AnchorRightHalf}, {1059, AnchorLeftHalf}, {1141, AnchorRightHalf}};

// Keys count from 0 while the user sees slots from 1: the name of slot 3 is stored under "Name2".
QString SlotNameKey(int n) { return QString("Name%1").arg(n); }

QString StoredSlotName(const Profile* p, int n) {
  return p ? p->GetString("Fw", SlotNameKey(n).toUtf8().constData(), QString()) : QString();
}

}  // namespace

// Lets 5, 7 and 8 through and turns anything else into 7, so 0 or 6 from a profile or a wheel
// gives 7.
int ValidSlotCount(int n) { return n == 5 || n == 7 || n == 8 ? n : 7; }

CCameraFwDlg::CCameraFwDlg(CameraControlState* s) : CCameraBaseDlg(s) {}

// The section owns the handle that ConnectWheel opened, so it closes it here.
CCameraFwDlg::~CCameraFwDlg() {
  if (wheel_) wheel_->Close();
}

// Uses the global pane until the section has its own. The result can be null, so callers test it
// and fall back to defaults.
Profile* CCameraFwDlg::Settings() const {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  return p ? p->Env().profile : nullptr;
}

bool CCameraFwDlg::BuildTemplate(int) {
  buttons_.Build(this, [this](int i) { MoveWheel(i); });
  auto* define = PlaceControl(this, new QPushButton("Define...", this), kDefine, 4, 24, 84, 14);
  auto* calibrate = PlaceControl(this, new QPushButton("Calibrate", this), kIdCalibrate, 92, 24, 84, 14);
  auto* oneWay = PlaceControl(this, new QCheckBox("Unidirectional", this), kOneWay, 4, 42, 84, 10);
  PlaceControl(this, new QLabel(this), kStateText, 92, 42, 84, 10);
  resize(DialogUnits(0, 0, 180, 56).size());
  AddAnchors(kFwAnchors, std::size(kFwAnchors));
  connect(define, &QPushButton::clicked, this, [this] { OnDefine(); });
  connect(calibrate, &QPushButton::clicked, this, [this] { OnCalibrate(); });
  // Qt emits clicked for user actions only, so the setChecked in InitControls does not write the
  // setting back.
  connect(oneWay, &QCheckBox::clicked, this, [this](bool on) {
    if (Profile* p = Settings()) p->WriteInt("Fw", "Dir", on ? 1 : 0);
  });
  // Only set up here; ConnectWheel starts it and DropWheel stops it.
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(1); });
  return true;
}

void CCameraFwDlg::InitControls() {
  // The pane and its profile are known once the section is placed.
  const Profile* p = Settings();
  slotCount_ = ValidSlotCount(p ? p->GetInt("Fw", "Slot", 7) : 7);
  static_cast<QCheckBox*>(Control(kOneWay))->setChecked(!p || p->GetInt("Fw", "Dir", 1) != 0);
  LoadSlotNames();
  buttons_.LoadIcons();
  Arrange();
  UpdateButtons();
}

// Labels all nine buttons, whatever the slot count, so a later change of count needs no new texts.
// A slot without a name shows its number.
void CCameraFwDlg::LoadSlotNames() {
  const Profile* p = Settings();
  for (int n = 0; n < 9; ++n) {
    const QString name = StoredSlotName(p, n);
    if (auto* b = qobject_cast<QPushButton*>(Control(kPositionButtonIds[size_t(n)])))
      b->setText(name.isEmpty() ? QString::number(n + 1) : name);
  }
}

void CCameraFwDlg::Arrange() {
  ArrangePositionButtons(this, slotCount_);
  update();
}

void CCameraFwDlg::Relayout() {
  // The base layout runs first, so that the arrangement for the current slot count has the last
  // word on the position buttons.
  CCameraBaseDlg::Relayout();
  Arrange();
}

// The wheel follows the camera: it is opened while an SDK camera is active and dropped otherwise.
void CCameraFwDlg::RefreshFromCamera() {
  if (state->backendKind == kBackendSdk && state->engineHandle) {
    ConnectWheel();
  } else if (wheel_) {
    DropWheel();
  }
  UpdateButtons();
  UpdateState();
}

void CCameraFwDlg::ConnectWheel() {
  if (wheel_) return;  // the wheel that is open stays
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  const KestrixApi* api = p ? p->Env().kestrix : nullptr;
  if (!api || !api->enumV2 || !api->open) return;
  std::vector<NembraDeviceEntry> list(128);
  // The count is capped at the size of the buffer, so the search cannot run past the list. found
  // points into that list, which must live until open has used the id.
  const unsigned n = std::min(api->enumV2(list.data()), 128u);
  const NembraDeviceEntry* found = nullptr;
  for (unsigned i = 0; i < n && !found; ++i)
    if (list[i].model && (list[i].model->flag & kFilterWheelFlag)) found = &list[i];
  if (!found) return;
  wheel_ = static_cast<ICam*>(api->open(found->id));
  if (!wheel_) return;
  // A nonzero result makes the stored slot count the one that is written to the wheel. On zero the
  // wheel's own count wins: it is read, made valid and saved, and the buttons are arranged again
  // if it differs. A count left at 0 by the read becomes 7.
  if (wheel_->get_Option(kOptionWheelSlotOwner, nullptr) != 0) {
    wheel_->put_Option(kOptionWheelSlots, slotCount_);
  } else {
    int count = 0;
    wheel_->get_Option(kOptionWheelSlots, &count);
    const int previous = slotCount_;
    slotCount_ = ValidSlotCount(count);
    if (Profile* s = Settings()) s->WriteInt("Fw", "Slot", slotCount_);
    if (slotCount_ != previous) Arrange();
  }
  timer_->start();
}

void CCameraFwDlg::DropWheel() {
  if (wheel_) wheel_->Close();
  wheel_ = nullptr;
  timer_->stop();
}

// May close the wheel and null wheel_, so a caller must not use the pointer afterwards without a
// new test. Other errors leave the connection open.
bool CCameraFwDlg::CheckDisconnect(HRESULT hr) {
  if (hr != kGenFailure && hr != kBadCommand) return false;
  DropWheel();
  UpdateButtons();
  return true;
}

void CCameraFwDlg::UpdateButtons() {
  for (int i = 0; i < 9; ++i)
    if (QWidget* b = Control(kPositionButtonIds[size_t(i)])) b->setEnabled(wheel_ && i < slotCount_);
  Control(kDefine)->setEnabled(wheel_ != nullptr);
  Control(kIdCalibrate)->setEnabled(wheel_ != nullptr);
}

// The index counts from 0. Adding 0x100 asks for one-way movement: index 2 is sent as 0x102, or as
// plain 2 when the box is clear.
void CCameraFwDlg::MoveWheel(int index) {
  if (!wheel_) return;
  const bool oneWay = static_cast<QCheckBox*>(Control(kOneWay))->isChecked();
  const HRESULT hr = wheel_->put_Option(kOptionWheelPosition, oneWay ? index + 0x100 : index);
  CheckDisconnect(hr);
  if (FAILED(hr)) ShowErrorMessage(uint32_t(hr));
}

void CCameraFwDlg::OnCalibrate() {
  if (!wheel_) return;
  // Position -1 requests calibration; the state is then read at once instead of waiting for the
  // next poll.
  const HRESULT hr = wheel_->put_Option(kOptionWheelPosition, -1);
  CheckDisconnect(hr);
  if (FAILED(hr)) return ShowErrorMessage(uint32_t(hr));
  UpdateState();
}

// A position of -1 means the wheel is still moving. The mark changes only for a real slot, so the
// last one stays marked during a move. If this read loses the wheel, the timer has stopped and the
// error text stays until the next refresh.
void CCameraFwDlg::UpdateState() {
  QString text;
  if (!wheel_) {
    text = LoText("ids_ioctrlnc");
  } else {
    int slot = -1;
    const HRESULT hr = wheel_->get_Option(kOptionWheelPosition, &slot);
    CheckDisconnect(hr);
    if (FAILED(hr)) {
      text = LoText("ids_error");
    } else {
      text = LoText(slot == -1 ? "ids_motion" : "ids_idle");
      if (slot >= 0) buttons_.Mark(slot);
    }
  }
  static_cast<QLabel*>(Control(kStateText))->setText(QString("%1: %2").arg(LoText("ids_st"), text));
}

int CCameraFwDlg::MarkedSlot() const { return buttons_.Marked(); }

void CCameraFwDlg::OnTimer(int id) {
  if (id == 1 && wheel_) UpdateState();
}

void CCameraFwDlg::OnDefine() {
  CFwDlg dlg(Settings(), slotCount_, this);
  if (dlg.exec() != QDialog::Accepted) return;
  // Names are reloaded before the count is compared, because they can change while the count stays
  // the same. CFwDlg has already saved them; the count is saved here.
  LoadSlotNames();
  if (dlg.SlotCount() == slotCount_) return;
  slotCount_ = dlg.SlotCount();
  if (Profile* p = Settings()) p->WriteInt("Fw", "Slot", slotCount_);
  Arrange();
  UpdateButtons();
  if (!wheel_) return;
  const HRESULT hr = wheel_->put_Option(kOptionWheelSlots, slotCount_);
  CheckDisconnect(hr);
  if (FAILED(hr)) ShowErrorMessage(uint32_t(hr));
}

CFwDlg::CFwDlg(Profile* profile, int slotCount, QWidget* parent)
    : QDialog(parent), profile_(profile), slotCount_(ValidSlotCount(slotCount)) {
  setObjectName("IDD_FW");
  setWindowTitle("Filter Wheel");
  setSizeGripEnabled(true);
  auto* grid = new QGridLayout(this);
  slots_ = new QComboBox(this);
  slots_->setObjectName("1143");
  slots_->addItems({"5", "7", "8"});
  auto* rename = new QPushButton("Rename...", this);
  rename->setObjectName("1092");
  list_ = new QTreeWidget(this);
  list_->setObjectName("1136");
  grid->addWidget(new QLabel("Slot Number:", this), 0, 0);
  grid->addWidget(slots_, 0, 1);
  grid->addWidget(rename, 0, 3);
  grid->addWidget(list_, 1, 0, 1, 4);
  grid->setColumnStretch(2, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setCenterButtons(true);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  grid->addWidget(buttons, 2, 0, 1, 4);
  connect(buttons, &QDialogButtonBox::accepted, this, &CFwDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lokyra_dialog(this, "IDD_FW");

  list_->setColumnCount(2);
  list_->setHeaderLabels({LoText("ids_index"), LoText("ids_name")});
  list_->setRootIsDecorated(false);
  list_->header()->resizeSection(0, ScaleDpi(60));
  // The index must match the order of the combo items and of kCounts: 5, 7, 8. The change signal
  // is connected afterwards, so the list is filled once, by the call at the end.
  slots_->setCurrentIndex(slotCount_ == 5 ? 0 : slotCount_ == 8 ? 2 : 1);
  rename->setEnabled(false);
  connect(slots_, &QComboBox::currentIndexChanged, this, [this] { OnSlotCountChange(); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this,
          [this, rename] { rename->setEnabled(list_->selectedItems().size() == 1); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnRename(); });
  connect(rename, &QPushButton::clicked, this, [this] { OnRename(); });
  OnSlotCountChange();
}

// Adjusts the list at its end only, so unsaved names in the remaining rows survive. Going from 8
// to 5 deletes the last three rows; going back to 7 adds two with their stored names.
void CFwDlg::OnSlotCountChange() {
  static const int kCounts[] = {5, 7, 8};
  slotCount_ = kCounts[std::clamp(slots_->currentIndex(), 0, 2)];
  while (list_->topLevelItemCount() > slotCount_) delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
  while (list_->topLevelItemCount() < slotCount_) {
    const int n = list_->topLevelItemCount();
    auto* item = new QTreeWidgetItem(list_, {QString::number(n + 1), StoredSlotName(profile_, n)});
    item->setTextAlignment(1, Qt::AlignCenter);
  }
}

// Also reached by a double click, so the selection is checked here and not only through the
// button. The new name stays in the list until OK.
void CFwDlg::OnRename() {
  const auto selected = list_->selectedItems();
  if (selected.size() != 1) return;
  CNameDlg dlg(selected[0]->text(1), 33, false, this);
  if (dlg.exec() == QDialog::Accepted) {
    dlg.ReadName();
    selected[0]->setText(1, dlg.name);
  }
}

void CFwDlg::OnOK() {
  // Brings the rows in line with the count first, since the loop needs an item for each slot.
  // Stored names beyond the count are kept.
  OnSlotCountChange();
  for (int n = 0; n < slotCount_ && profile_; ++n)
    profile_->WriteString("Fw", SlotNameKey(n).toUtf8().constData(), list_->topLevelItem(n)->text(1));
  accept();
}

void RegisterFilterWheelSection(CameraSectionTable& table) {
  table.Add("CCameraFwDlg", [](CameraControlState* s, int, int) { return new CCameraFwDlg(s); });
}
