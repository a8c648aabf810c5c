// The layer dialogs of the Layer menu and the Layer pane: choose the current layer, choose a
// layer to remove, show or hide several layers at once, and enter a layer (or object) name.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class CLayer;
class CLayerSet;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QTableWidget;

// A layer's name as lists show it: its own name, else its default name.
QString LayerDisplayName(const CLayerSet& set, int index);

// The current layer: the background, then the layers. `selection` after OK: the layer index,
// -1 for the background or no choice.
class CLayerCurrentDlg : public QDialog {
 public:
  CLayerCurrentDlg(const CLayerSet& set, QWidget* parent);
  void accept() override;
  int selection = -1;

 private:
  QComboBox* list_;
};

// A layer to remove: the layers only. `selection` after OK: the index, -1 when none.
class CLayerDeleteDlg : public QDialog {
 public:
  CLayerDeleteDlg(const CLayerSet& set, QWidget* parent);
  void accept() override;
  int selection = -1;

 private:
  QComboBox* list_;
};

// Shows and hides layers on a copy of their flags; OK applies them to every layer but the
// current one (which stays shown) and tells change 7 for each of those.
class CLayerManageDlg : public QDialog {
 public:
  CLayerManageDlg(CLayerSet& set, QWidget* parent);
  void accept() override;

 private:
  void Toggle(int row);
  void ShowRow(int row);

  CLayerSet& set_;
  std::vector<int> visible_;
  QTableWidget* list_;
};

// A name: mode 1 a layer's (applied to the target layer on OK when there is one), mode 0 an
// object's or a group's (the caller applies it).
class CLayerNameDlg : public QDialog {
 public:
  CLayerNameDlg(int mode, CLayer* target, const QString& preset, QWidget* parent);
  void accept() override;
  QString name;

 private:
  int mode_;
  CLayer* target_;
  QLineEdit* edit_;
};

// Gives the layer the name unless another layer or the background has it and the user does not
// confirm it; the set's change callback runs and its view repaints either way.
void ApplyLayerName(CLayer& layer, const QString& name, QWidget* parent);
// The name dialog for a new layer; the layer is added unless its name is taken and the user
// declines. The new layer, or null.
CLayer* CreateLayerWithDialog(CLayerSet& set, QWidget* parent);
// The name dialog for an existing layer; true on OK (the list then redraws).
bool RenameLayerWithDialog(CLayerSet& set, int index, QWidget* parent);
// The Layer menu's dialogs on a set.
void RunLayerCurrentDialog(CLayerSet& set, QWidget* parent);
void RunLayerRemoveDialog(CLayerSet& set, QWidget* parent);
void RunLayerManageDialog(CLayerSet& set, QWidget* parent);
