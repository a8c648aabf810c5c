/*
 * Shows a tree of named values in two columns and lets the user edit them in place. The grid owns
 * the top properties; each property owns its children and its tree item, and the item carries the
 * editor widget. Attaching a property fills its item and asks the virtual CreateEditor for a
 * widget. A user's change returns through Commit, which stores the value, refreshes the cell and
 * tells the grid. A change made by code goes through SetValue and SyncEditor instead and sends no
 * such notice.
 */
#include "app/view/PropertyGrid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/widgets/ColorButton.h"
#include "app/core/Dpi.h"
#include "app/measure/objects/Formatting.h"
#include "app/shell/CheckCombo.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"

namespace {

// Style samples: mode -1 line styles, else arrow styles of that mode.
void DrawGridStyleSample(QPainter& painter, const QRect& rect, int mode, int value, const QPalette& palette) {
  const COLORREF fore = ToColorRef(palette.color(QPalette::Text));
  const COLORREF back = ToColorRef(palette.color(QPalette::Base));
  if (mode < 0) {
    DrawLineStyleSample(fore, painter, back, value, rect);
    return;
  }
  QRect r = rect;
  // Mode 1 values count from 0 but are drawn one style higher: value 0 shows style 1 and value 1
  // shows style 2.
  DrawArrowStyleSample(painter, r, fore, back, mode == 1 ? value + 1 : value);
}

// Paints a list row from its row number alone, so the option texts in the model are never drawn.
// Rows must therefore stay in the order of the style values.
class GridSampleDelegate : public QStyledItemDelegate {
 public:
  GridSampleDelegate(int mode, QObject* parent) : QStyledItemDelegate(parent), mode_(mode) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    QPalette pal = option.palette;
    if (selected) {
      // A selected item: white on the highlight colour.
      pal.setColor(QPalette::Base, pal.color(QPalette::Highlight));
      pal.setColor(QPalette::Text, Qt::white);
    }
    p->fillRect(option.rect, pal.color(QPalette::Base));
    DrawGridStyleSample(*p, option.rect.adjusted(2, 1, -2, -1), mode_, index.row(), pal);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(std::max(s.height(), option.fontMetrics.height() + 4));
    return s;
  }

 private:
  int mode_;
};

// A list of style samples that draws its value as a sample too.
class GridSampleCombo : public QComboBox {
 public:
  GridSampleCombo(int mode, QWidget* parent) : QComboBox(parent), mode_(mode) {
    setItemDelegate(new GridSampleDelegate(mode, this));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (currentIndex() >= 0) DrawGridStyleSample(painter, field.adjusted(1, 1, -1, -1), mode_, currentIndex(), palette());
  }

 private:
  int mode_;
};

// Limits the open list by rows, using the same minimum row height as GridSampleDelegate. With a
// drop-down height of 400 and a font 16 high, 400 / 20 gives 20 rows. Both max calls keep the
// divisor and the result at 1 or more.
void GridBoundDropDown(QComboBox* combo) {
  combo->setMaxVisibleItems(std::max(1, CPropertyGrid::DropDownHeight() / std::max(1, combo->fontMetrics().height() + 4)));
}

}  // namespace

