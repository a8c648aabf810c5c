/*
 * Edits the nosepiece configuration in a modeless dialog that changes only its own working copy,
 * so Cancel leaves the shared record as it was. The slot count drives the size of the objectives
 * list, and rename and calibrate act on one selected row of it. OK hands the copy to
 * ApplyNosepieceInfo, which swaps it into the shared record, saves it, and brings the camera pane,
 * the main frame and the serial port into line with it.
 */
#include "app/camera/NoseDlg.h"

#include "app/camera/CameraNoseDlg.h"
#include "app/camera/CameraPane.h"
#include "app/camera/SectionIds.h"
#include "app/core/CommandIds.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/CompareSetup.h"
#include "app/core/Dpi.h"
#include "app/shell/Magnification.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

namespace {

// These become decimal object names through Named, and OnListItemChanged finds the two buttons
// again by that string.
enum : int { kVendor = 1143, kType = 1152, kCom = 1147, kSlots = 1039, kSpin = 1149, kNoseRename = 1092,
             kNoseCalibrate = 1101 };

template <class W>
W* Named(W* w, int id) {
  w->setObjectName(QString::number(id));
  return w;
}

}  // namespace

// Lists the device nodes by name pattern without opening them. Ports come grouped in pattern order
// and are sorted by name within a group, so ttyS10 precedes ttyS2.
QStringList ListSerialPorts() {
  QStringList ports;
  for (const char* pattern : {"ttyS*", "ttyUSB*", "ttyACM*"}) {
    // QDir::System is needed because device nodes are not regular files and would otherwise be
    // left out.
    QDir dev("/dev", pattern, QDir::Name, QDir::System | QDir::Files);
    for (const QFileInfo& f : dev.entryInfoList()) ports << f.filePath();
  }
  return ports;
}

