// The camera preset manager (camera table or preset store): rename, reorder, remove, import
// and export on a copy that reaches the camera or the store only after OK.
#include "app/camera/CameraPresetDlg.h"

#include "app/camera/FileDialogFilter.h"
#include "app/core/PresetError.h"
#include "app/camera/SectionIds.h"
#include "app/core/Dpi.h"
#include "app/widgets/FileDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/include/ICam.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fstream>
#include <utility>

namespace {

constexpr int kUp = 1346, kDown = 1350;
// Camera preset files hold a few hundred records at most.
constexpr uint64_t kMaxPresetFileBytes = 16ull << 20;

// The whole file: 0, -4 when it cannot be opened, -5 when it is empty, too large or short.
int ReadWholeFile(const QString& path, std::vector<uint8_t>& bytes) {
  // Opened at the end so that tellg() gives the size.
  std::ifstream in(path.toStdString(), std::ios::binary | std::ios::ate);
  if (!in) return -4;
  const std::streamoff end = in.tellg();
  // A failed tellg() returns -1 and is caught here too. The upper limit is tested before the
  // buffer is allocated.
  if (end <= 0 || uint64_t(end) > kMaxPresetFileBytes) return -5;
  bytes.resize(size_t(end));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), end);
  return in.gcount() == end ? 0 : -5;
}

}  // namespace

// Copies the camera's table into records_, or takes over engineList_, and builds the controls
// around that copy. The buttons change only the copy; the camera is written in accept().
CPresetManDlg::CPresetManDlg(IPreset* preset, EnginePresetList engineList, QWidget* parent)
    : QDialog(parent), preset_(preset), engineList_(std::move(engineList)) {
  setObjectName("IDD_PRESETMAN");
  setWindowTitle(LoText("ids_management"));
  setSizeGripEnabled(true);
  if (preset_) {
    const int count = preset_->get_PresetCount();
    for (int i = 0; i < count; ++i) {
      // Zeroed first, so whatever the camera does not fill reads as 0. The cast, repeated in
      // accept(), requires CameraPresetRecord to have the memory layout of PresetRecord.
      CameraPresetRecord r{};
      preset_->get_Preset(unsigned(i), reinterpret_cast<PresetRecord*>(&r));
      records_.push_back(r);
    }
    // Fetched once here; import and export pass it on to the file functions.
    preset_->get_CurrentPreset(model_);
  }

  list_ = new QTreeWidget(this);
  list_->setObjectName(QString::number(kIdListView));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({LoText("ids_index"), LoText("ids_name")});
  // Several rows can be selected, but SelectedRow() then gives -1 and the row buttons are
  // disabled.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  const int first = ScaleDpi(50);
  list_->setColumnWidth(0, first);
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The name column takes what the first column, a scroll bar and 8 pixels leave: a 300-pixel
  // viewport with 50 and 16 gives 226. The scroll bar's width is reserved even while none is
  // shown.
  list_->setColumnWidth(1, std::max(0, list_->viewport()->width() - first - scrollBar - 8));

  auto* side = new QVBoxLayout;
  const std::pair<int, const char*> buttons[] = {{kIdPresetRename, "ids_rename"}, {kIdPresetRemove, "ids_remove"},
                                                 {kUp, "ids_up"},         {kDown, "ids_down"},
                                                 {kIdPresetImport, "ids_import"}, {kIdPresetExport, "ids_export"}};
  for (const auto& [id, text] : buttons) {
    auto* b = new QPushButton(LoText(text), this);
    // The id becomes the object name by which Button() finds the control, so it must be set before
    // the connections below.
    b->setObjectName(QString::number(id));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one of these instead of OK.
    b->setAutoDefault(false);
    side->addWidget(b);
  }
  side->addStretch();
  connect(Button(kIdPresetRename), &QPushButton::clicked, this, &CPresetManDlg::OnRename);
  connect(Button(kIdPresetRemove), &QPushButton::clicked, this, &CPresetManDlg::OnRemove);
  connect(Button(kUp), &QPushButton::clicked, this, [this] { OnMove(true); });
  connect(Button(kDown), &QPushButton::clicked, this, [this] { OnMove(false); });
  connect(Button(kIdPresetImport), &QPushButton::clicked, this, &CPresetManDlg::OnImport);
  connect(Button(kIdPresetExport), &QPushButton::clicked, this, &CPresetManDlg::OnExport);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  connect(box, &QDialogButtonBox::accepted, this, &CPresetManDlg::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* grid = new QGridLayout(this);
  grid->addWidget(list_, 0, 0, 2, 1);
  grid->addLayout(side, 0, 1);
  grid->addWidget(box, 1, 1, Qt::AlignBottom | Qt::AlignRight);
  grid->setColumnStretch(0, 1);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CPresetManDlg::UpdateButtons);
  // Comes last because it ends in UpdateButtons(), which needs the buttons to exist.
  FillList(-1);
}

// Returns null for an id that no button carries; the callers use the result unchecked, so they may
// pass only ids from the constructor's table.
QPushButton* CPresetManDlg::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }

int CPresetManDlg::Count() const { return int(CameraMode() ? records_.size() : engineList_.size()); }

// The index must lie between 0 and Count() - 1; it is not checked here.
QString CPresetManDlg::NameAt(int i) const {
  return CameraMode() ? CameraPresetName(records_[size_t(i)]) : QString::fromStdU16String(engineList_[size_t(i)].name);
}

