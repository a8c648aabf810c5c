// An options tree on QTreeWidget: groups with icons, check boxes, exclusive radio buttons, and
// fields edited in place (digits with a step range, or a program path with a browse button).
// It knows nothing of the settings it shows, so property grids can reuse its editors.
#pragma once

#include <QIcon>
#include <QString>
#include <QTreeWidget>

#include <functional>

class QLineEdit;

class COptionsTree : public QTreeWidget {
 public:
  explicit COptionsTree(QWidget* parent = nullptr);

  QTreeWidgetItem* AddGroup(const QString& text, QTreeWidgetItem* parent, const QIcon& icon = QIcon());
  QTreeWidgetItem* AddCheck(const QString& text, QTreeWidgetItem* parent, bool checked, int data = 0);
  // A radio of its parent's group; checking it unchecks the group's other radios.
  QTreeWidgetItem* AddRadio(const QString& text, QTreeWidgetItem* parent, bool checked);
  // A field of decimal digits; the arrow keys step within lo..hi (typed text is not clamped).
  QTreeWidgetItem* AddNumber(const QString& text, QTreeWidgetItem* parent, const QString& value, int lo, int hi);
  // A program path with a browse button.
  QTreeWidgetItem* AddPath(const QString& text, QTreeWidgetItem* parent, const QString& value);

  static bool IsRadio(const QTreeWidgetItem* item);
  bool Checked(const QTreeWidgetItem* item) const;
  void SetChecked(QTreeWidgetItem* item, bool on);
  void SetItemEnabled(QTreeWidgetItem* item, bool on);
  // Index among the group's radios of the checked one; -1 when none.
  int RadioIndex(const QTreeWidgetItem* group) const;
  void SetRadioIndex(QTreeWidgetItem* group, int index);
  QString FieldText(const QTreeWidgetItem* item) const;
  void SetFieldText(QTreeWidgetItem* item, const QString& text);
  QLineEdit* Field(const QTreeWidgetItem* item) const;
  // Ends an edit in progress (the field loses the focus).
  void EndEdit();

  // Each text change a user makes in a field.
  std::function<void(QTreeWidgetItem* item)> onFieldEdited;

 private:
  void OnItemChanged(QTreeWidgetItem* item);
  QLineEdit* AttachField(QTreeWidgetItem* item, const QString& value);
  bool settingRadio_ = false;
};

// Text without its mnemonic: "&&" becomes "&", every other "&" goes.
QString StripMnemonic(const QString& text);