// The label property's check list inside a host that hears its check changes.
class LabelEditorHost : public QWidget, public ui::MessageTarget {
 public:
  LabelEditorHost(CGridLabelProperty* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    combo = new CCheckComboBox(1, this);
    GridBoundDropDown(combo);
    layout->addWidget(combo);
    // The notification code sits in the high word of wParam. After Release the owner is null and
    // the message is swallowed without reaching a property.
    OnMessage(kWmCommand, [this](ui::MessageEvent& m) -> LRESULT {
      if (int(m.wParam >> 16) == kCbnSelChange && owner_) owner_->OnChecksChanged();
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QWidget::event(e); }
  // The property goes before its editor (which the tree deletes later).
  void Release() { owner_ = nullptr; }
  CCheckComboBox* combo;

 private:
  CGridLabelProperty* owner_;
};

// ---- CGridProperty -------------------------------------------------------------------------------

CGridProperty::CGridProperty(const QString& name) : kind_(Kind::Group), name_(name) {}

CGridProperty::CGridProperty(const QString& name, const QVariant& value, uint32_t data, int tag)
    : kind_(Kind::Value), name_(name), value_(value), data_(data), tag_(tag) {}

CGridProperty::CGridProperty(Kind kind, const QString& name, const QVariant& value, uint32_t data, int tag)
    : kind_(kind), name_(name), value_(value), data_(data), tag_(tag) {}

// Children go first because deleting a tree item also deletes the items below it. In the other
// order the children would hold pointers to items already gone and delete them again in their own
// Detach.
CGridProperty::~CGridProperty() {
  children_.clear();
  Detach();
}

void CGridProperty::SetName(const QString& name) {
  name_ = name;
  if (item_) item_->setText(0, name);
}

// The type of the first valid value is fixed: a property made with an int refuses a string and
// keeps its old value. Callers should look at the result, since nothing else reports the refusal.
bool CGridProperty::SetValue(const QVariant& value) {
  if (value_.isValid() && value.metaType() != value_.metaType()) return false;
  value_ = value;
  SyncEditor();
  UpdateItemText();
  return true;
}

void CGridProperty::EnableSpinControl(int lo, int hi) {
  spin_ = true;
  min_ = lo;
  max_ = hi;
  if (auto* box = qobject_cast<QSpinBox*>(editor_.data())) {
    // A narrower range can move the box's value, which would arrive in Commit as a user's edit.
    // value_ itself is not clamped here.
    QSignalBlocker block(box);
    box->setRange(lo, hi);
  }
}

// Duplicates are refused so that an option text stands for exactly one index, which
// CGridComboProperty::GetValueIndex depends on.
bool CGridProperty::AddOption(const QString& text) {
  if (std::find(options_.begin(), options_.end(), text) != options_.end()) return false;
  options_.push_back(text);
  return true;
}

QString CGridProperty::GetOption(int index) const {
  return index >= 0 && index < GetOptionCount() ? options_[size_t(index)] : QString();
}

void CGridProperty::RemoveAllOptions() { options_.clear(); }

void CGridProperty::AddSubItem(std::unique_ptr<CGridProperty> item) {
  CGridProperty* raw = item.get();
  raw->parent_ = this;
  children_.push_back(std::move(item));
  // Under a property already in the tree the new one gets its item now. Otherwise it waits until
  // AddProperty attaches the whole branch.
  if (grid_ && item_) grid_->AttachTree(raw, new QTreeWidgetItem(item_));
}

void CGridProperty::RemoveAllSubItems() {
  // Items of the tree go with their properties, deepest first.
  children_.clear();
}

CGridProperty* CGridProperty::GetSubItem(int index) const {
  return index >= 0 && index < GetSubItemsCount() ? children_[size_t(index)].get() : nullptr;
}

// Looks at direct children only. A negative tag matches any tag, and the first match in insertion
// order wins.
CGridProperty* CGridProperty::FindSubItemByData(uint32_t data, int tag) const {
  for (const auto& c : children_)
    if (c->data_ == data && (tag < 0 || c->tag_ == tag)) return c.get();
  return nullptr;
}

void CGridProperty::Expand(bool expand) {
  expanded_ = expand;
  if (item_) item_->setExpanded(expand);
}

// Once attached, the item is asked, because the user can fold a row without expanded_ being
// updated.
bool CGridProperty::IsExpanded() const { return item_ ? item_->isExpanded() : expanded_; }

QString CGridProperty::FormatProperty() const {
  if (value_.typeId() == QMetaType::Bool) return LoText(value_.toBool() ? "ids_true" : "ids_false");
  return value_.toString();
}

void CGridProperty::DrawValue(QPainter& painter, const QRect& rect) const {
  painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, FormatProperty());
}

QWidget* CGridProperty::CreateEditor(QWidget* parent) {
  if (kind_ != Kind::Value) return nullptr;
  switch (value_.typeId()) {
    case QMetaType::Int:
      if (spin_) {
        auto* box = new QSpinBox(parent);
        box->setRange(min_, max_);
        // With tracking off, typing 250 sends one change when the entry ends, not one each for 2,
        // 25 and 250. The starting value is set before the connection, so creating the editor
        // commits nothing.
        box->setKeyboardTracking(false);
        box->setValue(value_.toInt());
        QObject::connect(box, &QSpinBox::valueChanged, box, [this](int v) { Commit(v); });
        return box;
      } else {
        auto* edit = new QLineEdit(QString::number(value_.toInt()), parent);
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [this, edit] {
          bool ok = false;
          const int v = edit->text().trimmed().toInt(&ok);
          // Not a number: the field shows the value again.
          if (!ok) SyncEditor();
          else Commit(v);
        });
        return edit;
      }
    case QMetaType::Bool: {
      auto* box = new QCheckBox(parent);
      box->setChecked(value_.toBool());
      QObject::connect(box, &QCheckBox::toggled, box, [this](bool on) { Commit(on); });
      return box;
    }
    default:
      // Without an editor the row stays read-only and shows just the item text.
      if (!allowEdit_) return nullptr;
      auto* edit = new QLineEdit(value_.toString(), parent);
      QObject::connect(edit, &QLineEdit::editingFinished, edit, [this, edit] { Commit(edit->text()); });
      return edit;
  }
}

