// Base of dialogs that follow the user-interface style: background and control texts in the
// style's face and text colours, again after every style change.
#pragma once

#include <QDialog>

class CVisualManagerDialog : public QDialog {
 public:
  explicit CVisualManagerDialog(QWidget* parent = nullptr);
  // Re-colours the dialog and its controls from the current style (refresh: after a change).
  void ThemeChildren(bool refresh);
  // Enables a control; in the dark style it is repainted in full.
  static bool EnableThemedWindow(QWidget* w, bool enable);
};
