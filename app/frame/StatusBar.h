// The main frame's status bar: a set of panes by id that changes with the kind of the active
// window. A right click on a pane posts the pane-click message to the owner, a double click
// posts the pane id as a command.
#pragma once

#include <QStatusBar>

#include <cstdint>
#include <vector>

class QLabel;

struct StatusPane {
  uint32_t id;
  int width;       // pixels
  bool stretch;    // takes the spare width
  int icon = 0;    // icon resource, 0 none
};

class CMFCStatusBarMoreClick : public QStatusBar {
 public:
  explicit CMFCStatusBarMoreClick(QWidget* parent);
  void SetOwner(QObject* owner) { owner_ = owner; }

  void SetIndicators(const std::vector<StatusPane>& panes);
  std::vector<uint32_t> PaneIds() const;
  QLabel* Pane(uint32_t id) const;
  void SetPaneText(uint32_t id, const QString& text);
  void SetPaneTip(uint32_t id, const QString& tip);
  // A progress bar in the pane: total 0 switches it off; the pane's text is drawn centred on it.
  void SetPaneProgressTotal(uint32_t id, int total);
  void SetPaneProgress(uint32_t id, int value);
  int PaneProgressTotal(uint32_t id) const;
  int PaneProgress(uint32_t id) const;
  // Pane id under a point of the status bar, 0 when none.
  uint32_t PaneAt(const QPoint& p) const;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  QObject* owner_ = nullptr;
  std::vector<QLabel*> panes_;
};