CNoseDlg::CNoseDlg(QWidget* parent) : QDialog(parent), working_(TheNosepieceInfo()) {
  setObjectName("IDD_NOSE");
  setWindowTitle("Nosepieces");
  // Closing also deletes the dialog, so nothing may use it once control has returned to the event
  // loop.
  setAttribute(Qt::WA_DeleteOnClose);
  setSizeGripEnabled(true);
  auto* grid = new QGridLayout(this);
  vendor_ = Named(new QComboBox(this), kVendor);
  type_ = Named(new QComboBox(this), kType);
  com_ = Named(new QComboBox(this), kCom);
  com_->setEditable(true);
  slots_ = Named(new QLineEdit(this), kSlots);
  slots_->setMaxLength(1);
  spin_ = Named(new QSpinBox(this), kSpin);
  spin_->setRange(2, 9);
  auto* rename = Named(new QPushButton("Rename...", this), kNoseRename);
  auto* calibrate = Named(new QPushButton("Calibrate...", this), kNoseCalibrate);
  list_ = Named(new QTreeWidget(this), kIdListView);
  grid->addWidget(new QLabel("Vendor:", this), 0, 0);
  grid->addWidget(vendor_, 0, 1, 1, 3);
  grid->addWidget(new QLabel("Type:", this), 1, 0);
  grid->addWidget(type_, 1, 1);
  grid->addWidget(new QLabel("COM:", this), 2, 0);
  grid->addWidget(com_, 2, 1, 1, 3);
  grid->addWidget(new QLabel("Slot:", this), 3, 0);
  grid->addWidget(slots_, 3, 1);
  grid->addWidget(spin_, 3, 2);
  grid->addWidget(rename, 3, 4);
  grid->addWidget(calibrate, 4, 4, Qt::AlignTop);
  grid->addWidget(list_, 4, 0, 1, 4);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(4, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setCenterButtons(true);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  grid->addWidget(buttons, 5, 0, 1, 5);
  connect(buttons, &QDialogButtonBox::accepted, this, &CNoseDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  lokyra_dialog(this, "IDD_NOSE");

  // 1. Vendors.
  vendor_->addItem(QString("%1 (%2)").arg(LoText("ids_na"), LoText("ids_dis")));
  QString company;
  if (CCameraPane* pane = TheCameraPaneObject(); pane && pane->Env().oem) company = pane->Env().oem->company.value_or("");
  for (const NoseVendorItem& v : BuildNoseVendorList(company)) vendor_->addItem(v.name, QString::fromStdString(v.key));
  // A vendor that is not in the list gives -1, which selects row 0, the disabled entry.
  const int v = vendor_->findData(QString::fromStdString(working_.vendor));
  vendor_->setCurrentIndex(v > 0 ? v : 0);
  // 2. Ports; a stored port the system does not list is kept.
  com_->addItems(ListSerialPorts());
  if (!working_.com.isEmpty()) {
    if (com_->findText(working_.com) < 0) com_->addItem(working_.com);
    com_->setCurrentIndex(com_->findText(working_.com));
  }
  // 3. Type.
  type_->addItems({LoText("ids_elc"), LoText("ids_mau")});
  type_->setCurrentIndex(working_.electric ? 0 : 1);
  // 4. Slots.
  slots_->setText(QString::number(working_.objectives.empty() ? 5 : working_.objectives.size()));
  // The value is set before the signals are connected, so filling the controls triggers no
  // slot-count handling.
  spin_->setValue(slots_->text().toInt());
  // The spin box only writes the text; the text change then runs OnSlotCountChange, which is the
  // one place where the count takes effect.
  connect(spin_, &QSpinBox::valueChanged, this, [this](int n) { slots_->setText(QString::number(n)); });
  connect(slots_, &QLineEdit::textChanged, this, [this] { OnSlotCountChange(); });
  // 5. The list.
  list_->setColumnCount(2);
  list_->setHeaderLabels({LoText("ids_name"), LoText("ids_res")});
  list_->header()->setDefaultAlignment(Qt::AlignCenter);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  rename->setEnabled(false);
  calibrate->setEnabled(false);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnListItemChanged(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnRename(); });
  connect(rename, &QPushButton::clicked, this, [this] { OnRename(); });
  connect(calibrate, &QPushButton::clicked, this, [this] { OnCalibrate(); });
  // 6.
  initialised_ = true;
  // Builds the list for the first time. With no stored objectives the count is 5, giving rows #1
  // to #5.
  OnSlotCountChange();
  // Runs however the dialog ends, and captures nothing because the dialog is already being
  // destroyed by then.
  connect(this, &QObject::destroyed, [] { RefreshNoseButtonState(); });
}

// Brings the working objectives and the list rows to the count in the text field. Input that is
// not a number from 2 to 9 is reported and changes neither, so OK would still apply the last valid
// count.
void CNoseDlg::OnSlotCountChange() {
  if (!initialised_) return;
  bool ok = false;
  const uint n = slots_->text().toUInt(&ok);
  if (!ok) {
    slots_->setFocus();
    ui::MessageBox(LoText("ids_integerinvalid"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  if (n < 2 || n > 9) {
    ui::MessageBox(QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 2, 9), ui::Icon::Information,
                   ui::Buttons::Ok, this);
    slots_->setFocus();
    return;
  }
  {
    // Without the blocker, setting the spin box would write the text again and re-enter this
    // handler.
    const QSignalBlocker block(spin_);
    spin_->setValue(int(n));
  }
  // Shrinking drops the last objectives along with their calibration. Going from 5 to 3 and back
  // to 5 yields fresh entries named #4 and #5.
  if (n != working_.objectives.size()) working_.objectives.resize(n);
  for (size_t i = 0; i < working_.objectives.size(); ++i)
    if (working_.objectives[i].name.isEmpty()) working_.objectives[i].name = QString::asprintf("#%d", int(i + 1));
  while (list_->topLevelItemCount() > int(n)) delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
  // Rows are added and removed only at the end, so a row's index is also its objective's index.
  // OnRename and OnCalibrate depend on this.
  while (list_->topLevelItemCount() < int(n)) {
    const auto& o = working_.objectives[size_t(list_->topLevelItemCount())];
    auto* item = new QTreeWidgetItem(list_, {o.name, FormatNoseEntryResolution(o.calibration)});
    item->setTextAlignment(1, Qt::AlignCenter);
  }
}

void CNoseDlg::OnListItemChanged() {
  const bool one = list_->selectedItems().size() == 1;
  findChild<QWidget*>(QString::number(kNoseRename))->setEnabled(one);
  // Calibrating also needs an active capture frame. This is evaluated only when the selection
  // changes, so OnCalibrate tests it again.
  findChild<QWidget*>(QString::number(kNoseCalibrate))->setEnabled(one && g_activeCaptureFrame);
}

void CNoseDlg::OnRename() {
  const auto selected = list_->selectedItems();
  // A double click gets here without going through the button's enabled state, so the selection is
  // checked again.
  if (selected.size() != 1) return;
  const int row = list_->indexOfTopLevelItem(selected[0]);
  if (row < 0 || row >= int(working_.objectives.size())) return;
  CNoseNameDlg dlg(working_, row, this);
  // The name dialog has already written the new name into working_; only the visible row remains
  // to be updated.
  if (dlg.exec() == QDialog::Accepted) selected[0]->setText(0, working_.objectives[size_t(row)].name);
}

void CNoseDlg::OnCalibrate() {
  const auto selected = list_->selectedItems();
  if (selected.size() != 1 || !g_activeCaptureFrame || !NoseCalibrationSeam()) return;
  NoseCalibrationSeam()(list_->indexOfTopLevelItem(selected[0]), working_);
}

void CNoseDlg::OnOK() {
  working_.vendor = vendor_->currentIndex() <= 0 ? std::string() : vendor_->currentData().toString().toStdString();
  working_.com = com_->currentText();
  working_.electric = type_->currentIndex() == 0;
  // The result is moved to a local before close(), which schedules the dialog's deletion, and
  // nothing after that touches a member.
  NosepieceInfo fresh = std::move(working_);
  close();
  ApplyNosepieceInfo(std::move(fresh));
}

CNoseNameDlg::CNoseNameDlg(NosepieceInfo& info, int objective, QWidget* parent)
    : CNameDlg(info.objectives[size_t(objective)].name, 129, true, parent), info_(info), objective_(objective) {}

// Refuses a name that another objective or an existing magnification has, keeping the dialog open.
// An empty name skips both checks and is stored; the next slot-count change replaces it with "#"
// and the position.
void CNoseNameDlg::accept() {
  ReadName();
  bool taken = false;
  for (size_t i = 0; i < info_.objectives.size(); ++i)
    taken |= int(i) != objective_ && info_.objectives[i].name == name;
  if (!name.isEmpty() && (taken || MagnificationNameExists(name))) {
    ui::MessageBox(QString::asprintf(LoText("ids_calibratedlgmagnificationexists").toUtf8().constData(),
                                     name.toUtf8().constData()),
                   ui::Icon::Error, ui::Buttons::Ok, this);
    return;
  }
  info_.objectives[size_t(objective_)].name = name;
  CNameDlg::accept();
}

QWidget* OpenNosepieceSetup(QWidget* parent) {
  auto* dlg = new CNoseDlg(parent);
  dlg->show();
  RefreshNoseButtonState();
  return dlg;
}

// Makes the edited configuration current. If nothing differs it returns at once, so there is no
// save and an open port is left alone.
void ApplyNosepieceInfo(NosepieceInfo edited) {
  NosepieceInfo& info = TheNosepieceInfo();
  if (edited == info) return;
  // Both flags compare old with new, so they must be computed before the swap. Afterwards info
  // refers to the new values and edited holds the old ones.
  const bool wasConfigured = info.Configured();
  const bool listChanged = !(edited.objectives == info.objectives);
  std::swap(info, edited);
  CurrentNoseProtocol() = GetNoseProtocolForVendor(info.vendor).value_or("");
  CCameraPane* pane = TheCameraPaneObject();
  QObject* mainFrame = pane ? pane->Env().mainFrame : nullptr;
  // Becoming configured or unconfigured rebuilds the pane's sections as well as announcing the
  // change. Otherwise only a changed objectives list is announced; a new port or vendor alone
  // posts nothing.
  if (wasConfigured != info.Configured()) {
    if (pane) pane->RebuildSections();
    if (mainFrame) ui::Post(mainFrame, msg::kMagnificationChanged, 1, 0);
  } else if (listChanged && mainFrame) {
    ui::Post(mainFrame, msg::kMagnificationChanged, 1, 0);
  }
  SaveCurrentNosepiece();
  // The section is looked up after the possible rebuild, so the pointer is not a stale one. Its
  // port is closed first and reopened last, once the new settings are in place, and stays closed
  // if no nosepiece is configured.
  if (auto* nose = pane ? dynamic_cast<CCameraNoseDlg*>(pane->Section("CCameraNoseDlg")) : nullptr) {
    nose->ClosePort();
    nose->LayoutPositionButtons();
    nose->UpdatePositionButtons();
    if (info.Configured()) nose->OpenPort(false);
  }
}
