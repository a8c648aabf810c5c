/*
 * Lets the user crop the camera image to a region, by typing it, applying a drawn rectangle or
 * picking a stored preset. The section's controls feed two paths: an SDK camera gets its region
 * directly or through the view, while an engine source gets a mode change on the view. Typing a
 * region only moves the drawn rectangle; Apply then sends it. The presets are held in a list read
 * for the current camera, which the menu shows and the manager edits as a copy. State changes from
 * outside arrive as refresh, activity and settings calls, which re-enable controls and reload that
 * list.
 */
#include "app/camera/CameraRoiDlg.h"

#include "app/camera/ButtonRow.h"
#include "app/camera/CameraPane.h"
#include "app/camera/CameraPreviewDlg.h"
#include "app/camera/FileDialogFilter.h"
#include "app/core/PresetError.h"
#include "app/camera/RoiPresets.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TriggerState.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/widgets/FileDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/include/ICam.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {
constexpr int kApply = 1464, kMaximum = 1054, kRoiPreset = 1462, kSizeText = 1572;
// kCmdLoad is the base of a range: preset i has command kCmdLoad + i, so the third preset (i = 2)
// is 30272. Keep the other commands outside kCmdLoad to kCmdLoad + kMaxPresets - 1, or they would
// collide with presets.
constexpr int kCmdDefaults = 31410, kCmdSave = 31630, kCmdManage = 31635, kCmdLoad = 30270;
// These ids become the edits' object names as decimal text, and Edit() finds the fields by them,
// so they must stay distinct within the dialog.
constexpr int kEditX = 1039, kEditY = 1041, kEditW = 1050, kEditH = 1057;

const AnchorPair kRoiAnchors[] = {{kSizeText, AnchorCenter}};

// True for the engine backend when at least one of the two family bits is set. EnableControls uses
// it to keep Apply and Maximum available without an SDK camera.
bool RegionFamily(const CameraControlState* s) {
  return s->backendKind == kBackendEngine && (s->familyFlags & (kFamilyHis | kFamilySam));
}

// Qt menus read a single '&' as a shortcut mark, so a preset named "A&B" has to be passed as
// "A&&B" to show as typed.
QString NameForMenu(QString name) { return name.replace('&', "&&"); }
}  // namespace

// ---- frame-size text ------------------------------------------------------------------------

void CRoiButton::paintEvent(QPaintEvent*) {
  // Draws plain text in place of a button face, while clicks still work as for a push button. The
  // background is filled first so that an earlier, longer text leaves nothing behind, and the text
  // is cut after 15 characters: "1920 x 1080" takes 11.
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  p.setFont(parentWidget() ? parentWidget()->font() : font());
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text().left(15));
}

// ---- typed region -----------------------------------------------------------------------------

QPointer<CRoiDlg>& OpenRoiDialog() {
  // The constructor stores the dialog here, and QPointer turns null by itself when the dialog is
  // destroyed. Callers must therefore test the pointer at each use.
  static QPointer<CRoiDlg> dialog;
  return dialog;
}

// maxWidth and maxHeight bound the typed region, and the other four numbers only prefill the
// fields. The result members are set by accept(), so read them only after exec() returns Accepted.
CRoiDlg::CRoiDlg(int maxWidth, int maxHeight, int x0, int y0, int w0, int h0, QWidget* parent)
    : QDialog(parent), maxWidth_(maxWidth), maxHeight_(maxHeight) {
  setObjectName("IDD_ROI");
  setWindowTitle(LoText("ids_roi"));
  auto* form = new QFormLayout;
  // Allows up to four digits and no sign, so a typed value lies in 0 to 9999. An empty field also
  // passes here and is caught in ValidateField.
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), this);
  auto add = [&](int id, const char* label, int value) {
    auto* e = new QLineEdit(QString::number(value), this);
    e->setObjectName(QString::number(id));
    e->setValidator(digits);
    e->setMaxLength(4);
    form->addRow(LoText(label), e);
  };
  add(kEditX, "ids_xoff", x0);
  add(kEditY, "ids_yoff", y0);
  add(kEditW, "ids_width", w0);
  add(kEditH, "ids_height", h0);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &CRoiDlg::accept);
  connect(box, &QDialogButtonBox::rejected, this, &CRoiDlg::reject);
  auto* v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addWidget(box);
  OpenRoiDialog() = this;
}

