// Management of the grid presets: rename, remove, reorder, import and export, on a working copy
// that replaces the application's list only after OK.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "app/widgets/NameDlg.h"
#include "app/view/GridPresets.h"

class QPushButton;
class QTreeWidget;

class CGridManDlg : public QDialog {
 public:
  CGridManDlg(const std::vector<GridPreset>& presets, QWidget* parent = nullptr);

  const std::vector<GridPreset>& Working() const { return working_; }
  QTreeWidget* List() const { return list_; }
  QPushButton* Button(int id) const;

  void FillList(int select = -1);
  void UpdateButtons();
  void OnRename();
  void OnRemove();
  void OnMove(bool up);
  // Reads or writes a ".grid" file; a failure shows its warning and keeps the list as it was.
  void ImportFrom(const QString& path);
  void ExportTo(const QString& path);

  // File choosers (replaceable where no dialog can run); an empty path cancels.
  static std::function<QString(QWidget*, bool save)>& FileChooser();
  // The ".grid" reader the import uses (the file layer's, replaceable).
  static std::function<int(const QString&, std::vector<GridPreset>&)>& Reader();

 private:
  int SelectedRow() const;
  std::vector<GridPreset> working_;
  QTreeWidget* list_;
};

// The rename prompt: "ids_fset" and other presets' names are refused.
class CGridPresetRenameDlg : public CNameDlg {
 public:
  CGridPresetRenameDlg(const QString& previous, const std::vector<GridPreset>& list, QWidget* parent);
  void accept() override;

 private:
  QString previous_;
  const std::vector<GridPreset>& list_;
};

// Runs the manager on a copy of the application's presets; after OK the copy replaces them and
// is stored. True after OK.
bool RunGridPresetManager(QWidget* parent);