// Puts value_ into the editor with signals blocked, as a spin box or check box would otherwise
// report the new value through Commit as a user's change. Properties with other widgets override
// this.
void CGridProperty::SyncEditor() {
  QWidget* e = editor_;
  if (!e) return;
  QSignalBlocker block(e);
  if (auto* box = qobject_cast<QSpinBox*>(e)) box->setValue(value_.toInt());
  else if (auto* check = qobject_cast<QCheckBox*>(e)) check->setChecked(value_.toBool());
  else if (auto* edit = qobject_cast<QLineEdit*>(e)) edit->setText(value_.typeId() == QMetaType::Int ? QString::number(value_.toInt()) : value_.toString());
}

// The path of a user's edit. The value and the cell are updated before the grid is told, so a
// handler reads the new state. There is no type check and the editor is not refreshed, so callers
// pass the right type. Some callers go on using the property after this returns, so a handler must
// not destroy it.
void CGridProperty::Commit(const QVariant& value) {
  value_ = value;
  UpdateItemText();
  if (grid_) grid_->OnPropertyChanged(this);
}

void CGridProperty::UpdateItemText() {
  if (item_ && kind_ != Kind::Group) item_->setText(1, FormatProperty());
}

// Binds the property to an item already placed in the tree. grid_ is set before CreateEditor runs
// because some editors ask for Grid() while they are built. Groups have neither value nor editor
// and return early.
void CGridProperty::Attach(CPropertyGrid* grid, QTreeWidgetItem* item) {
  grid_ = grid;
  item_ = item;
  item->setText(0, name_);
  if (kind_ == Kind::Group) {
    QFont f = item->font(0);
    f.setBold(true);
    item->setFont(0, f);
    item->setFirstColumnSpanned(true);
    item->setExpanded(expanded_);
    return;
  }
  UpdateItemText();
  if (QWidget* e = CreateEditor(grid->viewport())) {
    e->setObjectName(CPropertyGrid::EditorName(data_, tag_));
    // Without a filled background the text of the cell would show through the widget lying over
    // it.
    e->setAutoFillBackground(true);
    editor_ = e;
    grid->setItemWidget(item, 1, e);
  }
}