// Rebuilds the rows from the working copy, so the copy must be changed before the call. Row
// numbers count from 1, and a select of -1 leaves no row selected.
void CPresetManDlg::FillList(int select) {
  list_->clear();
  for (int i = 0; i < Count(); ++i) {
    auto* item = new QTreeWidgetItem(list_, {QString::asprintf("%u", unsigned(i + 1)), NameAt(i)});
    if (i == select) {
      list_->setCurrentItem(item);
      item->setSelected(true);
    }
  }
  UpdateButtons();
}

// The row number also serves as the index into records_ or engineList_. That holds because the
// list is not sorted; turning sorting on would make the edits hit the wrong entries.
int CPresetManDlg::SelectedRow() const {
  const QList<QTreeWidgetItem*> rows = list_->selectedItems();
  return rows.size() == 1 ? list_->indexOfTopLevelItem(rows[0]) : -1;
}

// Up and Down need two entries but stay enabled on the first and last row, where OnMove() ignores
// the click.
void CPresetManDlg::UpdateButtons() {
  const bool one = SelectedRow() >= 0;
  Button(kIdPresetRename)->setEnabled(one);
  Button(kIdPresetRemove)->setEnabled(one);
  Button(kUp)->setEnabled(one && Count() >= 2);
  Button(kDown)->setEnabled(one && Count() >= 2);
}

void CPresetManDlg::OnRename() {
  const int row = SelectedRow();
  if (row < 0) return;
  // The row's own name is left out, so the dialog gets only the names of the other entries.
  QStringList others;
  for (int i = 0; i < Count(); ++i)
    if (i != row) others << NameAt(i);
  CCameraPresetRenameDlg dlg(NameAt(row), others, this);
  if (dlg.exec() != QDialog::Accepted) return;
  if (CameraMode()) SetCameraPresetName(records_[size_t(row)], dlg.name);
  else engineList_[size_t(row)].name = dlg.name.toStdU16String();
  // The text is read back from the entry, not taken from the dialog, so the list shows the name as
  // it was really stored.
  list_->topLevelItem(row)->setText(1, NameAt(row));
}

void CPresetManDlg::OnRemove() {
  const int row = SelectedRow();
  if (row < 0) return;
  if (CameraMode()) records_.erase(records_.begin() + row);
  else engineList_.erase(engineList_.begin() + row);
  // The refill renumbers the rows and leaves nothing selected, so a second click cannot remove the
  // next entry by accident.
  FillList(-1);
}

void CPresetManDlg::OnMove(bool up) {
  const int row = SelectedRow();
  const int to = up ? row - 1 : row + 1;
  // Nothing wraps round: in a list of three, moving row 0 up gives -1 and moving row 2 down gives
  // 3, and both return. The test of row is needed as well, since -1 moved down would give 0.
  if (row < 0 || to < 0 || to >= Count()) return;
  if (CameraMode()) std::swap(records_[size_t(row)], records_[size_t(to)]);
  else std::swap(engineList_[size_t(row)], engineList_[size_t(to)]);
  // The selection follows the moved entry, so repeated clicks carry it further.
  FillList(to);
}

// A successful store import replaces the whole working list instead of adding to it. As with the
// other edits, Cancel still discards the result.
void CPresetManDlg::OnImport() {
  // The store reads either file name: its format id tells the files apart.
  const QString filter = BuildFileDialogFilter(CameraMode() ? "Preset Files|*.pgt" : "Preset Files|*.hpst;*.pgt");
  const QString path = AskFilePath(this, false, filter, CameraMode() ? ".pgt" : ".hpst");
  // An empty path ends the import with the list unchanged.
  if (path.isEmpty()) return;
  int r = 0;
  if (CameraMode()) {
    std::vector<uint8_t> bytes;
    r = ReadWholeFile(path, bytes);
    if (r == 0) r = ReadCameraPresetFile(bytes.data(), uint32_t(bytes.size()), model_, records_);
  } else {
    // Read into a separate list first, so a failed store import leaves engineList_ as it was.
    EnginePresetList read;
    r = ReadEnginePresetFile(read, path.toStdString());
    if (r == 0) engineList_ = std::move(read);
  }
  if (r < 0) return ShowPresetError(r);
  FillList(-1);
}

// Writes the working copy as it stands, including edits not yet confirmed with OK. The copy itself
// is not changed.
void CPresetManDlg::OnExport() {
  // Store files keep their own extension, so that no camera-table import takes them.
  const QString filter = BuildFileDialogFilter(CameraMode() ? "Preset Files|*.pgt" : "Preset Files|*.hpst");
  const QString path = AskFilePath(this, true, filter, CameraMode() ? ".pgt" : ".hpst");
  if (path.isEmpty()) return;
  const int r = CameraMode() ? WriteCameraPresetFile(path.toStdString(), model_, records_)
                             : WriteEnginePresetFile(path.toStdString(), engineList_);
  if (r < 0) ShowPresetError(r);
}

// An empty camera table is sent as a null pointer with a count of 0. In store mode nothing is
// written here; the edited list simply stays in engineList_ when the dialog closes.
void CPresetManDlg::accept() {
  if (CameraMode()) {
    // A table the camera did not take is reported; the dialog stays so that nothing is lost.
    const HRESULT r = preset_->put_Presets(records_.empty() ? nullptr : reinterpret_cast<const PresetRecord*>(records_.data()),
                                           unsigned(records_.size()));
    if (r < 0) return ShowPresetError(int(r));
  }
  QDialog::accept();
}
