// The user's script columns: the manager listing the script objects, and the dialog of a new one,
// which reads its code file whole and checks it in the script sandbox before taking it.
#pragma once

#include "app/measure/settings/Definitions.h"

#include <QDialog>

#include <vector>

class CMFCEditBrowseCtrlEx;
class QComboBox;
class QPushButton;
class QTreeWidget;

// Largest code file a script may come from.
constexpr qint64 kScriptFileCap = qint64(4) << 20;

class CLuaDlg : public QDialog {
 public:
  // `existing`: the caller's script objects, for the duplicate check.
  CLuaDlg(const std::vector<ScriptObjectDefinition>& existing, QWidget* parent = nullptr);
  void accept() override;
  // OK follows the column choice and the code path.
  void UpdateOk();

  QComboBox* column;
  QComboBox* object;
  QComboBox* type;
  CMFCEditBrowseCtrlEx* code;
  QPushButton* ok;
  // The new script object after OK.
  ScriptObjectDefinition script;

 private:
  const std::vector<ScriptObjectDefinition>& existing_;
};

class CLuamanDlg : public QDialog {
 public:
  CLuamanDlg(std::vector<ScriptObjectDefinition> scripts, QWidget* parent = nullptr);
  void OnAdd();
  // Asks first; removes the selected script object.
  void OnDelete();
  // The live list takes the copy, its file is written and the label items follow.
  void accept() override;

  std::vector<ScriptObjectDefinition> scripts;
  QTreeWidget* list;
  QPushButton* remove;

 private:
  void AddRow(const ScriptObjectDefinition& s);
};