void CGridProperty::Detach() {
  if (!item_) return;
  if (editor_) {
    // The tree deletes the widget with the item; nothing may reach this property meanwhile.
    editor_->disconnect();
    editor_->blockSignals(true);
  }
  // Takes the item out of the tree along with any items still below it, which is why the
  // destructor clears the children first.
  delete item_;
  item_ = nullptr;
  grid_ = nullptr;
}

// ---- combo -----------------------------------------------------------------------------------

CGridComboProperty::CGridComboProperty(const QString& name, uint32_t data)
    : CGridProperty(Kind::Combo, name, QString(), data, 0) {
  AllowEdit(false);
}

CGridComboProperty::CGridComboProperty(Kind kind, const QString& name, const QVariant& value, uint32_t data)
    : CGridProperty(kind, name, value, data, 0) {
  AllowEdit(false);
}

// An int is taken as an option index and stored as that option's text. With three options, 1
// stores the second text, while 3 falls through to the base, which refuses an int because the
// value is a string.
bool CGridComboProperty::SetValue(const QVariant& value) {
  if (value.typeId() == QMetaType::Int) {
    const int i = value.toInt();
    if (i >= 0 && i < GetOptionCount()) return CGridProperty::SetValue(GetOption(i));
  }
  return CGridProperty::SetValue(value);
}

// Returns -1 when the stored text is not among the options, which leaves the combo with nothing
// selected.
int CGridComboProperty::GetValueIndex() const {
  const QString text = GetValue().toString();
  for (int i = 0; i < GetOptionCount(); ++i)
    if (GetOption(i) == text) return i;
  return -1;
}

QWidget* CGridComboProperty::CreateEditor(QWidget* parent) {
  auto* combo = new QComboBox(parent);
  GridBoundDropDown(combo);
  for (const QString& o : options_) combo->addItem(o);
  combo->setCurrentIndex(GetValueIndex());
  // The activated signal comes from the user's choice and not from setCurrentIndex. curSel_ holds
  // the picked index only while Commit runs, so a change handler can tell which entry was chosen;
  // outside that time it is -1.
  QObject::connect(combo, &QComboBox::activated, combo, [this](int i) {
    curSel_ = i;
    Commit(GetOption(i));
    curSel_ = -1;
  });
  return combo;
}

void CGridComboProperty::SyncEditor() {
  auto* combo = qobject_cast<QComboBox*>(Editor());
  if (!combo) return;
  QSignalBlocker block(combo);
  // The combo took a copy of the options when it was made, so options added since then are brought
  // in here.
  if (combo->count() != GetOptionCount()) {
    combo->clear();
    for (const QString& o : options_) combo->addItem(o);
  }
  combo->setCurrentIndex(GetValueIndex());
}

// ---- label items ---------------------------------------------------------------------------------

CGridLabelProperty::CGridLabelProperty(const QString& name, uint32_t data)
    : CGridComboProperty(Kind::Label, name, QString(), data) {}

CGridLabelProperty::~CGridLabelProperty() {
  // The host can outlive this property and calls back through a plain pointer, so that pointer is
  // cleared here. The editor is still known at this point because Detach runs later, in the base
  // destructor.
  if (auto* host = dynamic_cast<LabelEditorHost*>(Editor())) host->Release();
}

// Ties the record to the option added last, so AddOption has to come first: with two options in
// the list the record gets option 1. Keys are not checked for repeats, and the lookups by key stop
// at the first match.
void CGridLabelProperty::AddItem(bool ticked, const std::string& key) {
  records_.push_back({GetOptionCount() - 1, key, ticked});
}

void CGridLabelProperty::SetTickedByIndex(int option, bool ticked) {
  for (ItemRecord& r : records_)
    if (r.option == option) r.ticked = ticked;
}

bool CGridLabelProperty::IsTickedByIndex(int option) const {
  for (const ItemRecord& r : records_)
    if (r.option == option) return r.ticked;
  return false;
}

