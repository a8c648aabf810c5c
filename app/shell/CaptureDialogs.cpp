/*
 * Lets the user edit the list of capture targets, names the image formats that can hold
 * measurements, and sends guide pulses to a camera. The targets page works on its own copy of the
 * shared list: the buttons change the copy and redraw it through FillList, and OnApply publishes
 * it. The reminder ends with a Result code and stores its flag at the click, not at the close. The
 * guide dialog fetches the port through a callback at each use, so the camera may go while it is
 * open, and a timer enables its buttons again after a pulse.
 */
#include "app/shell/CaptureDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/frame/ToolbarBoxes.h"
#include "app/shell/ToolbarLists.h"
#include "app/core/UserDataPath.h"
#include "app/shell/CaptureFiles.h"
#include "app/widgets/ControlId.h"
#include "app/core/Dpi.h"
#include "app/widgets/FileDialogs.h"
#include "app/widgets/UpDownField.h"
#include "app/shell/Magnification.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "app/engine/Trelvo.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

namespace {

QString ChooseTargetFile(QWidget* parent, bool save) {
  QFileDialog dlg(parent);
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dlg.setDefaultSuffix("tgt");
  dlg.setNameFilters(FilterToNameFilters(BuildFileDialogFilter(filetypes::kTarget)));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().first();
}

}  // namespace

// ---- target name ---------------------------------------------------------------------------------

CTargetNameDlg::CTargetNameDlg(QWidget* parent) : CNameDlg(QString(), 0, true, parent) {
  setWindowTitle(LoText("ids_target"));
}

// ---- targets page --------------------------------------------------------------------------------

bool IsAcceptableTargetName(const QString& name) { return IsUsableTargetName(name.trimmed()); }

