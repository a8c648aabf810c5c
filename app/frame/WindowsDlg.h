// The Windows dialog of the Window menu (171): the open windows in a list, with buttons to
// activate, save, close, minimise, cascade and tile them.
#pragma once

#include <QDialog>

class CMainFrame;
class QListWidget;
class QMdiSubWindow;
class QPushButton;

class CMFCWindowsManagerDialogEx : public QDialog {
 public:
  explicit CMFCWindowsManagerDialogEx(CMainFrame* frame);
  QListWidget* List() const { return list_; }
  // The button of a control id (16920 activate, 1 OK, 16921 save, 16922 close, 16926 cascade,
  // 16924 tile horizontally, 16928 tile vertically, 16925 minimise), or null.
  QPushButton* Button(int id) const;
  void Refill();

 private:
  QList<QMdiSubWindow*> Selected() const;
  void UpdateButtons();
  CMainFrame* frame_;
  QListWidget* list_;
};