void CGridLabelProperty::SetTickedByKey(const std::string& key, bool ticked) {
  for (ItemRecord& r : records_)
    if (r.key == key) {
      r.ticked = ticked;
      return;
    }
}

// Three answers: 1 ticked, 0 not ticked, -1 for an unknown key. HasKey is built on the last one,
// so -1 must stay distinct from 0.
int CGridLabelProperty::GetTickedByKey(const std::string& key) const {
  for (const ItemRecord& r : records_)
    if (r.key == key) return r.ticked ? 1 : 0;
  return -1;
}

bool CGridLabelProperty::HasKey(const std::string& key) const { return GetTickedByKey(key) >= 0; }

QString CGridLabelProperty::FormatProperty() const {
  QStringList parts;
  for (const ItemRecord& r : records_)
    if (r.ticked) parts << GetOption(r.option);
  return parts.isEmpty() ? LoText("ids_none") : parts.join(QStringLiteral("; "));
}

// The tick setters change only the records, so call this after a round of them to bring the text,
// the editor and the cell into line. Commit is not involved, so the grid hears nothing.
void CGridLabelProperty::Reload() {
  StoreValue(FormatProperty());
  SyncEditor();
  UpdateItemText();
}

QWidget* CGridLabelProperty::CreateEditor(QWidget* parent) {
  auto* host = new LabelEditorHost(this, parent);
  StoreValue(FormatProperty());
  for (const QString& o : options_) host->combo->addItem(o);
  for (const ItemRecord& r : records_) host->combo->SetCheck(r.option, r.ticked);
  host->combo->setPlaceholderText(FormatProperty());
  return host;
}

void CGridLabelProperty::SyncEditor() {
  auto* host = dynamic_cast<LabelEditorHost*>(Editor());
  if (!host) return;
  QSignalBlocker block(host->combo);
  if (host->combo->count() != GetOptionCount()) {
    host->combo->clear();
    for (const QString& o : options_) host->combo->addItem(o);
  }
  for (int i = 0; i < GetOptionCount(); ++i) host->combo->SetCheck(i, IsTickedByIndex(i));
  host->combo->setPlaceholderText(FormatProperty());
  // With no current entry the combo displays its placeholder, which carries the joined texts of
  // the ticked options.
  host->combo->setCurrentIndex(-1);
}

// Copies the ticks back into the records, then compares the joined text with the stored value.
// Commit runs only when they differ, so a message that changed no tick does not count as an edit.
void CGridLabelProperty::OnChecksChanged() {
  auto* host = dynamic_cast<LabelEditorHost*>(Editor());
  if (!host) return;
  for (ItemRecord& r : records_) r.ticked = host->combo->GetCheck(r.option);
  const QString text = FormatProperty();
  host->combo->setPlaceholderText(text);
  if (text != GetValue().toString()) Commit(text);
}

// ---- segment list ------------------------------------------------------------------------------

CGridSegmentProperty::CGridSegmentProperty(const QString& name, uint32_t data)
    : CGridComboProperty(Kind::Segment, name, QString(), data) {}

void CGridSegmentProperty::Reload() {
  // An empty list stores an empty text, since GetOption returns one for an index out of range.
  StoreValue(GetOption(0));
  if (auto* combo = qobject_cast<QComboBox*>(Editor())) {
    QSignalBlocker block(combo);
    // Refilled even when the count is the same, because the option texts themselves may have been
    // replaced.
    combo->clear();
    for (const QString& o : options_) combo->addItem(o);
    combo->setCurrentIndex(options_.empty() ? -1 : 0);
  }
  UpdateItemText();
}

// ---- styles ------------------------------------------------------------------------------------

CGridLineStyleProperty::CGridLineStyleProperty(const QString& name, int value, uint32_t data)
    : CGridProperty(Kind::LineStyle, name, value, data, 0) {
  // The value is the row number, 0 to 4. The texts only give the combo its rows, as
  // GridSampleCombo paints samples in their place.
  for (int i = 0; i <= 4; ++i) AddOption(QString::number(i));
  AllowEdit(false);
}