// list_ starts as a copy of the shared targets, so edits stay within the page until OnApply and
// are dropped with it otherwise.
CTargetPage::CTargetPage(QWidget* parent) : CPropertyPage(parent), list_(TheToolbarLists().targets) {
  setObjectName("1387");
  setWindowTitle("Target");
  auto* layout = new QHBoxLayout(this);
  list = WithControlId(new QTreeWidget(this), 1136);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHeaderLabels({LoText("ids_index"), LoText("ids_name")});
  list->header()->resizeSection(0, ScaleDpi(50));
  layout->addWidget(list);
  auto* column = new QVBoxLayout;
  add = WithControlId(new QPushButton("Add...", this), 1175);
  remove = WithControlId(new QPushButton("Remove", this), 1343);
  up = WithControlId(new QPushButton("Up", this), 1346);
  down = WithControlId(new QPushButton("Down", this), 1350);
  import = WithControlId(new QPushButton("Import...", this), 1334);
  exportButton = WithControlId(new QPushButton("Export...", this), 1329);
  for (QPushButton* b : {add, remove, up, down, import, exportButton}) column->addWidget(b);
  column->addStretch();
  layout->addLayout(column);
  lokyra_dialog(this, "IDD_TARGET");
  FillList(-1);
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(up, &QPushButton::clicked, this, [this] { OnMove(-1); });
  connect(down, &QPushButton::clicked, this, [this] { OnMove(1); });
  connect(import, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
}

// Gives -1 for no selection and for several rows. The row number doubles as the index into list_,
// because FillList adds the rows in list order.
int CTargetPage::Selected() const {
  const QList<QTreeWidgetItem*> items = list->selectedItems();
  return items.size() == 1 ? list->indexOfTopLevelItem(items.first()) : -1;
}

// Up and Down need a second target to swap with. They stay enabled on the first and last row,
// where OnMove ignores the click.
void CTargetPage::UpdateButtons() {
  const bool one = list->selectedItems().size() == 1;
  remove->setEnabled(one);
  up->setEnabled(one && list_.size() >= 2);
  down->setEnabled(one && list_.size() >= 2);
}

// Rebuilds the rows from list_. Signals are held back so that clearing and selecting do not run
// UpdateButtons on a half-filled tree; the call at the end does it once. An index out of range,
// such as -1, leaves no row selected.
void CTargetPage::FillList(int selection) {
  const QSignalBlocker block(list);
  list->clear();
  for (qsizetype i = 0; i < list_.size(); ++i)
    list->addTopLevelItem(new QTreeWidgetItem({QString::number(i + 1), list_[i]}));
  if (selection >= 0 && selection < list->topLevelItemCount()) {
    list->topLevelItem(selection)->setSelected(true);
    list->setCurrentItem(list->topLevelItem(selection));
  }
  UpdateButtons();
}

void CTargetPage::OnAdd() {
  CTargetNameDlg dlg(this);
  if (dlg.exec() != QDialog::Accepted) return;
  // The name becomes a folder level of capture paths.
  if (!IsAcceptableTargetName(dlg.name)) {
    ui::MessageBox(LoText("ids_filenr"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  // The comparison respects case, so M42 and m42 can stand side by side.
  if (list_.contains(dlg.name, Qt::CaseSensitive)) {
    ui::MessageBox(QString::asprintf(LoText("ids_sametarget").toUtf8().constData(), dlg.name.toUtf8().constData()),
                   ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  list_ << dlg.name;
  FillList(-1);
  SetModified();
}

void CTargetPage::OnRemove() {
  const int i = Selected();
  if (i < 0) return;
  list_.removeAt(i);
  FillList(-1);
  SetModified();
}

void CTargetPage::OnMove(int step) {
  const int i = Selected(), j = i + step;
  // Without a selection i is -1 and a step of 1 makes j 0, a valid index, so i needs its own test.
  // The tests on j stop a move beyond either end.
  if (i < 0 || j < 0 || j >= list_.size()) return;
  list_.swapItemsAt(i, j);
  FillList(j);
  SetModified();
}

void CTargetPage::OnImport() {
  const QString path = ChooseTargetFile(this, false);
  if (path.isEmpty()) return;
  QStringList loaded;
  if (!LoadTargetFile(QFile::encodeName(path).toStdString(), loaded)) return;
  // Names that cannot be a folder level are refused, the others kept.
  QStringList usable;
  // One flag for the whole file gives a single notice however many names are refused. A file with
  // M31, .. and M42 leaves M31 and M42 in the list.
  bool refused = false;
  for (const QString& t : loaded) {
    const QString name = t.trimmed();
    if (IsAcceptableTargetName(name))
      usable << name;
    else
      refused = true;
  }
  if (refused) ui::MessageBox(LoText("ids_filenr"), ui::Icon::Information, ui::Buttons::Ok, this);
  list_ = usable;
  FillList(-1);
}

void CTargetPage::OnExport() {
  const QString path = ChooseTargetFile(this, true);
  if (!path.isEmpty()) SaveTargetFile(QFile::encodeName(path).toStdString(), list_);
}

bool CTargetPage::OnApply() {
  ToolbarLists& lists = TheToolbarLists();
  if (lists.targets != list_) {
    // Stored before the box is refilled, as FillTargetCombo is given no list of its own.
    lists.targets = list_;
    std::filesystem::path path;
    if (GetUserDataPath(path, u".tgt")) SaveTargetFile(path, list_);
    if (ToolbarBoxes* boxes = TheToolbarBoxes()) boxes->FillTargetCombo();
  }
  return CPropertyPage::OnApply();
}

// ---- save reminder -------------------------------------------------------------------------------

QStringList MeasurementFormats(uint64_t measurementBytes) {
  QStringList out;
  for (uint32_t index = 0; index < 20; ++index) {
    const FlorixFmtInfo* f = Florix_GetFmtInfo(index);
    if (!f || !(f->flags & kFlorixFlagMeasurements)) continue;
    // Format id 2 is offered up to a block of exactly 65000 bytes; from 65001 on it is left out.
    if (measurementBytes > 65000 && f->id == 2) continue;
    QStringList patterns;
    // Extensions refer to their format by its index in the table, not by its id, and the list ends
    // at the first entry without an extension.
    for (const FlorixExt* e = Florix_ExtFmt(); e && e->extension; ++e)
      if (e->format == index) patterns << QString("*.%1").arg(QString::fromUtf8(e->extension));
    out << QString("%1 (%2)").arg(QString::fromUtf8(f->name ? f->name : ""), patterns.join(';'));
  }
  return out;
}

CSftDlg::CSftDlg(uint64_t measurementBytes, QWidget* parent) : QDialog(parent) {
  setObjectName("318");
  setWindowTitle("Image Format with Measurement");
  auto* layout = new QVBoxLayout(this);
  text = WithControlId(new QLabel(this), 1141);
  text->setText(
      "The format you selected don't support calibration and measurement. If you want save calibration and "
      "measurement with image, please select these formats:");
  layout->addWidget(text);
  dontRemind = WithControlId(new QCheckBox("Don't remind later.", this), 1059);
  layout->addWidget(dontRemind);
  auto* row = new QHBoxLayout;
  auto* cont = WithControlId(new QPushButton("Continue", this), 1);
  auto* cancel = WithControlId(new QPushButton("Cancel", this), 2);
  auto* reselect = WithControlId(new QPushButton("Reselect", this), 1092);
  for (QPushButton* b : {cont, cancel, reselect}) row->addWidget(b);
  layout->addLayout(row);
  lokyra_dialog(this, "IDD_SFT");
  // The formats are added to whatever the label holds after lokyra_dialog, so that call has to
  // come first.
  QString t = text->text();
  for (const QString& f : MeasurementFormats(measurementBytes)) t += "\r\n    " + f;
  text->setText(t);
  // Callers have to compare with the Result codes: kCancel is 2, not QDialog::Rejected, and
  // leaving by Escape gives Rejected, which is 0 and none of the three.
  connect(cont, &QPushButton::clicked, this, [this] { done(kContinue); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(kCancel); });
  connect(reselect, &QPushButton::clicked, this, [this] { done(kReselect); });
  // remind starts true with the box unchecked, and each click flips both, so they stay opposite.
  // The profile is written at once, so the choice stands even when the dialog is then cancelled.
  connect(dontRemind, &QCheckBox::clicked, this, [this] {
    remind = !remind;
    if (Env().profile) Env().profile->WriteInt("Settings", "RemindSaveNotSft", remind ? 1 : 0);
  });
}

// ---- guide port test -----------------------------------------------------------------------------

IST4* St4OfSource(TrelvoSource* source) {
  auto* unknown = source ? static_cast<IUnknown*>(trelvo_get_interface(source, nullptr)) : nullptr;
  void* st4 = nullptr;
  if (!unknown || FAILED(unknown->QueryInterface(&IID_IST4, &st4)) || !st4) return nullptr;
  // QueryInterface added a reference and this gives it back, so the returned pointer is borrowed
  // and callers must not release it.
  static_cast<IST4*>(st4)->Release();  // the camera keeps its side interfaces
  return static_cast<IST4*>(st4);
}

CSt4Dlg::CSt4Dlg(std::function<IST4*()> st4, int duration, QWidget* parent)
    : QDialog(parent), st4_(std::move(st4)), duration_(duration) {
  setObjectName("1369");
  setWindowTitle("ST4");
  // Qt deletes the dialog when it closes, so it must be created with new; the destructor then does
  // the final stop and save.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* grid = new QGridLayout(this);
  // Both tables follow the direction numbers 0 to 3: up, down, right, left. The same number goes
  // to ST4PlusGuide, so an entry cannot be moved alone.
  static const int kIds[4] = {1346, 1350, 1213, 1225};
  static const QStyle::StandardPixmap kIcons[4] = {QStyle::SP_ArrowUp, QStyle::SP_ArrowDown, QStyle::SP_ArrowRight,
                                                   QStyle::SP_ArrowLeft};
  for (unsigned d = 0; d < 4; ++d) {
    directions[d] = WithControlId(new QPushButton(this), kIds[d]);
    directions[d]->setIcon(style()->standardIcon(kIcons[d]));
    connect(directions[d], &QPushButton::clicked, this, [this, d] { OnDirection(d); });
  }
  stop = WithControlId(new QPushButton(this), 1222);
  stop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  edit = WithControlId(new QLineEdit(QString::number(unsigned(duration)), this), 1039);
  upDown = AttachUpDown(edit, 1149, 100, 60000);
  grid->addWidget(directions[0], 0, 1);
  grid->addWidget(stop, 0, 2);
  grid->addWidget(directions[3], 1, 0);
  grid->addLayout(EditWithUpDown(edit, upDown), 1, 1);
  grid->addWidget(directions[2], 1, 2);
  grid->addWidget(directions[1], 2, 1);
  connect(stop, &QPushButton::clicked, this, [this] { OnStop(); });
  lokyra_dialog(this, "IDD_ST4");
  // State 0 is taken as a pulse in progress, perhaps one begun before the dialog opened. The
  // buttons then start disabled until OnTimer sees another state.
  if (IST4* p = st4_ ? st4_() : nullptr; p && p->ST4PlusGuideState() == 0) EnableDirections(false);
  timer = new QTimer(this);
  timer->setInterval(100);
  connect(timer, &QTimer::timeout, this, [this] { OnTimer(); });
  timer->start();
}

// The view's flag is cleared before onDestroyed runs, so the callback does not find it still set.
// The duration written is the last one sent with a pulse, not what the field shows.
CSt4Dlg::~CSt4Dlg() {
  if (messageBoxShowing) *messageBoxShowing = false;
  if (onDestroyed) onDestroyed();
  if (IST4* p = st4_ ? st4_() : nullptr) p->ST4PlusGuide(4, 0);
  if (Env().profile) Env().profile->WriteInt("Settings", "St4DlgDuration", duration_);
}

void CSt4Dlg::EnableDirections(bool on) {
  for (QPushButton* b : directions) b->setEnabled(on);
}

// Only enables: disabling is left to the constructor and OnDirection. With no port the buttons
// stay as they are.
void CSt4Dlg::OnTimer() {
  if (IST4* p = st4_ ? st4_() : nullptr; p && p->ST4PlusGuideState() != 0) EnableDirections(true);
}

void CSt4Dlg::OnDirection(unsigned direction) {
  bool ok = false;
  const uint32_t v = edit->text().trimmed().toUInt(&ok);
  // Empty text, a minus sign or letters make toUInt fail. 100 and 60000 themselves are accepted,
  // the same limits the up-down control gets.
  if (!ok || v < 100 || v > 60000) {
    edit->setFocus();
    if (messageBoxShowing) *messageBoxShowing = true;
    ui::MessageBox(QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 100, 60000), ui::Icon::Warning,
                   ui::Buttons::Ok, this);
    if (messageBoxShowing) *messageBoxShowing = false;
    return;
  }
  IST4* p = st4_ ? st4_() : nullptr;
  // The port is asked again because the button states can lag behind it by one timer interval; a
  // click during a pulse is dropped.
  if (!p || p->ST4PlusGuideState() == 0) return;
  EnableDirections(false);
  duration_ = int(v);
  p->ST4PlusGuide(direction, v);
}

void CSt4Dlg::OnStop() {
  if (IST4* p = st4_ ? st4_() : nullptr) p->ST4PlusGuide(4, 0);
}
