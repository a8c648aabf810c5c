// MDI tab groups: the document area as a splitter of tabbed MDI areas, all split the same way.
// Group 0 is the main frame's first area and stays for the frame's life; a group that loses
// its last window goes (group 0 then takes the windows of group 1).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QMdiArea;
class QMdiSubWindow;
class QSplitter;
class QWidget;

class MdiTabGroups : public QObject {
 public:
  explicit MdiTabGroups(QMdiArea* first, QWidget* parent);

  QWidget* Widget() const;
  int Count() const { return int(groups_.size()); }
  QMdiArea* Group(int i) const { return i >= 0 && i < Count() ? groups_[i] : nullptr; }
  int IndexOf(const QObject* area) const;
  // The group of the window last activated.
  QMdiArea* ActiveGroup() const;
  QMdiSubWindow* ActiveSubWindow() const;
  // Every child window, group after group.
  QList<QMdiSubWindow*> AllSubWindows() const;
  // The group's current tab, active or not.
  static QMdiSubWindow* CurrentTab(QMdiArea* group);

  // A new group after the active one holding the active window; only when the active group has
  // another window and the groups are not split the other way.
  bool CanCreateGroup(Qt::Orientation o) const;
  bool NewGroup(Qt::Orientation o);
  // Moves the active window into the next or previous group.
  bool CanMove(bool next) const;
  bool MoveActive(bool next);

 private:
  QMdiArea* AddGroup(int at);
  void MoveWindow(QMdiSubWindow* sub, QMdiArea* to);
  void DropEmptyGroups();
  void Watch(QMdiArea* area);

  QSplitter* splitter_;
  QList<QMdiArea*> groups_;
  QPointer<QMdiArea> active_;
  bool moving_ = false;
};
