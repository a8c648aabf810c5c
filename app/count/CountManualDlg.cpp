/*
 * Edits one document's manual count categories in a modeless window. While the dialog serves a
 * document it holds that document's categories in state_, leaving the document's own list empty,
 * and RememberCategories puts them back when the dialog closes or moves on. The list model keeps a
 * reference to the same state_, so handlers change state_ first, then call FillCategoryList to
 * reset the list and, where the image is affected, Repaint. At most one category is current, by
 * index, with -1 for none. Child dialogs run through RunChild, while the colour popup is modeless
 * and answers later through the IColorBarOwner callbacks.
 */
#include "app/count/CountManualDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "app/core/Dpi.h"
#include "app/core/ImageDocument.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/Profile.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/count/CountPresetDlg.h"
#include "app/count/CountPresets.h"
#include "app/count/CountViewExtension.h"
#include "app/count/CountWindowsImpl.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/office/Workbook.h"
#include "platform/ui/Prompter.h"

namespace count {

const PresetMember kManualPresets{u".cmpst", "CountManual", "save"};

// Returns the read error as it came, -5 when the bytes can't be parsed or hold no preset, and 0 on
// success. The records are replaced only in the last case, so a failed import leaves the list as
// it was.
int ManualPresetList::Import(const QString& path) {
  PresetFileRead file = ReadPresetFile(path, Member().extension);
  if (file.code != 0) return file.code;
  std::optional<std::vector<CountManualSave>> got = ReadCountManualPresets(file.bytes.data(), file.bytes.size());
  if (!got || got->empty()) return -5;
  records = std::move(*got);
  return 0;
}

namespace {

constexpr int kManualExportSheet = 31562, kManualExportClipboard = 31563, kManualExportImage = 31589;
const char* const kManualSizeKeys[] = {"ids_smallest", "ids_smaller", "ids_small", "ids_medium",
                                       "ids_large",    "ids_larger",  "ids_largest"};
const char* const kManualShapeNames[] = {"Square", "Circle", "Triangle0", "Triangle1", "Triangle2", "Triangle3", "Diamond"};

// The list of categories every new dialog starts from when its document has none.
ManualCategories& RememberedCategories() {
  // Lives until the program ends and is shared by all dialogs. RememberCategories stores only
  // categories without marks here, so a new document takes over names, colours, sizes and shapes
  // but no counts.
  static ManualCategories remembered;
  return remembered;
}

// COLORREF holds blue in the high byte and red in the low one, the reverse of QRgb. Red, 0x0000FF,
// becomes 0xFFFF0000, as qRgb sets alpha to 255.
QRgb RgbOfColorRef(COLORREF c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
// The alpha byte is dropped: 0xFF102030 becomes 0x302010. Callers going the other way put the
// opaque alpha back with 0xFF000000.
COLORREF ColorRefOfRgb(uint32_t argb) { return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16); }

std::vector<COLORREF> StandardColorRefs() {
  std::vector<COLORREF> colours;
  for (int i = 0; i < kManualColourCount; ++i) colours.push_back(ColorRefOfRgb(DefaultManualColour(i)));
  return colours;
}

// The glyph of a shape for the shape combo.
QIcon ShapeIcon(int shape, int side) {
  // One black category with a single mark in the middle goes through DrawManualMarks, so the icon
  // comes from the same drawing code as the marks on the image. With a side of 16 the mark is at
  // (8, 8) and sizePercent is 700.
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  ManualCategories one(1);
  one[0].colour = 0xFF000000u;
  one[0].shape = shape;
  one[0].size = 1;
  one[0].marks = {QPoint(side / 2, side / 2)};
  MarkStyle style;
  style.sizePercent = 100 * (side / 2 - 1);
  DrawManualMarks(p, one, style);
  return QIcon(pixmap);
}

QString ManualText(const char* key) { return LoText(key); }

}  // namespace

// ---- the list ----

class ManualListModel : public QAbstractTableModel {
 public:
  explicit ManualListModel(core::ManualCountState& state) : state_(state) {}
  int Categories() const { return int(state_.categories.size()); }
  // The total row appears from two categories on, since for one it would only repeat that row: one
  // category gives 1 row, two give 3. Its row number equals Categories(), which data() uses to
  // recognise it.
  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid()) return 0;
    return Categories() >= 2 ? Categories() + 1 : Categories();
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 5; }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    static const char* const keys[] = {"ids_current", "ids_type", "ids_color", "ids_count", "ids_perct"};
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5) return ManualText(keys[section]);
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // Only the name of a real category can be edited. Column 0 isn't made user-checkable, so its
    // check mark changes through OnListClicked and not through the model.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 1 && index.row() < Categories()) f |= Qt::ItemIsEditable;
    return f;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const int row = index.row();
    const size_t total = ManualTotal(state_.categories);
    if (row == Categories()) {  // the total row
      if (role != Qt::DisplayRole) return {};
      switch (index.column()) {
        case 1: return ManualText("ids_total");
        case 3: return QString::number(total);
        // With no marks at all there is no meaningful share, so the cell stays blank instead of
        // showing 100%.
        case 4: return total ? QStringLiteral("100%") : QString();
      }
      return {};
    }
    const core::CountManualCategory& c = state_.categories[size_t(row)];
    switch (role) {
      case Qt::DisplayRole:
        switch (index.column()) {
          case 1: return ManualName(c);
          case 3: return QString::number(c.marks.size());
          case 4: return ManualPercent(c.marks.size(), total);
        }
        return {};
      case Qt::EditRole: return index.column() == 1 ? QVariant(c.name) : QVariant();
      case Qt::CheckStateRole:
        return index.column() == 0 ? QVariant(row == state_.current ? Qt::Checked : Qt::Unchecked) : QVariant();
      case Qt::BackgroundRole:
        // The alpha bits are forced on, so a colour stored without alpha still fills its cell.
        return index.column() == 2 ? QVariant(QColor::fromRgb(c.colour | 0xFF000000u)) : QVariant();
      case Qt::TextAlignmentRole: return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
  }
  // Renaming in place: blanks at both ends go; an empty name keeps the old one.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || index.column() != 1 || index.row() >= Categories()) return false;
    const QString name = value.toString().trimmed();
    QString& current = state_.categories[size_t(index.row())].name;
    // Returning early on an unchanged name also avoids dataChanged, which the dialog answers with
    // a repaint of the list and the view.
    if (name.isEmpty() || name == current) return false;
    current = name;
    emit dataChanged(index, index);
    return true;
  }
  void Refill() {
    // The categories are changed directly in state_ without row signals, so a full reset is what
    // tells the view about new row counts and values. A reset also clears the view's selection,
    // which is separate from state_.current.
    beginResetModel();
    endResetModel();
  }

 private:
  core::ManualCountState& state_;
};

