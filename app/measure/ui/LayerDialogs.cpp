/*
 * Builds the layer dialogs and carries their results into a CLayerSet. The Run and WithDialog
 * functions run a dialog modally and act on the set only after OK. The choosing dialogs hand back
 * an index, while the show-and-hide dialog and the name dialog write to the layers from their own
 * accept(). Both ways of naming a layer end in ApplyLayerName, which asks before it lets a name be
 * used twice.
 */
#include "app/measure/ui/LayerDialogs.h"
#include "app/measure/ui/DialogButtons.h"

#include "app/core/Dpi.h"
#include "app/measure/layers/Layers.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The longest name the name dialog takes (the layer's field holds one unit more).
constexpr int kMaxLayerNameLength = 62;

QComboBox* LayerDlgCombo(QDialog* dialog, QVBoxLayout* box) {
  auto* list = new QComboBox(dialog);
  list->setObjectName("1143");
  box->addWidget(list);
  return list;
}

}  // namespace

// An index without a layer gives an empty string. A nameless layer is numbered from 1, so index 2
// shows the "ids_layer" text followed by 3.
QString LayerDisplayName(const CLayerSet& set, int index) {
  const CLayer* l = set.GetLayer(index);
  if (!l) return QString();
  if (!l->Name().empty()) return QString::fromStdU16String(l->Name());
  return LoText("ids_layer") + ' ' + QString::number(index + 1);
}

// ---- current layer ------------------------------------------------------------------------------

CLayerCurrentDlg::CLayerCurrentDlg(const CLayerSet& set, QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_LAYER_CURRENT");
  setWindowTitle(LoText("ids_current"));
  auto* box = new QVBoxLayout(this);
  list_ = LayerDlgCombo(this, box);
  // The background takes entry 0, which moves each layer one entry down.
  list_->addItem(BackgroundLayerName());
  for (int i = 0; i < set.LayerCount(); ++i) list_->addItem(LayerDisplayName(set, i));
  // The same shift: -1 selects the background at entry 0, and layer 2 selects entry 3.
  list_->setCurrentIndex(set.CurrentIndex() + 1);
  MeasureDlgButtons(this, box);
  lokyra_dialog(this, "IDD_LAYER_CURRENT");
}

// Undoes the shift of the list: entry 3 gives layer 2 and entry 0 gives -1. The selection is
// stored before QDialog::accept ends the dialog.
void CLayerCurrentDlg::accept() {
  const int i = list_->currentIndex();
  selection = i < 0 ? -1 : i - 1;
  QDialog::accept();
}

// ---- remove layer -------------------------------------------------------------------------------

CLayerDeleteDlg::CLayerDeleteDlg(const CLayerSet& set, QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_LAYER_DELETE");
  setWindowTitle(LoText("ids_remove"));
  auto* box = new QVBoxLayout(this);
  list_ = LayerDlgCombo(this, box);
  for (int i = 0; i < set.LayerCount(); ++i) list_->addItem(LayerDisplayName(set, i));
  list_->setCurrentIndex(set.LayerCount() > 0 ? 0 : -1);
  MeasureDlgButtons(this, box);
  lokyra_dialog(this, "IDD_LAYER_DELETE");
}

// This list has no background entry, so the entry is the layer index itself. An empty set leaves
// -1, which RunLayerRemoveDialog ignores.
void CLayerDeleteDlg::accept() {
  selection = list_->currentIndex();
  QDialog::accept();
}

// ---- show and hide ------------------------------------------------------------------------------