void CGridLineStyleProperty::DrawValue(QPainter& painter, const QRect& rect) const {
  const QPalette pal = Grid() ? Grid()->palette() : QApplication::palette();
  DrawGridStyleSample(painter, rect, -1, GetValue().toInt(), pal);
}

QWidget* CGridLineStyleProperty::CreateEditor(QWidget* parent) {
  auto* combo = new GridSampleCombo(-1, parent);
  GridBoundDropDown(combo);
  for (const QString& o : options_) combo->addItem(o);
  combo->setCurrentIndex(GetValue().toInt());
  QObject::connect(combo, &QComboBox::activated, combo, [this](int i) { Commit(i); });
  return combo;
}

void CGridLineStyleProperty::SyncEditor() {
  if (auto* combo = qobject_cast<QComboBox*>(Editor())) {
    QSignalBlocker block(combo);
    combo->setCurrentIndex(GetValue().toInt());
  }
}

CGridArrowProperty::CGridArrowProperty(int mode, const QString& name, int value, uint32_t data)
    : CGridProperty(Kind::Arrow, name, value, data, 0), mode_(mode) {
  // The mode decides how many styles are offered: six for 0, two for 1 and three for the rest.
  // Here too the stored value is the row number.
  const int count = mode == 0 ? 6 : mode == 1 ? 2 : 3;
  for (int i = 0; i < count; ++i) AddOption(QString::number(i));
  AllowEdit(false);
}

void CGridArrowProperty::DrawValue(QPainter& painter, const QRect& rect) const {
  const QPalette pal = Grid() ? Grid()->palette() : QApplication::palette();
  DrawGridStyleSample(painter, rect, mode_, GetValue().toInt(), pal);
}

QWidget* CGridArrowProperty::CreateEditor(QWidget* parent) {
  auto* combo = new GridSampleCombo(mode_, parent);
  GridBoundDropDown(combo);
  for (const QString& o : options_) combo->addItem(o);
  combo->setCurrentIndex(GetValue().toInt());
  QObject::connect(combo, &QComboBox::activated, combo, [this](int i) { Commit(i); });
  return combo;
}

void CGridArrowProperty::SyncEditor() {
  if (auto* combo = qobject_cast<QComboBox*>(Editor())) {
    QSignalBlocker block(combo);
    combo->setCurrentIndex(GetValue().toInt());
  }
}

// ---- edit with dialog ------------------------------------------------------------------------------

CGridEditDlgProperty::CGridEditDlgProperty(int message, int argument, const QString& name, const QString& value,
                                           uint32_t data)
    : CGridProperty(Kind::EditDlg, name, value, data, 0), message_(message), argument_(argument) {
  AllowEdit(false);
}

QWidget* CGridEditDlgProperty::CreateEditor(QWidget* parent) {
  auto* host = new QWidget(parent);
  auto* layout = new QHBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* edit = new QLineEdit(GetValue().toString(), host);
  edit->setReadOnly(true);
  auto* button = new QToolButton(host);
  button->setObjectName("button");
  button->setText(QStringLiteral("..."));
  layout->addWidget(edit, 1);
  layout->addWidget(button);
  // The click handler captures copies instead of this, because the queued call may run after the
  // property is gone. It then searches the groups for the data value again and does nothing if no
  // child has it.
  const uint32_t data = GetData();
  const int message = message_, argument = argument_;
  QPointer<CPropertyGrid> grid = Grid();
  QObject::connect(button, &QToolButton::clicked, button, [grid, data, message, argument] {
    // The owner runs its dialog once the click is over.
    QMetaObject::invokeMethod(
        grid.data(),
        [grid, data, message, argument] {
          if (!grid) return;
          for (int g = 0; g < grid->GetPropertyCount(); ++g)
            if (CGridProperty* p = grid->GetProperty(g)->FindSubItemByData(data)) {
              grid->OnEditDialog(p, message, argument);
              return;
            }
        },
        Qt::QueuedConnection);
  });
  return host;
}

