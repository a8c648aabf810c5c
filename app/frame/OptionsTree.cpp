/*
 * Builds a two-column tree of options, with captions and check marks in the first column and edit
 * fields in the second. Radio buttons are checkable items marked with a data role: the delegate
 * draws them round, and OnItemChanged unchecks the siblings when one becomes checked. Field finds
 * an item's editor again whichever Add method made it, and the text accessors go through it.
 * Typing in a field or picking a file is reported through onFieldEdited.
 */
#include "app/frame/OptionsTree.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QToolButton>

#include "platform/lokyra/Lokyra.h"

namespace {

// Data roles in column 0, kept clear of Qt::UserRole itself, where AddCheck puts the caller's
// number.
constexpr int kRadioRole = Qt::UserRole + 100;
constexpr int kLowRole = Qt::UserRole + 101;
constexpr int kHighRole = Qt::UserRole + 102;

// Radio items draw a round indicator in place of the check box.
class RadioDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.data(kRadioRole).toBool()) return QStyledItemDelegate::paint(p, option, index);
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    // The indicator's place must be asked for while HasCheckIndicator is still set. The flag is
    // then dropped so that the base drawing leaves out the square box, and the text starts 4
    // pixels right of the space kept for the circle.
    const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &o, w);
    const bool on = o.checkState == Qt::Checked;
    o.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    o.rect.setLeft(check.right() + 4);
    style->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
    QStyleOptionButton radio;
    radio.rect = check;
    radio.state = option.state & QStyle::State_Enabled ? QStyle::State_Enabled : QStyle::State_None;
    radio.state |= on ? QStyle::State_On : QStyle::State_Off;
    style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &radio, p, w);
  }
};

// Up and down step a digits field within its range.
class StepFilter : public QObject {
 public:
  // Owned by the edit it watches, so both go together. lo must not exceed hi, as std::clamp
  // requires.
  StepFilter(QLineEdit* edit, int lo, int hi) : QObject(edit), edit_(edit), lo_(lo), hi_(hi) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down) return false;
    // Empty text counts as 0, as does a number too large for int. With a range of 5..100, Up in an
    // empty field gives 1, clamped to 5.
    const int v = std::clamp(edit_->text().toInt() + (key == Qt::Key_Up ? 1 : -1), lo_, hi_);
    edit_->setText(QString::number(v));
    // Consuming the key keeps it from reaching the tree, where it would move the current item.
    return true;
  }

 private:
  QLineEdit* edit_;
  int lo_, hi_;
};

}  // namespace

QString StripMnemonic(const QString& text) {
  QString s = text;
  // Doubled ampersands are parked as a pair of control characters while the single ones are
  // removed, then come back as one. "Save && E&xit" becomes "Save & Exit"; removing '&' first
  // would lose the literal one.
  s.replace("&&", QString(2, QChar(1)));
  s.remove('&');
  s.replace(QString(2, QChar(1)), "&");
  return s;
}

COptionsTree::COptionsTree(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(2);
  setHeaderHidden(true);
  header()->setStretchLastSection(true);
  header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  // setItemDelegate takes no ownership, so the tree is made the parent.
  setItemDelegate(new RadioDelegate(this));
  connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { OnItemChanged(item); });
}

QTreeWidgetItem* COptionsTree::AddGroup(const QString& text, QTreeWidgetItem* parent, const QIcon& icon) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, text);
  if (!icon.isNull()) item->setIcon(0, icon);
  item->setFlags(Qt::ItemIsEnabled);
  return item;
}

QTreeWidgetItem* COptionsTree::AddCheck(const QString& text, QTreeWidgetItem* parent, bool checked, int data) {
  // Keeps itemChanged silent while the item is filled in, so listeners do not take construction
  // for a user's change.
  QSignalBlocker block(this);
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
  item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  item->setData(0, Qt::UserRole, data);
  return item;
}

QTreeWidgetItem* COptionsTree::AddRadio(const QString& text, QTreeWidgetItem* parent, bool checked) {
  // Created unchecked, because the role must be in place before SetChecked can recognise a radio
  // and clear its siblings.
  QTreeWidgetItem* item = AddCheck(text, parent, false);
  item->setData(0, kRadioRole, true);
  if (checked) SetChecked(item, true);
  return item;
}

QLineEdit* COptionsTree::AttachField(QTreeWidgetItem* item, const QString& value) {
  auto* edit = new QLineEdit(value);
  edit->setFrame(false);
  // textEdited fires for typing but not for setText, so filling a field from code is not reported.
  // The callback is tested at that moment and may be assigned after the tree is built.
  connect(edit, &QLineEdit::textEdited, this, [this, item] {
    if (onFieldEdited) onFieldEdited(item);
  });
  return edit;
}