// ---- the add dialog ----

CCountManualAddDlg::CCountManualAddDlg(uint32_t defaultColour, Profile* profile, QWidget* parent)
    : QDialog(parent), profile_(profile) {
  setObjectName(QStringLiteral("IDD_COUNT_MANUAL_ADD"));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("1039"));
  colour_ = new CColorButton(ColorRefOfRgb(defaultColour), this);
  colour_->setObjectName(QStringLiteral("1071"));
  colour_->colors = StandardColorRefs();
  size_ = new QComboBox(this);
  size_->setObjectName(QStringLiteral("1143"));
  for (const char* key : kManualSizeKeys) size_->addItem(ManualText(key));
  // The profile and the category count sizes from 1 to 7, the combo from 0 to 6. The default 3
  // selects entry 2, and a stored 9 is limited to 7, so entry 6.
  size_->setCurrentIndex(std::clamp(profile ? profile->GetInt("CountManual", "size", 3) : 3, 1, 7) - 1);
  shape_ = new QComboBox(this);
  shape_->setObjectName(QStringLiteral("1639"));
  const int side = std::max(8, fontMetrics().height());
  // The entry's position is the shape number that accept() stores, so the order of
  // kManualShapeNames must match the numbering DrawManualMarks uses. The name is only item data,
  // as the entry shows just the icon.
  for (int s = 0; s < 7; ++s) shape_->addItem(ShapeIcon(s, side), QString(), QString::fromLatin1(kManualShapeNames[s]));
  shape_->setCurrentIndex(std::clamp(profile ? profile->GetInt("CountManual", "shape", 0) : 0, 0, 6));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout(this);
  form->addRow(ManualText("ids_type"), name_);
  form->addRow(ManualText("ids_color"), colour_);
  form->addRow(ManualText("IDD_COUNT_MANUAL_ADD.size"), size_);
  form->addRow(ManualText("IDD_COUNT_MANUAL_ADD.shape"), shape_);
  form->addRow(buttons);
  lokyra_dialog(this, "IDD_COUNT_MANUAL_ADD");
}