void CGridEditDlgProperty::SyncEditor() {
  if (QWidget* host = Editor())
    if (auto* edit = host->findChild<QLineEdit*>()) edit->setText(GetValue().toString());
}

// ---- colour --------------------------------------------------------------------------------------

CGridColorProperty::CGridColorProperty(const QString& name, COLORREF colour, COLORREF automatic, uint32_t data)
    : CGridProperty(Kind::Colour, name, uint(colour), data, 0), automatic_(automatic) {}

CGridColorProperty::~CGridColorProperty() {
  // The callback is a plain function object holding this, which the signal disconnect in Detach
  // does not touch. The button may outlive the property, so it is cleared by hand.
  if (auto* button = dynamic_cast<CColorButton*>(Editor())) button->onColorChosen = nullptr;
}

void CGridColorProperty::SetColor(COLORREF colour) {
  // Cleared before SetValue, which formats the cell text and would still show the default wording
  // otherwise.
  automaticChosen_ = false;
  SetValue(uint(colour));
}

QString CGridColorProperty::FormatProperty() const {
  if (automaticChosen_) return LoText("ids_default");
  const COLORREF c = GetColor();
  // COLORREF keeps red in the lowest byte, so the bytes are written from low to high: 0x000080FF
  // becomes #ff8000.
  return QStringLiteral("#%1%2%3")
      .arg(c & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((c >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((c >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}

QWidget* CGridColorProperty::CreateEditor(QWidget* parent) {
  auto* button = new CColorButton(automatic_, parent);
  button->SetColor(GetColor());
  button->onColorChosen = [this, button](COLORREF c) {
    // Set before Commit, since the cell text that Commit refreshes depends on this flag.
    automaticChosen_ = button->IsAutomatic();
    Commit(uint(c));
  };
  return button;
}

void CGridColorProperty::SyncEditor() {
  if (auto* button = dynamic_cast<CColorButton*>(Editor())) button->SetColor(GetColor());
}

// ---- font --------------------------------------------------------------------------------------

CGridFontProperty::CGridFontProperty(const QString& name, const LOGFONTW& font, uint32_t data)
    : CGridProperty(Kind::Font, name, QString(), data, 0), font_(font) {
  AllowEdit(false);
  StoreValue(FormatProperty());
}

void CGridFontProperty::SetFont(const LOGFONTW& font) {
  // The record comes first because the stored text is derived from it: a face Arial with height
  // -12 reads "Arial, 12".
  font_ = font;
  CGridProperty::SetValue(FormatProperty());
}

QString CGridFontProperty::FormatProperty() const {
  const QString face = QString::fromUtf16(font_.lfFaceName, std::find(font_.lfFaceName, font_.lfFaceName + 32, u'\0') - font_.lfFaceName);
  return QStringLiteral("%1, %2").arg(face).arg(std::abs(font_.lfHeight));
}

void CGridFontProperty::ChooseFont(const QFont& font) {
  LOGFONTW f = font_;
  std::fill(std::begin(f.lfFaceName), std::end(f.lfFaceName), u'\0');
  const std::u16string face = font.family().toStdU16String();
  // At most 31 characters are copied into the cleared array, so the last place stays zero and ends
  // the name.
  std::copy_n(face.begin(), std::min<size_t>(face.size(), 31), f.lfFaceName);
  // The record keeps the sign of its height.
  const int size = std::max(1, int(std::lround(font.pointSizeF())));
  f.lfHeight = font_.lfHeight < 0 ? -size : size;
  f.lfWeight = int32_t(font.weight());
  f.lfItalic = font.italic() ? 1 : 0;
  f.lfUnderline = font.underline() ? 1 : 0;
  f.lfStrikeOut = font.strikeOut() ? 1 : 0;
  font_ = f;
  // Commit leaves the editor alone, so the button's caption is updated here.
  SyncEditor();
  Commit(FormatProperty());
}

QWidget* CGridFontProperty::CreateEditor(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(FormatProperty());
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  QObject::connect(button, &QToolButton::clicked, button, [this, button] {
    QFont current(QString::fromUtf16(font_.lfFaceName, std::find(font_.lfFaceName, font_.lfFaceName + 32, u'\0') - font_.lfFaceName));
    current.setPointSize(std::max(1, std::abs(font_.lfHeight)));
    // A weight of 0 means no preference and becomes 400; the rest is held within 100 to 900, so
    // 1000 becomes 900.
    current.setWeight(QFont::Weight(std::clamp(font_.lfWeight == 0 ? 400 : int(font_.lfWeight), 100, 900)));
    current.setItalic(font_.lfItalic != 0);
    bool ok = false;
    // The dialog runs its own event loop, in which the row may be removed. The choice is used only
    // if the button still exists afterwards.
    QPointer<QToolButton> alive = button;
    const QFont chosen = QFontDialog::getFont(&ok, current, button->window(), QString(), QFontDialog::ScalableFonts);
    if (ok && alive) ChooseFont(chosen);
  });
  return button;
}

void CGridFontProperty::SyncEditor() {
  if (auto* button = qobject_cast<QToolButton*>(Editor())) button->setText(FormatProperty());
}

// ---- grid ------------------------------------------------------------------------------------------

CPropertyGrid::CPropertyGrid(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(2);
  setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  header()->hide();
  header()->setStretchLastSection(true);
  header()->setSectionResizeMode(0, QHeaderView::Interactive);
  setColumnWidth(0, ScaleDpi(120));
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The tree's own item editing is off because values are changed through the widgets placed on
  // the rows.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformRowHeights(false);
  setAlternatingRowColors(false);
}

CPropertyGrid::~CPropertyGrid() {
  // Properties delete their items; the tree must still be there.
  top_.clear();
}

// Builds the object name an editor can be found by. Data that splits into 3 and 7 gives prop_3_7,
// and a tag of 65 adds its character: prop_3_7_A.
QString CPropertyGrid::EditorName(uint32_t data, int tag) {
  QString name = QStringLiteral("prop_%1_%2").arg(PropertyDataList(data)).arg(PropertyDataIndex(data));
  if (tag > 0) name += QLatin1Char('_') + QChar(tag);
  return name;
}

// The grid takes ownership. The returned pointer holds until RemoveAll or the end of the grid.
CGridProperty* CPropertyGrid::AddProperty(std::unique_ptr<CGridProperty> property) {
  CGridProperty* raw = property.get();
  top_.push_back(std::move(property));
  auto* item = new QTreeWidgetItem(this);
  AttachTree(raw, item);
  return raw;
}

// Works from the top down, since a child's item needs its parent's item to exist.
void CPropertyGrid::AttachTree(CGridProperty* property, QTreeWidgetItem* item) {
  property->Attach(this, item);
  for (const auto& c : property->children_) AttachTree(c.get(), new QTreeWidgetItem(item));
  // Attach expands groups only, so this also covers a value row with children, and it runs once
  // their items are there.
  item->setExpanded(property->expanded_);
}

CGridProperty* CPropertyGrid::GetProperty(int index) const {
  return index >= 0 && index < GetPropertyCount() ? top_[size_t(index)].get() : nullptr;
}

// Each property deletes its own item, so this empties the tree too and makes pointers from
// AddProperty, GetProperty and GetSubItem invalid.
void CPropertyGrid::RemoveAll() { top_.clear(); }

void CPropertyGrid::AdjustLayout() {
  doItemsLayout();
  viewport()->update();
}

void CPropertyGrid::RedrawAll() { viewport()->update(); }

int CPropertyGrid::DropDownHeight() { return ScaleDpi(400); }
