// The nosepiece set-up dialog ("Nosepieces", modeless, one at a time): vendor, type, port and
// the objectives with their names and calibrations, edited on a working copy that OK makes
// current.
#pragma once

#include "app/camera/NosepieceInfo.h"
#include "app/widgets/NameDlg.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QSpinBox;
class QTreeWidget;

// The serial device nodes that exist (the port box's list).
QStringList ListSerialPorts();

// Makes an edited description current: protocol, the pane's groups, the main frame's lists,
// the file and the nosepiece section follow. Nothing happens when it equals the current one.
void ApplyNosepieceInfo(NosepieceInfo edited);

class CNoseDlg : public QDialog {
 public:
  explicit CNoseDlg(QWidget* parent = nullptr);

  void OnSlotCountChange();
  void OnRename();
  void OnCalibrate();
  void OnOK();
  const NosepieceInfo& Working() const { return working_; }

 private:
  void OnListItemChanged();

  NosepieceInfo working_;
  bool initialised_ = false;
  QComboBox* vendor_;
  QComboBox* type_;
  QComboBox* com_;
  QLineEdit* slots_;
  QSpinBox* spin_;
  QTreeWidget* list_;
};

// Renames an objective of the working copy: another objective's name (case-sensitive) or a
// magnification entry's (case-insensitive) is refused.
class CNoseNameDlg : public CNameDlg {
 public:
  CNoseNameDlg(NosepieceInfo& info, int objective, QWidget* parent);
  void accept() override;

 private:
  NosepieceInfo& info_;
  int objective_;
};