// category_ is filled here alone, so Category() holds the user's choice only after the dialog was
// accepted. An empty name is let through, unlike when renaming in the list.
void CCountManualAddDlg::accept() {
  category_.name = name_->text().trimmed();
  category_.colour = 0xFF000000u | RgbOfColorRef(colour_->Color());
  category_.size = size_->currentIndex() + 1;
  category_.shape = shape_->currentIndex();
  // Size and shape become the proposal for the next new category. Without a profile they are
  // simply not remembered.
  if (profile_) {
    profile_->WriteInt("CountManual", "size", category_.size);
    profile_->WriteInt("CountManual", "shape", category_.shape);
  }
  QDialog::accept();
}

// ---- the dialog ----

CCountManualDlg::CCountManualDlg(CountWindowsImpl& windows, core::ImageDocument& document, QWidget* parent)
    : QDialog(parent), windows_(windows), document_(&document) {
  setObjectName(QStringLiteral("IDD_COUNT_MANUAL"));
  // Closing only hides the dialog. reject() reports it to windows_ through ManualDialogClosed.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowFlag(Qt::Tool, true);
  // The categories are moved, not copied, so the marks exist in one place at a time. A moved-from
  // vector has no guaranteed content, hence the explicit clear() before anything else reads the
  // document's list.
  state_.categories = std::move(windows_.StateOf(document).manual);
  windows_.StateOf(document).manual.clear();
  if (state_.categories.empty()) state_.categories = RememberedCategories();
  Profile* profile = windows_.ProfileOf();
  showSeq_ = profile && profile->GetInt("CountManual", "showSeq", 0) != 0;
  presets_.Load(profile);

  model_ = new ManualListModel(state_);
  model_->setParent(this);
  list_ = new QTableView(this);
  list_->setObjectName(QStringLiteral("1136"));
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A click on an already selected row starts the renaming, which flags() permits in the name
  // column only.
  list_->setEditTriggers(QAbstractItemView::SelectedClicked);
  list_->verticalHeader()->hide();
  list_->setColumnWidth(0, ScaleDpi(50));
  list_->setColumnWidth(2, ScaleDpi(50));
  list_->setColumnWidth(3, ScaleDpi(64));
  list_->setColumnWidth(4, ScaleDpi(64));
  list_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  connect(list_, &QTableView::clicked, this, [this](const QModelIndex& i) { OnListClicked(i); });
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { Repaint(); });

  auto button = [this](const char* id, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(id));
    // Without this, Return in the dialog, for instance at the end of a rename, could also press
    // one of the buttons.
    b->setAutoDefault(false);
    return b;
  };
  QPushButton* add = button("1092", ManualText("IDD_COUNT_MANUAL.1092"));
  delete_ = button("1101", ManualText("IDD_COUNT_MANUAL.1101"));
  reset_ = button("1120", ManualText("IDD_COUNT_MANUAL.1120"));
  erase_ = button("1063", ManualText("IDD_COUNT_MANUAL.1063"));
  erase_->setCheckable(true);
  erase_->setIcon(QIcon(QStringLiteral(":/count/161.svg")));
  preset_ = button("1131", ManualText("IDD_COUNT_MANUAL.1131"));
  export_ = button("1097", ManualText("IDD_COUNT_MANUAL.1097"));
  QPushButton* close = button("2", ManualText("IDD_COUNT_MANUAL.2"));
  sequence_ = new QCheckBox(ManualText("IDD_COUNT_MANUAL.1059"), this);
  sequence_->setObjectName(QStringLiteral("1059"));
  sequence_->setChecked(showSeq_);

  auto* presetMenu = new QMenu(preset_);
  preset_->setMenu(presetMenu);
  // The menu is rebuilt each time it opens, because saving and managing presets change the names.
  // Saving is offered only when there are categories to save.
  connect(presetMenu, &QMenu::aboutToShow, this, [this, presetMenu] {
    FillPresetMenu(presetMenu, PresetMenuItems(presets_.Names()));
    for (QAction* a : presetMenu->actions())
      if (a->data().toInt() == kPresetSaveCommand) a->setEnabled(!state_.categories.empty());
  });
  connect(presetMenu, &QMenu::triggered, this, [this](QAction* a) {
    if (!a->data().isNull()) OnPresetMenu(a->data().toInt());
  });
  auto* exportMenu = new QMenu(export_);
  export_->setMenu(exportMenu);
  const struct {
    int id;
    const char* key;
  } exports[] = {{kManualExportSheet, "ids_exportsheet"},
                 {kManualExportClipboard, "ids_exportclipboard"},
                 {kManualExportImage, "ids_exportimage"}};
  // The lambda copies the id, since the local array is gone by the time an action is triggered.
  for (const auto& e : exports) {
    QAction* a = exportMenu->addAction(ManualText(e.key));
    a->setObjectName(QString::number(e.id));
    connect(a, &QAction::triggered, this, [this, id = e.id] { OnExportMenu(id); });
  }

  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(reset_, &QPushButton::clicked, this, [this] { OnReset(); });
  connect(erase_, &QPushButton::clicked, this, [this](bool on) { SetEraseMode(on); });
  connect(close, &QPushButton::clicked, this, [this] { reject(); });
  // Connected after setChecked() above, so showing the stored setting doesn't write it back to the
  // profile or repaint.
  connect(sequence_, &QCheckBox::toggled, this, [this](bool on) {
    showSeq_ = on;
    if (Profile* p = windows_.ProfileOf()) p->WriteInt("CountManual", "showSeq", on ? 1 : 0);
    Repaint();
  });

  auto* buttons = new QVBoxLayout;
  for (QWidget* w : {static_cast<QWidget*>(add), static_cast<QWidget*>(delete_), static_cast<QWidget*>(reset_),
                     static_cast<QWidget*>(erase_), static_cast<QWidget*>(preset_), static_cast<QWidget*>(export_)})
    buttons->addWidget(w);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* top = new QHBoxLayout;
  top->addWidget(list_, 1);
  top->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(sequence_);
  resize(ScaleDpi(420), ScaleDpi(260));
  lokyra_dialog(this, "IDD_COUNT_MANUAL");
  // Must come after the buttons are created, because EnableButtons uses them.
  FillCategoryList();
}