QTreeWidgetItem* COptionsTree::AddNumber(const QString& text, QTreeWidgetItem* parent, const QString& value, int lo,
                                         int hi) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setData(0, kLowRole, lo);
  item->setData(0, kHighRole, hi);
  QLineEdit* edit = AttachField(item, value);
  // Digits or nothing can be typed; lo and hi do not limit typing, just the arrow keys. A starting
  // value is not checked either.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  edit->installEventFilter(new StepFilter(edit, lo, hi));
  setItemWidget(item, 1, edit);
  return item;
}

QTreeWidgetItem* COptionsTree::AddPath(const QString& text, QTreeWidgetItem* parent, const QString& value) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  QLineEdit* edit = AttachField(item, value);
  // Field looks the edit up by this name inside the container.
  edit->setObjectName("field");
  auto* browse = new QToolButton(box);
  browse->setObjectName("browse");
  browse->setText("...");
  row->addWidget(edit, 1);
  row->addWidget(browse);
  connect(browse, &QToolButton::clicked, this, [this, edit, item] {
    QFileDialog dlg(this, QString(), edit->text());
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setLabelText(QFileDialog::Accept, LoText("ids_ok"));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    edit->setText(dlg.selectedFiles().front());
    // setText does not raise textEdited, so the choice is reported by hand.
    if (onFieldEdited) onFieldEdited(item);
  });
  setItemWidget(item, 1, box);
  return item;
}

bool COptionsTree::IsRadio(const QTreeWidgetItem* item) { return item && item->data(0, kRadioRole).toBool(); }

bool COptionsTree::Checked(const QTreeWidgetItem* item) const { return item && item->checkState(0) == Qt::Checked; }

void COptionsTree::SetChecked(QTreeWidgetItem* item, bool on) {
  if (!item) return;
  item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  // The direct call clears the siblings even when no itemChanged arrives, as when signals are
  // blocked or the item was already checked.
  if (on && IsRadio(item)) OnItemChanged(item);
}

void COptionsTree::SetItemEnabled(QTreeWidgetItem* item, bool on) {
  if (!item) return;
  Qt::ItemFlags f = item->flags();
  // The other flags survive, so a check box stays checkable once enabled again. Qt also disables
  // the children of a disabled item.
  item->setFlags(on ? f | Qt::ItemIsEnabled : f & ~Qt::ItemIsEnabled);
}

void COptionsTree::OnItemChanged(QTreeWidgetItem* item) {
  // Unchecking the siblings raises itemChanged again, and settingRadio_ turns those nested calls
  // away. Radios at the top level have no parent and so do not exclude one another.
  if (settingRadio_ || !IsRadio(item) || item->checkState(0) != Qt::Checked || !item->parent()) return;
  settingRadio_ = true;
  QTreeWidgetItem* group = item->parent();
  for (int i = 0; i < group->childCount(); ++i)
    if (QTreeWidgetItem* c = group->child(i); c != item && IsRadio(c)) c->setCheckState(0, Qt::Unchecked);
  settingRadio_ = false;
}

// Counts radios alone: under a group holding a check box and two radios, the second radio is index
// 1. Gives -1 for a null group or when none is checked.
int COptionsTree::RadioIndex(const QTreeWidgetItem* group) const {
  if (!group) return -1;
  int index = 0;
  for (int i = 0; i < group->childCount(); ++i) {
    const QTreeWidgetItem* c = group->child(i);
    if (!IsRadio(c)) continue;
    if (c->checkState(0) == Qt::Checked) return index;
    ++index;
  }
  return -1;
}

void COptionsTree::SetRadioIndex(QTreeWidgetItem* group, int index) {
  if (!group) return;
  int n = 0;
  for (int i = 0; i < group->childCount(); ++i) {
    QTreeWidgetItem* c = group->child(i);
    if (!IsRadio(c)) continue;
    // n advances on radios alone, to match RadioIndex. An index outside the range, such as -1,
    // leaves the whole group unchecked.
    c->setCheckState(0, n++ == index ? Qt::Checked : Qt::Unchecked);
  }
}

QLineEdit* COptionsTree::Field(const QTreeWidgetItem* item) const {
  QWidget* w = item ? itemWidget(const_cast<QTreeWidgetItem*>(item), 1) : nullptr;
  // AddNumber places the edit directly in the column, AddPath wraps it in a container. Items
  // without a field give null.
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e;
  return w ? w->findChild<QLineEdit*>("field") : nullptr;
}

QString COptionsTree::FieldText(const QTreeWidgetItem* item) const {
  const QLineEdit* e = Field(item);
  // An item without a field reads the same as an empty field.
  return e ? e->text() : QString();
}

void COptionsTree::SetFieldText(QTreeWidgetItem* item, const QString& text) {
  if (QLineEdit* e = Field(item)) e->setText(text);
}

void COptionsTree::EndEdit() {
  // Losing focus makes a line edit finish its editing; focus outside the tree is left alone.
  if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) f->clearFocus();
}
