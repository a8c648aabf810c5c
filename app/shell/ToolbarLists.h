// The lists the main toolbar's boxes show, kept apart from the boxes so that their owners (the
// magnification table, the targets, the nosepiece) fill them without reaching the toolbar.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Lists read by the boxes and owned elsewhere: magnifications, nosepiece and astronomy targets
// (the length units are the measurement module's unit table).
struct ToolbarLists {
  static constexpr int kMagnificationRoom = 1024;
  struct Magnification {
    QString name, unit;  // unit: abbreviation of the calibration's length unit
  };
  std::vector<Magnification> magnifications;  // an empty name ends the table
  int currentMagnification = -1;
  // The nosepiece part is a view of the nosepiece description and its current objective.
  bool Nosepiece() const;
  std::vector<Magnification> Objectives() const;
  int CurrentObjective() const;
  void SetCurrentObjective(int index);
  QStringList targets;
  QString currentTarget = "NA";

  // Names up to the first empty one, at most kMagnificationRoom.
  int MagnificationCount() const;
  bool ObjectiveSelected() const;
  bool HasValidMagnification() const;
};
ToolbarLists& TheToolbarLists();