CCountManualDlg::~CCountManualDlg() {
  // The popup has this dialog as its owner for callbacks, so it is deleted here while the dialog's
  // members still exist.
  if (popup_) delete popup_.data();
}

// The Close button, Escape and the window's close box all end up here. The categories go back to
// the document first; ManualDialogClosed comes last and is given the dialog itself, so nothing of
// it is used afterwards.
void CCountManualDlg::reject() {
  RememberCategories();
  QDialog::reject();
  windows_.ManualDialogClosed(this);
}

void CCountManualDlg::RememberCategories() {
  // A null document means the categories were already handed back, so a second call does nothing
  // and can't overwrite the document's list with an empty one.
  if (!document_) return;
  // The copy for later dialogs must be made before the move below empties state_. Only the copy
  // loses its marks; the document gets the full categories.
  ManualCategories remembered = state_.categories;
  for (auto& c : remembered) c.marks.clear();
  RememberedCategories() = std::move(remembered);
  windows_.StateOf(*document_).manual = std::move(state_.categories);
  state_.categories.clear();
  core::ImageDocument* was = document_;
  // Cleared before the view is asked to update, so the dialog no longer claims the old document
  // when that view repaints.
  document_ = nullptr;
  if (auto* views = CountViewsOf(windows_.Registry()))
    if (QWidget* view = views->ViewWidget(*was)) view->update();
}

