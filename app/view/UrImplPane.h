// The undo history pane: lists the history of the pane's view, one row per step with the current
// step checked, and moves back and forth in it.
#pragma once

#include <QTreeWidget>
#include <QWidget>

#include <cstdint>

#include "app/core/CommandIds.h"

namespace core {
class ModuleRegistry;
}

class QAction;
class QToolBar;
struct PackedDib;
namespace core {
class UndoHistory;
}

class CUrImplPane : public QWidget {
 public:
  enum Command : uint32_t { kBackward = cmd::kUndoBackward, kForward = cmd::kUndoForward, kOpenCopy = 30247, kRemove = 30246 };

  explicit CUrImplPane(QWidget* parent = nullptr);
  ~CUrImplPane() override;

  QTreeWidget* List() const { return list_; }
  QToolBar* ToolBar() const { return toolbar_; }
  QAction* Action(uint32_t id) const;

  // Jumps to the step of a row (check-box click or double click); the applyStep result.
  int SelectStep(int row);
  void OnCommand(uint32_t id);
  bool IsCommandEnabled(uint32_t id) const;
  // Enables the toolbar buttons by their rules.
  void UpdateCommands();
  // The image a drag of the row carries (the base image is fetched when missing); null: no drag.
  const PackedDib* DragImageOfRow(int row);
  void OnBeginDrag(int row);
  void ApplyStyleColors();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Layout();
  core::UndoHistory* PaneHistory() const;
  QTreeWidget* list_ = nullptr;
  QToolBar* toolbar_ = nullptr;
};

// The undo pane's body (PaneRow of cmd::kUndoPane), for the start-up list.
void RegisterUndoPane(core::ModuleRegistry& registry);
