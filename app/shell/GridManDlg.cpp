/*
 * Edits a private copy of the grid presets and gives it back only when the dialog is accepted.
 * Rename, remove, move and import change working_ and then bring the tree in line, so a row's
 * position in the tree is also its index in working_. Selection changes and refills both lead to
 * UpdateButtons, which finds the buttons by object name. RunGridPresetManager copies the list in,
 * runs the dialog and stores the result.
 */
#include "app/shell/GridManDlg.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/core/Dpi.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// Codes -3 and -2 have their own texts; any other code, such as -1, gets the general one.
void ShowFileError(int code, QWidget* parent) {
  const char* key = code == -3 ? "ids_errfileformat" : code == -2 ? "ids_erropenfile" : "ids_errgeneric";
  ui::MessageBox(LoText(key), ui::Icon::Warning, ui::Buttons::Ok, parent);
}

}  // namespace

// Returns a reference to one shared function object, so assigning through it changes the chooser
// for every manager dialog.
std::function<QString(QWidget*, bool)>& CGridManDlg::FileChooser() {
  static std::function<QString(QWidget*, bool)> choose = [](QWidget* parent, bool save) {
    const QString filter = "Grid Files (*.grid)";
    return save ? QFileDialog::getSaveFileName(parent, QString(), QString(), filter)
                : QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
  };
  return choose;
}

std::function<int(const QString&, std::vector<GridPreset>&)>& CGridManDlg::Reader() {
  static std::function<int(const QString&, std::vector<GridPreset>&)> read = ReadGridPresets;
  return read;
}

CGridManDlg::CGridManDlg(const std::vector<GridPreset>& presets, QWidget* parent)
    : QDialog(parent), working_(presets) {
  setObjectName("IDD_PRESETMAN");
  setWindowTitle(LoText("ids_management"));
  setSizeGripEnabled(true);
  auto* layout = new QGridLayout(this);
  list_ = new QTreeWidget(this);
  list_->setObjectName("1136");
  list_->setRootIsDecorated(false);
  list_->setColumnCount(2);
  list_->setHeaderLabels({LoText("ids_index"), LoText("ids_name")});
  list_->setColumnWidth(0, ScaleDpi(50));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(list_, 0, 0, 2, 1);
  auto* side = new QVBoxLayout;
  struct B {
    int id;
    const char* text;
  };
  for (const B& b : {B{1340, "ids_rename"}, B{1343, "ids_remove"}, B{1346, "ids_up"}, B{1350, "ids_down"},
                     B{1334, "ids_import"}, B{1329, "ids_export"}}) {
    auto* button = new QPushButton(LoText(b.text), this);
    button->setObjectName(QString::number(b.id));
    side->addWidget(button);
    // The id is copied because b refers to an element of the loop's temporary list, which is gone
    // when a click arrives. Of the six ids, only 1329 reaches the default case.
    const int id = b.id;
    connect(button, &QPushButton::clicked, this, [this, id] {
      switch (id) {
        case 1340: OnRename(); break;
        case 1343: OnRemove(); break;
        case 1346: OnMove(true); break;
        case 1350: OnMove(false); break;
        case 1334: if (const QString p = FileChooser()(this, false); !p.isEmpty()) ImportFrom(p); break;
        default: if (const QString p = FileChooser()(this, true); !p.isEmpty()) ExportTo(p); break;
      }
    });
  }
  side->addStretch();
  layout->addLayout(side, 0, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons, 1, 1, Qt::AlignBottom);
  // Connected after the buttons exist, because UpdateButtons uses each lookup without a null test.
  // FillList then sets their first state.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CGridManDlg::UpdateButtons);
  FillList();
}

QPushButton* CGridManDlg::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }

// The default -1 matches no row, so a removal or an import leaves nothing selected.
void CGridManDlg::FillList(int select) {
  list_->clear();
  for (size_t i = 0; i < working_.size(); ++i) {
    auto* item = new QTreeWidgetItem(list_, {QString::asprintf("%u", unsigned(i + 1)), working_[i].name});
    if (int(i) == select) {
      item->setSelected(true);
      list_->setCurrentItem(item);
    }
  }
  UpdateButtons();
}

// The list allows several selected rows but the edits work on one, so two or more give -1, just as
// none do.
int CGridManDlg::SelectedRow() const {
  const QList<QTreeWidgetItem*> sel = list_->selectedItems();
  return sel.size() == 1 ? list_->indexOfTopLevelItem(sel.front()) : -1;
}

void CGridManDlg::UpdateButtons() {
  const bool one = SelectedRow() >= 0;
  Button(1340)->setEnabled(one);
  Button(1343)->setEnabled(one);
  // The first and last rows keep both move buttons enabled; OnMove ignores a step past either end.
  Button(1346)->setEnabled(one && working_.size() >= 2);
  Button(1350)->setEnabled(one && working_.size() >= 2);
}

void CGridManDlg::OnRename() {
  const int row = SelectedRow();
  if (row < 0) return;
  // The prompt keeps a reference to working_ for its name check, so the list must not change until
  // exec returns.
  CGridPresetRenameDlg dlg(working_[size_t(row)].name, working_, this);
  if (dlg.exec() != QDialog::Accepted) return;
  working_[size_t(row)].name = dlg.name;
  list_->topLevelItem(row)->setText(1, dlg.name);
}

void CGridManDlg::OnRemove() {
  const int row = SelectedRow();
  if (row < 0) return;
  working_.erase(working_.begin() + row);
  FillList();
}

void CGridManDlg::OnMove(bool up) {
  const int row = SelectedRow();
  if (row < 0) return;
  // With three rows, up from 0 gives -1 and down from 2 gives 3; the next test drops both.
  const int other = up ? row - 1 : row + 1;
  if (other < 0 || other >= int(working_.size())) return;
  std::swap(working_[size_t(row)], working_[size_t(other)]);
  // Selecting the new position lets repeated clicks carry the same preset further.
  FillList(other);
}

// The presets read replace the whole working list instead of joining it: five rows and a file of
// two leave two.
void CGridManDlg::ImportFrom(const QString& path) {
  // A failed read changes nothing: the rows and the list stay as they were.
  std::vector<GridPreset> read;
  const int rc = Reader()(path, read);
  if (rc < 0) {
    ShowFileError(rc, this);
    return;
  }
  working_ = std::move(read);
  FillList();
}

// Writes the working copy, so edits not yet confirmed with OK are included.
void CGridManDlg::ExportTo(const QString& path) {
  const int rc = WriteGridPresetFile(path, working_);
  if (rc < 0) ShowFileError(rc, this);
}

CGridPresetRenameDlg::CGridPresetRenameDlg(const QString& previous, const std::vector<GridPreset>& list,
                                           QWidget* parent)
    : CNameDlg(previous, kMaxGridPresetName + 1, true, parent), previous_(previous), list_(list) {
  setObjectName("IDD_GRIDPRESETRENAME");
}

void CGridPresetRenameDlg::accept() {
  ReadName();
  // An unchanged name skips the list check, since it would collide with its own entry; an empty
  // previous name gets no such exemption. The reserved text is refused in either case, and a
  // refusal leaves the prompt open for another try.
  const bool taken = name == LoText("ids_fset") ||
                     ((previous_.isEmpty() || previous_ != name) && GridPresetNameTaken(list_, name));
  if (taken) {
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  CNameDlg::accept();
}

bool RunGridPresetManager(QWidget* parent) {
  CGridManDlg dlg(GridPresetList(), parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  GridPresetList() = dlg.Working();
  SaveGridPresets();
  return true;
}