CLayerManageDlg::CLayerManageDlg(CLayerSet& set, QWidget* parent) : QDialog(parent), set_(set) {
  setObjectName("IDD_LAYER_MANAGE");
  setWindowTitle(LoText("ids_layer"));
  auto* box = new QVBoxLayout(this);
  list_ = new QTableWidget(set.LayerCount(), 3, this);
  list_->setObjectName("1136");
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  list_->setHorizontalHeaderLabels({LoText("ids_index"), LoText("ids_layer0"), LoText("ids_name")});
  const QFontMetrics fm(list_->font());
  list_->verticalHeader()->setDefaultSectionSize(fm.height() + 4);
  // Both narrow columns fit their translated heading plus a margin, but are at least 24 scaled
  // pixels wide; the name column takes the rest.
  const int index = std::max(ScaleDpi(24), fm.horizontalAdvance(LoText("ids_index")) + ScaleDpi(6));
  const int shown = std::max(ScaleDpi(24), fm.horizontalAdvance(LoText("ids_layer0")) + ScaleDpi(6));
  list_->setColumnWidth(0, index);
  list_->setColumnWidth(1, shown);
  list_->horizontalHeader()->setStretchLastSection(true);
  for (int i = 0; i < set.LayerCount(); ++i) {
    // The working copy needs its element before ShowRow(i) below reads it.
    visible_.push_back(set.IsLayerVisible(i) ? 1 : 0);
    list_->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
    auto* flag = new QTableWidgetItem;
    // Shown, not user-checkable: the click rules below decide (the current layer stays).
    flag->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    list_->setItem(i, 1, flag);
    list_->setItem(i, 2, new QTableWidgetItem(LayerDisplayName(set, i)));
    ShowRow(i);
  }
  // A single click toggles in the flag column, a double click in the other two. Each handler
  // leaves out the other's columns, so a row is not toggled by both.
  connect(list_, &QTableWidget::cellClicked, this, [this](int row, int column) {
    if (column == 1) Toggle(row);
  });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
    if (column != 1) Toggle(row);
  });
  box->addWidget(list_);
  MeasureDlgButtons(this, box);
  lokyra_dialog(this, "IDD_LAYER_MANAGE");
}

void CLayerManageDlg::ShowRow(int row) {
  if (QTableWidgetItem* flag = list_->item(row, 1))
    flag->setCheckState(visible_[size_t(row)] ? Qt::Checked : Qt::Unchecked);
}

// Changes the working copy only, so Cancel leaves the layers as they were. The current layer's row
// does not react.
void CLayerManageDlg::Toggle(int row) {
  if (row < 0 || size_t(row) >= visible_.size() || row == set_.CurrentIndex()) return;
  visible_[size_t(row)] = !visible_[size_t(row)];
  ShowRow(row);
}

void CLayerManageDlg::accept() {
  // Takes the smaller count, so the loop stays inside both the set and the copy even if the set's
  // size changed since the dialog was built.
  const int n = std::min(set_.LayerCount(), int(visible_.size()));
  for (int i = 0; i < n; ++i) {
    if (i == set_.CurrentIndex()) continue;
    // The flag is stored before the repaint, the callback and the notification, so that they meet
    // the new state. This runs for a layer whether or not its flag differs from before.
    set_.GetLayer(i)->visible = visible_[size_t(i)] != 0;
    set_.Invalidate();
    set_.CallChangeCallback();
    // The listeners get the address of a copy, which keeps the loop counter out of their reach.
    int index = i;
    NotifyMeasureChanged(kChangeLayerVisibility, &set_, &index);
  }
  QDialog::accept();
}

// ---- name ---------------------------------------------------------------------------------------

CLayerNameDlg::CLayerNameDlg(int mode, CLayer* target, const QString& preset, QWidget* parent)
    : QDialog(parent), mode_(mode), target_(target) {
  setObjectName("IDD_LAYERNAME");
  setWindowTitle(LoText("ids_layer"));
  auto* box = new QVBoxLayout(this);
  auto* group = new QGroupBox(LoText("ids_name"), this);
  group->setObjectName("1141");
  box->addWidget(group);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1412");
  edit_->setMaxLength(kMaxLayerNameLength);
  box->addWidget(edit_);
  MeasureDlgButtons(this, box);
  if (mode == 0) {
    setWindowTitle("Name");
    group->hide();
  }
  lokyra_dialog(this, "IDD_LAYERNAME");
  // Only mode 1 with a target starts from the layer's own name. A new layer has no target yet and
  // starts from the preset.
  edit_->setText(mode == 1 && target ? QString::fromStdU16String(target->Name()) : preset);
  edit_->selectAll();
}