QLineEdit* CRoiDlg::Edit(int id) const { return findChild<QLineEdit*>(QString::number(id)); }

// Writes out only when the field passes. On failure it puts the focus on the field, shows one
// message and returns false, so accept() stops at the first bad field.
bool CRoiDlg::ValidateField(int id, int minimum, int maximum, int& out) {
  QLineEdit* e = Edit(id);
  bool ok = false;
  const int v = e->text().toInt(&ok);
  const char* key = nullptr;
  // Order matters: an empty field fails toInt and gets the same message as an odd number, before
  // any range is looked at. Thus 101 is reported as not even, whatever the limits are.
  if (!ok || v % 2) key = "ids_even";
  else if (minimum == kRoiMinSide && v < minimum) key = "ids_roitosmall";
  else if (v > maximum || v < minimum) key = "ids_outofrange";
  if (key) {
    e->setFocus();
    ui::MessageBox(LoText(key), ui::Icon::Information, ui::Buttons::Ok, this);
    return false;
  }
  out = v;
  return true;
}

void CRoiDlg::accept() {
  int vx = 0, vy = 0, vw = 0, vh = 0;
  // The || chain stops at the first failure, so the user sees one message at a time, and the
  // dialog stays open with the typed values.
  if (!ValidateField(kEditX, 0, maxWidth_, vx) || !ValidateField(kEditY, 0, maxHeight_, vy) ||
      !ValidateField(kEditW, kRoiMinSide, maxWidth_, vw) || !ValidateField(kEditH, kRoiMinSide, maxHeight_, vh))
    return;
  auto tooFar = [this](const char* offset, const char* side, int sum, int limit) {
    ui::MessageBox(QString("%1\r\n%2 + %3 = %4 > %5")
                       .arg(LoText("ids_outofrange"), LoText(offset), LoText(side))
                       .arg(unsigned(sum))
                       .arg(unsigned(limit)),
                   ui::Icon::Information, ui::Buttons::Ok, this);
  };
  // Each value can be in range alone and still leave the image together: with a maximum width of
  // 1920, offset 1000 plus width 1000 gives 2000 > 1920 and is refused. A sum equal to the limit
  // is accepted.
  if (vx + vw > maxWidth_) return tooFar("ids_xoff", "ids_width", vx + vw, maxWidth_);
  if (vy + vh > maxHeight_) return tooFar("ids_yoff", "ids_height", vy + vh, maxHeight_);
  x = vx, y = vy, width = vw, height = vh;
  QDialog::accept();
}

// ---- preset names ------------------------------------------------------------------------------

CRoiPresetNameDlg::CRoiPresetNameDlg(const QString& initial, QStringList names, QWidget* parent)
    : CNameDlg(initial, 65, true, parent), initial_(initial), names_(std::move(names)) {
  setObjectName("IDD_PRESETNAME");
}

