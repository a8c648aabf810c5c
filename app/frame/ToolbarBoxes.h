// The combo boxes and drop-down menu buttons that the main frame puts in place of plain
// toolbar buttons: target and image type (astronomy), length unit, magnification and the
// measurement-shape menus (microscopy), and the go-to button. They show the lists of
// ToolbarLists.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class CMainFrame;
class QComboBox;
class QToolBar;
class QToolButton;

class ToolbarBoxes : public QObject {
 public:
  ToolbarBoxes(CMainFrame* frame, bool astronomy);
  ~ToolbarBoxes() override;

  // Builds the edition's boxes and menu buttons in place of the buttons of the same ids.
  void Rebuild();
  QComboBox* Box(uint32_t id) const;
  QToolButton* MenuButton(uint32_t id) const;

  void FillUnitCombo();
  void FillMagnificationCombo();
  void SelectMagnificationInCombo();
  void FillTargetCombo();
  // Selections as the user makes them (index -1 = none).
  void OnMagnificationChosen(int index);
  void OnUnitChosen(int index);
  void OnTargetChosen(int index);
  void OnImageTypeChosen(int index);
  void SelectCalibrationUnit();
  // Go-to button: opens a folder while recording or a time lapse runs, else its menu.
  void OnGoTo();
  // 30501 and 30502: the folder is made when missing (images) and opened; false when it is not.
  bool OpenImageFolder();
  bool OpenRecordFolder();

  // Where "explore" opens a folder; tests replace it.
  std::function<bool(const QString& folder)> openFolder;
  // Folders of the automatic captures and of the recordings.
  std::function<QString()> imageFolder, recordFolder;
  // State of the active capture frame for the go-to button.
  std::function<bool()> recording, timeLapseRunning;

 private:
  QComboBox* NewBox(uint32_t id, bool editable, const char* tipKey, int width);
  void Place(uint32_t id, QWidget* w);
  void AddMenuButton(uint32_t id, int menuId, const char* textKey);

  CMainFrame* frame_;
  bool astronomy_;
  std::vector<std::pair<uint32_t, QPointer<QWidget>>> placed_;
};

ToolbarBoxes* TheToolbarBoxes();