// Gives the old document its categories before taking those of the new one, which would otherwise
// replace them in state_. A move to the same document is ignored. Erase mode carries over
// unchanged.
void CCountManualDlg::MoveTo(core::ImageDocument& to) {
  if (document_ == &to) return;
  RememberCategories();
  document_ = &to;
  state_.categories = std::move(windows_.StateOf(to).manual);
  windows_.StateOf(to).manual.clear();
  if (state_.categories.empty()) state_.categories = RememberedCategories();
  // The current index is carried over by position and limited to the new list: 5 with three
  // categories becomes 2. With no categories it becomes -1, and -1 stays -1.
  const int n = int(state_.categories.size());
  if (n == 0) state_.current = -1;
  else if (state_.current >= n) state_.current = n - 1;
  FillCategoryList();
  Repaint();
}

void CCountManualDlg::FillCategoryList() {
  model_->Refill();
  EnableButtons();
}

// Deleting and resetting need a current category, exporting just any category. The upper bound is
// tested too, since the index can outlast a change of the list.
void CCountManualDlg::EnableButtons() {
  const bool current = state_.current >= 0 && state_.current < int(state_.categories.size());
  delete_->setEnabled(current);
  reset_->setEnabled(current);
  export_->setEnabled(!state_.categories.empty());
}

void CCountManualDlg::Repaint() {
  list_->viewport()->update();
  if (!document_) return;
  if (auto* views = CountViewsOf(windows_.Registry()))
    if (QWidget* view = views->ViewWidget(*document_)) {
      view->update();
      // A scroll area paints its content in its viewport, which update() on the area itself
      // doesn't redraw.
      if (auto* area = qobject_cast<QAbstractScrollArea*>(view)) area->viewport()->update();
    }
}

// Draws from state_, because the document's own list is empty while the dialog holds the
// categories.
void CCountManualDlg::DrawMarks(QPainter& painter, int num, int den, int weight, int sizePercent) {
  MarkStyle style;
  style.num = num, style.den = den, style.weight = weight, style.sizePercent = sizePercent;
  style.dpiX = ScreenDpiX(), style.dpiY = ScreenDpiY();
  style.numbers = showSeq_;
  style.font = QApplication::font();
  DrawManualMarks(painter, state_.categories, style);
}

// Prefers the view's RunModal for the served document and falls back to a plain exec() when there
// is no view interface or no document. Callers compare either result with QDialog::Accepted.
int CCountManualDlg::RunChild(QDialog* dialog) {
  auto* views = CountViewsOf(windows_.Registry());
  return views && document_ ? views->RunModal(*document_, dialog) : dialog->exec();
}