// The name is applied after QDialog::accept has hidden the dialog, so a question about a taken
// name belongs to the parent window. exec() returns only once this method is done, so its caller
// finds the name already settled.
void CLayerNameDlg::accept() {
  name = edit_->text().left(kMaxLayerNameLength);
  QDialog::accept();
  if (mode_ == 1 && target_) ApplyLayerName(*target_, name, parentWidget());
}

void ApplyLayerName(CLayer& layer, const QString& name, QWidget* parent) {
  CLayerSet* set = layer.Set();
  if (!set) return;
  const std::u16string wanted = name.toStdU16String();
  // An unchanged name skips the search, which could otherwise find the layer itself and ask
  // needlessly.
  if (wanted != layer.Name()) {
    // Starts at -2, which is neither a layer index nor -1; a -1 from the search counts as taken
    // even when it returns false. An empty name is never taken, so several layers can go without
    // one.
    int found = -2;
    const bool taken = !wanted.empty() && (set->FindLayerByName(wanted, found) || found == -1);
    if (!taken || ui::MessageBox(LoText("ids_layersamename"), ui::Icon::Question, ui::Buttons::YesNoDefaultNo,
                                 parent) == ui::IDYES)
      layer.SetName(wanted);
  }
  set->CallChangeCallback();
  set->Invalidate();
}

// The question comes before AddLayer, so declining leaves the set without a new layer.
CLayer* CreateLayerWithDialog(CLayerSet& set, QWidget* parent) {
  CLayerNameDlg dlg(1, nullptr, QString(), parent);
  if (dlg.exec() != QDialog::Accepted) return nullptr;
  const std::u16string wanted = dlg.name.toStdU16String();
  int found = -2;
  if (!wanted.empty() && (set.FindLayerByName(wanted, found) || found == -1) &&
      ui::MessageBox(LoText("ids_layersamename"), ui::Icon::Question, ui::Buttons::YesNoDefaultNo, parent) != ui::IDYES)
    return nullptr;
  CLayer* layer = set.AddLayer(&wanted);
  // If the layer already carries the name, this asks nothing more and only runs the change
  // callback and the repaint.
  if (layer) ApplyLayerName(*layer, dlg.name, parent);
  return layer;
}

// The dialog's accept() has dealt with the name by the time exec() returns. The notification and
// the true result follow any OK, even when the user declined a taken name.
bool RenameLayerWithDialog(CLayerSet& set, int index, QWidget* parent) {
  CLayer* layer = set.GetLayer(index);
  if (!layer) return false;
  CLayerNameDlg dlg(1, layer, QString(), parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  // A rename redraws the list; it adds no row.
  NotifyMeasureChanged(kChangeLayerRenamed, &set, &index);
  return true;
}

void RunLayerCurrentDialog(CLayerSet& set, QWidget* parent) {
  CLayerCurrentDlg dlg(set, parent);
  // A selection of -1 is passed on as well, as that is how the background is chosen.
  if (dlg.exec() == QDialog::Accepted) set.SetCurrentLayer(dlg.selection);
}

void RunLayerRemoveDialog(CLayerSet& set, QWidget* parent) {
  CLayerDeleteDlg dlg(set, parent);
  if (dlg.exec() == QDialog::Accepted && dlg.selection >= 0) set.RemoveLayer(dlg.selection, true);
}

// The result of exec() is not needed, because accept() has already written the flags.
void RunLayerManageDialog(CLayerSet& set, QWidget* parent) {
  CLayerManageDlg dlg(set, parent);
  dlg.exec();
}