// An empty initial name means a new preset, which may not reuse any name in the list. On a rename
// the list still holds the old name, so keeping it unchanged is let through. The comparison is
// case-sensitive: "Cells" and "cells" count as different.
void CRoiPresetNameDlg::accept() {
  ReadName();
  if ((initial_.isEmpty() || name != initial_) && names_.contains(name)) {
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  QDialog::accept();
}

// ---- manager -----------------------------------------------------------------------------------

namespace {
QStringList Names(const RoiPresetList& list) {
  QStringList out;
  for (const RoiPreset& p : list) out << p.name;
  return out;
}
}  // namespace

// Edits its own copy of the list, so Cancel leaves the caller's presets untouched; the caller
// fetches the result after Ok. The buttons have to exist before FillRows runs, because
// UpdateButtons looks them up by name and uses them without a null check.
CRoimanDlg::CRoimanDlg(RoiPresetList list, RoiPresetKey key, int width, int height, QWidget* parent)
    : QDialog(parent), list_(std::move(list)), key_(std::move(key)), width_(width), height_(height) {
  setObjectName("IDD_ROIMAN");
  setWindowTitle(LoText("ids_presetmanagement"));
  table_ = new QTableWidget(0, 6, this);
  table_->setObjectName(QString::number(kIdListView));
  table_->setHorizontalHeaderLabels({LoText("ids_name"), LoText("ids_defaults"), LoText("ids_width"),
                                     LoText("ids_height"), LoText("ids_xoff"), LoText("ids_yoff")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(true);
  table_->verticalHeader()->hide();
  auto* buttons = new QVBoxLayout;
  auto button = [&](int id, const char* text, void (CRoimanDlg::*slot)()) {
    auto* b = new QPushButton(LoText(text), this);
    b->setObjectName(QString::number(id));
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
  };
  button(kIdPresetRemove, "ids_remove", &CRoimanDlg::OnRemove);
  button(kIdPresetRename, "ids_rename", &CRoimanDlg::OnRename);
  button(kIdPresetImport, "ids_import", &CRoimanDlg::OnImport);
  button(kIdPresetExport, "ids_export", &CRoimanDlg::OnExport);
  buttons->addStretch();
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  buttons->addWidget(box);
  auto* h = new QHBoxLayout(this);
  h->addWidget(table_, 1);
  h->addLayout(buttons);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // The Defaults cell's check box: one default per list.
  connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Rows are used directly as indexes into list_, so the table must keep the list's order and
    // must not be sorted. filling_ drops the signals that the code's own cell changes raise.
    if (filling_ || item->column() != 1 || size_t(item->row()) >= list_.size()) return;
    const bool on = item->checkState() == Qt::Checked;
    // Checking a row clears every default before setting its own: flags 1, 0, 0 become 0, 0, 1
    // when the third row is checked. Unchecking clears just that row, so a list without a default
    // is possible.
    if (on)
      for (RoiPreset& p : list_) p.def = 0;
    list_[size_t(item->row())].def = on ? 1 : 0;
    // The other rows' boxes follow in place: the item that changed stays as it is.
    filling_ = true;
    for (int r = 0; r < table_->rowCount() && size_t(r) < list_.size(); ++r)
      if (QTableWidgetItem* box = table_->item(r, 1); box && box != item)
        box->setCheckState(list_[size_t(r)].def ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
  });
  FillRows();
}

// Rebuilds the rows from list_, so call it after each change to the list. filling_ is on meanwhile
// because setItem and the check box calls can emit itemChanged.
void CRoimanDlg::FillRows() {
  filling_ = true;
  // Read before the row count changes. The same row number is selected again if it still exists,
  // so after a removal that can be the preset which moved up into the gap.
  const int keep = table_->currentRow();
  table_->setRowCount(int(list_.size()));
  for (int r = 0; r < int(list_.size()); ++r) {
    const RoiPreset& p = list_[size_t(r)];
    auto cell = [&](int c, const QString& text) {
      auto* item = new QTableWidgetItem(text);
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      // The table takes ownership of the new item and deletes the one it replaces.
      table_->setItem(r, c, item);
      return item;
    };
    cell(0, p.name);
    QTableWidgetItem* def = cell(1, QString());
    def->setFlags(def->flags() | Qt::ItemIsUserCheckable);
    def->setCheckState(p.def ? Qt::Checked : Qt::Unchecked);
    def->setTextAlignment(Qt::AlignCenter);
    cell(2, QString::number(p.Width()));
    cell(3, QString::number(p.Height()));
    cell(4, QString::number(p.left));
    cell(5, QString::number(p.top));
  }
  if (keep >= 0 && keep < table_->rowCount()) table_->selectRow(keep);
  filling_ = false;
  // Needed even when the selection did not change, since Export depends on whether the list is
  // empty.
  UpdateButtons();
}

void CRoimanDlg::UpdateButtons() {
  // Remove and Rename act on a single preset, so they are off for no row and for several rows.
  // Export writes the whole list and ignores the selection.
  const bool one = table_->selectionModel() && table_->selectionModel()->selectedRows().size() == 1;
  findChild<QPushButton*>(QString::number(kIdPresetRemove))->setEnabled(one);
  findChild<QPushButton*>(QString::number(kIdPresetRename))->setEnabled(one);
  findChild<QPushButton*>(QString::number(kIdPresetExport))->setEnabled(!list_.empty());
}

void CRoimanDlg::OnRemove() {
  const auto rows = table_->selectionModel()->selectedRows();
  if (rows.size() != 1 || size_t(rows[0].row()) >= list_.size()) return;
  list_.erase(list_.begin() + rows[0].row());
  table_->clearSelection();
  FillRows();
}

void CRoimanDlg::OnRename() {
  const auto rows = table_->selectionModel()->selectedRows();
  if (rows.size() != 1 || size_t(rows[0].row()) >= list_.size()) return;
  RoiPreset& p = list_[size_t(rows[0].row())];
  // The name list includes this preset's own name, which the name dialog exempts through its
  // initial value. p refers into list_, so nothing may add or remove presets while the dialog is
  // open.
  CRoiPresetNameDlg dlg(p.name, Names(list_), this);
  if (dlg.exec() != QDialog::Accepted) return;
  p.name = dlg.name;
  FillRows();
}

// Replaces the whole list instead of merging into it. A file that can't be opened or is empty is
// reported as -4, other failures with the parser's own code; a cancelled file choice ends quietly.
void CRoimanDlg::OnImport() {
  const QString path = AskFilePath(this, false, BuildFileDialogFilter("ROI Preset Files|*.roi"), ".roi");
  if (path.isEmpty()) return;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return ShowPresetError(-4);
  const QByteArray data = f.readAll();
  if (data.isEmpty()) return ShowPresetError(-4);
  // Parsing into a separate list keeps the presets in the table intact when the parser reports an
  // error. The key and full frame size go along so the blob can be judged against the current
  // camera.
  RoiPresetList read;
  const int code = ParseRoiPresetBlob(std::vector<uint8_t>(data.begin(), data.end()), key_, width_, height_, read);
  if (code != 0) return ShowPresetError(code);
  list_ = std::move(read);
  table_->clearSelection();
  FillRows();
}

void CRoimanDlg::OnExport() {
  if (list_.empty()) return;
  const QString path = AskFilePath(this, true, BuildFileDialogFilter("ROI Preset Files|*.roi"), ".roi");
  if (path.isEmpty()) return;
  // Exports the list as edited so far, including changes not yet confirmed with Ok.
  const auto blob = BuildRoiPresetBlob(key_.model, key_.resolution, list_);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  f.write(reinterpret_cast<const char*>(blob.data()), qint64(blob.size()));
}

// ---- the section -------------------------------------------------------------------------------

Profile* CCameraRoiDlg::Settings() const {
  // Falls back to the global camera pane when the section has none of its own; the result is null
  // when neither exists.
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  return p ? p->Env().profile : nullptr;
}

bool CCameraRoiDlg::BuildTemplate(int) {
  AddSectionButton(this, kApply, "Apply", 7, 5, 52, 14, [this] { ApplyOrMaximum(true); });
  AddSectionButton(this, kMaximum, "Maximum", 64, 5, 52, 14, [this] { ApplyOrMaximum(false); });
  auto* preset = AddSectionButton(this, kRoiPreset, "Preset", 121, 5, 52, 14);
  auto* menu = new QMenu(preset);
  // The menu is rebuilt at each opening, so its entries and the Save state match the presets and
  // camera region of that moment. The single triggered connection also receives the actions of the
  // Load submenu.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { FillPresetMenu(menu); });
  connect(menu, &QMenu::triggered, this, [this](QAction* a) { OnPresetCommand(a->data().toInt()); });
  preset->setMenu(menu);
  auto* size = PlaceControl(this, new CRoiButton("0", this), kSizeText, 40, 23, 100, 12);
  connect(size, &QPushButton::clicked, this, [this] { OnSizeClicked(); });
  AddAnchors(kRoiAnchors, std::size(kRoiAnchors));
  SizeSection(this, 180, 40);
  return true;
}

void CCameraRoiDlg::Relayout() {
  CCameraBaseDlg::Relayout();
  // Apply, Maximum and Preset in three equal columns with equal gaps.
  LayoutButtonRow(this, {kApply, kMaximum, kRoiPreset});
}

// With checkBusy false the busy activities are ignored and the size text is switched too. With it
// true, busy activities turn the SDK controls off while the size text keeps its state. Preset
// needs an SDK camera with region support and an idle trigger state; Apply and Maximum also accept
// an engine family.
void CCameraRoiDlg::EnableControls(bool checkBusy) {
  const bool sdk = state->backendKind == kBackendSdk && state->camera;
  bool ok = sdk && g_captureSizes.regionSupported && TheTriggerState().runState == 0;
  if (ok && checkBusy && (state->activityFlags & kBusyActivities)) ok = false;
  EnableSectionControl(this, kRoiPreset, ok);
  const bool region = ok || RegionFamily(state);
  EnableSectionControl(this, kApply, region);
  EnableSectionControl(this, kMaximum, region);
  if (!checkBusy) EnableSectionControl(this, kSizeText, region);
}

void CCameraRoiDlg::ReloadPresets() {
  // Cleared first, so without an SDK camera the list ends up empty instead of keeping another
  // camera's presets.
  presets_.clear();
  if (ICam* cam = SectionSdkCamera(state)) presets_ = ReadCurrentRoiPresets(Settings(), cam);
}

void CCameraRoiDlg::RefreshFromCamera() {
  EnableControls(false);
  // An empty text is a state of its own: UpdateState leaves it empty until a drawn rectangle or an
  // applied region has put a size there.
  SetSectionText(this, kSizeText, QString());
  ReloadPresets();
}

void CCameraRoiDlg::OnActivityChanged(int, uint32_t bits) {
  if (state->backendKind != kBackendSdk && state->backendKind != kBackendEngine) return;
  if (!(bits & 0xe9b)) return;
  EnableControls(true);
  if (bits & kEventSourceStarted) ReloadPresets();
}

void CCameraRoiDlg::OnSettingsReloaded(bool full) {
  if (!full) return;
  ShowFrameSize();
  ReloadPresets();
}

// Leaves the text alone when there is no active frame or no drawn rectangle.
void CCameraRoiDlg::ShowFrameSize() {
  CScopeFrame* f = SectionActiveFrame(this);
  int w = 0, h = 0;
  if (f && f->GetLiveRoiSize(w, h))
    SetSectionText(this, kSizeText, ResolutionText(w, h));
}

void CCameraRoiDlg::UpdateState() {
  CScopeFrame* f = SectionActiveFrame(this);
  int w = 0, h = 0;
  // A drawn rectangle shows its size; else a shown size follows the camera's region.
  if (f && f->GetLiveRoiSize(w, h)) ShowFrameSize();
  else if (QWidget* text = Control(kSizeText); text && !text->property("text").toString().isEmpty()) ShowAppliedSize();
}

void CCameraRoiDlg::ShowAppliedSize() {
  // The drawn rectangle is gone once applied: the text names the region the camera now has.
  unsigned x = 0, y = 0, w = 0, h = 0;
  // A failed call or a zero side leaves the old text standing rather than showing a size such as 0
  // x 0.
  if (ICam* cam = SectionSdkCamera(state); cam && SUCCEEDED(cam->get_Roi(&x, &y, &w, &h)) && w && h)
    SetSectionText(this, kSizeText, ResolutionText(int(w), int(h)));
}

// For an SDK camera, true applies the drawn region and false goes to the maximum, but only while
// runState is 0. The text is read back from the camera either way, so a request that was not
// carried out shows the region still in force. The engine path needs a view and a live source and
// just sets the view's mode.
void CCameraRoiDlg::ApplyOrMaximum(bool apply) {
  CScopeFrame* f = SectionActiveFrame(this);
  if (!f) return;
  if (state->backendKind == kBackendSdk) {
    if (TheTriggerState().runState == 0) ApplyRoiToActiveCamera(apply);
    ShowAppliedSize();
  } else if (state->backendKind == kBackendEngine && f->View() && (f->LiveCamera() || f->LiveSourceKind() == 3)) {
    f->View()->SetRoiMode(apply);
  }
}

void CCameraRoiDlg::OnSizeClicked() {
  CScopeFrame* f = SectionActiveFrame(this);
  if (!f) return;
  QRect r;
  // Without a drawn rectangle a null QRect makes all four fields start at 0.
  if (!f->GetLiveRoiRect(r)) r = QRect();
  const int W = GetLiveImageWidth(), H = GetLiveImageHeight();
  CRoiDlg dlg(W, H, r.x(), r.y(), r.width(), r.height(), this);
  if (dlg.exec() != QDialog::Accepted || !f->View()) return;
  // Typed values count binned pixels, the drawn rectangle unbinned ones. With binning 2, offset
  // 100 and width 400 become left 200 and right 1000. The max keeps a binning of 0 from collapsing
  // the rectangle.
  const float b = float(std::max(1, g_captureSizes.binning));
  LiveRect sel{dlg.x * b, dlg.y * b, (dlg.x + dlg.width) * b, (dlg.y + dlg.height) * b};
  float fw = float(g_captureSizes.regionActive ? g_captureSizes.regionWidth : g_captureSizes.previewWidth);
  float fh = float(g_captureSizes.regionActive ? g_captureSizes.regionHeight : g_captureSizes.previewHeight);
  // The stored sizes are those before rotation; at 90 or 270 degrees a 1920 x 1080 frame is 1080
  // wide and 1920 high on screen.
  if (g_captureSizes.rotation == 90 || g_captureSizes.rotation == 270) std::swap(fw, fh);
  // An overhanging rectangle is moved back inside with its size kept: left 200 and right 1000 in a
  // frame 960 wide become 160 and 960. One wider than the frame starts at 0 and fills it. The
  // height is handled the same way.
  if (sel.right > fw) {
    sel.right = fw;
    sel.left = std::max(0.f, fw - dlg.width * b);
  }
  if (sel.bottom > fh) {
    sel.bottom = fh;
    sel.top = std::max(0.f, fh - dlg.height * b);
  }
  if (LiveRect* roi = f->View()->LiveRegionOf(CScopeView::kRoiRegion)) *roi = sel;
  f->View()->update();
  ShowFrameSize();
}

void CCameraRoiDlg::FillPresetMenu(QMenu* menu) {
  menu->clear();
  auto item = [menu](const QString& text, int command) {
    QAction* a = menu->addAction(text);
    a->setData(command);
    return a;
  };
  item("&Defaults", kCmdDefaults);
  QAction* save = item("&Save...", kCmdSave);
  // Save is off while no region is set, and when the list is full.
  bool region = false;
  if (ICam* cam = SectionSdkCamera(state)) {
    unsigned x = 0, y = 0, w = 0, h = 0, index = 0;
    const DeviceModel* m = cam->query_Model();
    // The index is checked before it reaches the model's resolution table. One smaller side is
    // enough to count as a region: 1920 x 800 in a 1920 x 1080 frame enables Save.
    if (m && SUCCEEDED(cam->get_Roi(&x, &y, &w, &h)) && SUCCEEDED(cam->get_eSize(&index)) && index < kMaxResolutions)
      region = w < m->res[index].width || h < m->res[index].height;
  }
  save->setEnabled(region && presets_.size() < size_t(kMaxPresets));
  QMenu* load = menu->addMenu("&Load");
  if (presets_.empty()) {
    QAction* none = load->addAction(LoText("ids_none"));
    none->setData(kCmdLoad);
    none->setEnabled(false);
  }
  for (size_t i = 0; i < presets_.size() && i < size_t(kMaxPresets); ++i) {
    const RoiPreset& p = presets_[i];
    // Gives entries such as "Cells [800 x 600]*", where the star marks the default preset.
    const QString text = QString("%1 [%2]%3").arg(NameForMenu(p.name), ResolutionText(p.Width(), p.Height()),
                                                   p.def ? "*" : "");
    QAction* a = load->addAction(text);
    a->setData(kCmdLoad + int(i));
  }
  item("&Management...", kCmdManage);
}

void CCameraRoiDlg::ApplyPreset(const RoiPreset& p) {
  if (CScopeFrame* f = SectionActiveFrame(this); f && f->View())
    f->View()->ApplyCameraRoi(QRect(p.left, p.top, p.Width(), p.Height()));
}

void CCameraRoiDlg::OnPresetCommand(int command) {
  ICam* cam = SectionSdkCamera(state);
  if (command == kCmdSave) {
    if (!cam || presets_.size() >= size_t(kMaxPresets)) return;
    CRoiPresetNameDlg dlg(QString(), Names(presets_), this);
    if (dlg.exec() != QDialog::Accepted) return;
    // The region is read after the name dialog closes, so the preset holds what the camera has at
    // that moment.
    unsigned x = 0, y = 0, w = 0, h = 0, index = 0;
    const DeviceModel* m = cam->query_Model();
    if (!m || FAILED(cam->get_eSize(&index)) || index >= kMaxResolutions || FAILED(cam->get_Roi(&x, &y, &w, &h)))
      return;
    // The reverse of the menu's Save condition, checked again because the region may have changed
    // since the menu opened: a full frame is not stored.
    if (w >= m->res[index].width && h >= m->res[index].height) return;
    // Stored as edges, not sizes: x 100, y 50, 800 wide and 600 high becomes 100, 50, 900, 650.
    // The 0 makes the new preset not the default.
    presets_.push_back({int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h), 0, dlg.name});
    if (!SaveRoiPresets(Settings(), presets_, cam)) ShowPresetError(-4);
  } else if (command == kCmdManage) {
    RoiPresetKey key;
    if (!cam || !CurrentRoiKey(cam, key)) return;
    const DeviceModel* m = cam->query_Model();
    // An index outside the model's table gives a size of 0 instead of a read past its end.
    const int w = key.resolution < kMaxResolutions ? int(m->res[key.resolution].width) : 0;
    const int h = key.resolution < kMaxResolutions ? int(m->res[key.resolution].height) : 0;
    CRoimanDlg dlg(presets_, key, w, h, this);
    if (dlg.exec() != QDialog::Accepted) return;
    presets_ = dlg.List();
    if (!SaveRoiPresets(Settings(), presets_, cam)) ShowPresetError(-4);
  } else if (command == kCmdDefaults) {
    if (!cam || TheTriggerState().runState != 0) return;
    // Without a preset marked as default, Defaults does the same as the Maximum button.
    if (const RoiPreset* p = DefaultRoiPreset(presets_)) ApplyPreset(*p);
    else ApplyOrMaximum(false);
  } else if (command >= kCmdLoad && command < kCmdLoad + kMaxPresets) {
    const size_t i = size_t(command - kCmdLoad);
    // The bound check covers a command whose preset is no longer in the list, and the "none"
    // entry, which shares the number of preset 0.
    if (cam && TheTriggerState().runState == 0 && i < presets_.size()) ApplyPreset(presets_[i]);
  }
}

void RegisterRoiSection(CameraSectionTable& table) {
  table.Add("CCameraRoiDlg", [](CameraControlState* s, int, int) { return new CCameraRoiDlg(s); });
}