// The proposed colour follows the number of categories: with three present it is
// DefaultManualColour(3). The new category goes to the end and becomes current, so the next clicks
// on the image count for it.
void CCountManualDlg::OnAdd() {
  CCountManualAddDlg dlg(DefaultManualColour(int(state_.categories.size())), windows_.ProfileOf(), this);
  if (RunChild(&dlg) != QDialog::Accepted) return;
  state_.categories.push_back(dlg.Category());
  state_.current = int(state_.categories.size()) - 1;
  FillCategoryList();
  Repaint();
}

void CCountManualDlg::OnDelete() {
  if (state_.current < 0 || state_.current >= int(state_.categories.size())) return;
  state_.categories.erase(state_.categories.begin() + state_.current);
  // No neighbour takes over as current, so later clicks can't land in a category the user didn't
  // choose.
  state_.current = -1;
  FillCategoryList();
  Repaint();
}

void CCountManualDlg::OnReset() {
  if (state_.current < 0 || state_.current >= int(state_.categories.size())) return;
  // Only the marks go; the category stays and remains current.
  state_.categories[size_t(state_.current)].marks.clear();
  FillCategoryList();
  Repaint();
}

// Erasing and counting exclude each other: switching erase mode on drops the current category, and
// choosing one in OnListClicked switches it off. The button is connected by clicked, which
// setChecked() doesn't emit, so this doesn't call itself.
void CCountManualDlg::SetEraseMode(bool on) {
  state_.deleteMode = on;
  erase_->setChecked(on);
  erase_->setIcon(QIcon(on ? QStringLiteral(":/count/146.svg") : QStringLiteral(":/count/161.svg")));
  if (on) state_.current = -1;
  FillCategoryList();
}

void CCountManualDlg::OnListClicked(const QModelIndex& index) {
  const int row = index.row();
  // Also drops clicks on the total row, whose index equals the number of categories.
  if (row < 0 || row >= int(state_.categories.size())) return;
  if (index.column() == 0) {
    // A click on the current category's mark clears it, so no category is current.
    if (row == state_.current) {
      state_.current = -1;
    } else {
      state_.current = row;
      state_.deleteMode = false;
      erase_->setChecked(false);
      erase_->setIcon(QIcon(QStringLiteral(":/count/161.svg")));
    }
    FillCategoryList();
    Repaint();
  } else if (index.column() == 2) {
    // The popup returns at once and the colour arrives later in OnColorChosen, so the row has to
    // be remembered.
    colourRow_ = row;
    CMFCColorBarEx::Setup setup;
    setup.colors = StandardColorRefs();
    setup.automaticText = ManualText("ids_default");
    setup.automatic = ColorRefOfRgb(DefaultManualColour(row));
    setup.otherText = ManualText("ids_colorbuttonother");
    setup.current = ColorRefOfRgb(state_.categories[size_t(row)].colour);
    // An earlier popup is ended before the new one is stored, so only one is open at a time.
    if (popup_) delete popup_.data();
    popup_ = new CMFCColorPopupMenuEx(setup, this);
    popup_->Bar()->owner = this;
    popup_->move(list_->viewport()->mapToGlobal(list_->visualRect(index).bottomLeft()));
    popup_->show();
    // Holds the count windows while the popup is open; OnBarDestroyed releases them with the
    // matching false.
    OnColorDialog(true);
  }
}

void CCountManualDlg::OnColorChosen(COLORREF color) {
  // The row is checked again because the list may have become shorter while the popup was open.
  if (colourRow_ < 0 || colourRow_ >= int(state_.categories.size())) return;
  // COLORREF(-1) is the popup's automatic entry and stands for the row's default, so row 2 gets
  // DefaultManualColour(2).
  const uint32_t chosen = 0xFF000000u | RgbOfColorRef(color == COLORREF(-1) ? ColorRefOfRgb(DefaultManualColour(colourRow_)) : color);
  uint32_t& current = state_.categories[size_t(colourRow_)].colour;
  // Both sides are compared as opaque, so a stored colour that differs only in alpha counts as
  // unchanged.
  if ((current | 0xFF000000u) == chosen) return;
  current = chosen;
  FillCategoryList();
  Repaint();
}

