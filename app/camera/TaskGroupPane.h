// A pane of collapsible groups: each group has a caption, an icon, a collapsed flag, user data
// and task windows or text tasks below its header; the pane scrolls vertically.
#pragma once

#include <QIcon>
#include <QScrollArea>

#include <functional>
#include <vector>

class QToolButton;
class QVBoxLayout;

class CTaskGroupPane : public QScrollArea {
 public:
  explicit CTaskGroupPane(QWidget* parent = nullptr);

  int AddGroup(const QString& caption, const QIcon& icon);
  // Task window of the group with its height; the window is not destroyed with the group.
  void AddWindowTask(int group, QWidget* window, int height, int userData);
  // Text task: a command id of 0 is plain text; an empty text is a spacer.
  void AddTextTask(int group, const QString& text, const QIcon& icon, int command);
  void RemoveAllTasks(int group);
  // Removes a group; its task window is hidden and kept.
  void RemoveGroup(int group);

  int GroupCount() const { return int(groups_.size()); }
  bool IsCollapsed(int group) const;
  void CollapseGroup(int group, bool collapse);
  int GroupUserData(int group) const;
  QWidget* GroupWindow(int group) const;
  QString GroupCaption(int group) const;
  QToolButton* GroupHeader(int group) const;
  // Text tasks of a group: (text, command).
  std::vector<std::pair<QString, int>> TextTasks(int group) const;

  // A header click (after the group's collapsed flag changed), a text task's command.
  std::function<void(int group)> onGroupClicked;
  std::function<void(int command)> onTaskCommand;
  // Called when the scroll position changed.
  std::function<void()> onScrolled;

 protected:
  // The wheel over a slider without focus scrolls the pane: a user scrolling past a slider does
  // not change its value. A slider with focus takes the wheel.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void WatchSliders(QWidget* window);
  struct Group {
    QWidget* box = nullptr;
    QToolButton* header = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* bodyLayout = nullptr;
    QWidget* window = nullptr;
    int userData = 0;
    bool collapsed = false;
    std::vector<std::pair<QString, int>> texts;
  };
  void Apply(Group& g);
  QWidget* content_;
  QVBoxLayout* layout_;
  std::vector<Group> groups_;
};
