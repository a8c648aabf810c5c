// The dialogs of the measurement list's column presets: the manager (rename and remove on a
// copy of the presets, kept on OK) and its rename prompt.
#pragma once

#include "app/measure/settings/Definitions.h"

#include <QDialog>

#include <vector>

class QPushButton;
class QTableWidget;

class CColpresetManDlg : public QDialog {
 public:
  CColpresetManDlg(std::vector<ColumnPreset> presets, QWidget* parent);
  // The edited copy.
  const std::vector<ColumnPreset>& Presets() const { return presets_; }

 private:
  void Fill();
  void UpdateButtons();
  void OnRename();
  void OnRemove();
  int SelectedRow() const;
  std::vector<ColumnPreset> presets_;
  QTableWidget* list_;
  QPushButton* rename_;
  QPushButton* remove_;
};

// Opens the manager on a copy of the live presets; on OK the copy replaces them and is stored.
void ManageColumnPresets(QWidget* parent);