void CCountManualDlg::OnBarDestroyed() {
  popup_ = nullptr;
  OnColorDialog(false);
}

void CCountManualDlg::OnColorDialog(bool opening) {
  if (auto* views = CountViewsOf(windows_.Registry()); views && document_)
    views->HoldCountWindows(*document_, opening);
}

void CCountManualDlg::OnPresetMenu(int command) {
  Profile* profile = windows_.ProfileOf();
  if (command == kPresetSaveCommand) {
    if (presets_.Size() >= kMaxPresets || state_.categories.empty()) return;
    CCountPresetNameDlg dlg(QString(), presets_.Names(), this);
    if (RunChild(&dlg) != QDialog::Accepted) return;
    // A preset keeps the categories' look but no marks, so these are cleared in the copy while the
    // current count stays untouched.
    CountManualSave preset{dlg.Name(), state_.categories};
    for (auto& c : preset.categories) c.marks.clear();
    presets_.records.push_back(std::move(preset));
    presets_.Store(profile);
    return;
  }
  if (command == kPresetManageCommand) {
    // The management dialog works on its own list loaded from the profile. After OK presets_ is
    // read again from the profile; after Cancel it stays as it was.
    ManualPresetList working;
    working.Load(profile);
    CCountPresetDlg dlg(working, profile, nullptr, this);
    if (RunChild(&dlg) != QDialog::Accepted) return;
    presets_.Clear();
    presets_.Load(profile);
    return;
  }
  // Preset commands are numbered from kPresetFirstCommand, so that value plus 2 picks the third
  // preset. Its categories replace all present ones, along with the marks placed so far.
  const int index = command - kPresetFirstCommand;
  if (index < 0 || index >= int(presets_.Size()) || index >= int(kMaxPresets)) return;
  state_.categories = presets_.records[size_t(index)].categories;
  FillCategoryList();
  Repaint();
}

bool CCountManualDlg::ExportSheet() {
  office::Workbook book;
  office::Sheet& sheet = book.AddSheet("Sheet1");
  const std::vector<QStringList> rows = ManualSheetRows(state_.categories);
  for (size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; c < rows[r].size(); ++c) {
      // Workbook rows and columns count from 1: the first category's count, r = 1 and c = 1, goes
      // to row 2, column 2. Row 0 is written as text throughout, and empty cells are left out.
      if (rows[r][c].isEmpty()) continue;
      // The counts are numbers; names and shares stay texts (a name is never read as a formula).
      if (r > 0 && c == 1) sheet.SetNumber(uint32_t(r + 1), 2, rows[r][c].toDouble());
      else sheet.SetText(uint32_t(r + 1), uint32_t(c + 1), rows[r][c].toStdString());
    }
  const QString path = NewWorkbookPath(QStringLiteral("count"));
  if (path.isEmpty() || !book.Save(path.toStdString())) {
    ui::MessageBox(ManualText("ids_errwrite") + "\n" + path, ui::Icon::Error, ui::Buttons::Ok, this);
    return false;
  }
  // The workbook is already saved at this point, so a failed start of the spreadsheet program
  // loses nothing but still returns false.
  if (!OpenSpreadsheet(path)) {
    ui::MessageBox(ManualText("ids_noexcel"), ui::Icon::Warning, ui::Buttons::Ok, this);
    return false;
  }
  return true;
}

void CCountManualDlg::OnExportMenu(int command) {
  if (state_.categories.empty()) return;
  switch (command) {
    case kManualExportSheet: ExportSheet(); break;
    case kManualExportClipboard: QApplication::clipboard()->setText(ManualClipboardText(state_.categories)); break;
    case kManualExportImage:
      // The image export needs the view of the served document, so it does nothing without one.
      if (auto* views = CountViewsOf(windows_.Registry()); views && document_)
        views->ExportManualImage(*document_);
      break;
  }
}

}  // namespace count
