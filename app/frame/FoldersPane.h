// The folders pane (docking pane 421: a folder tree with back and forward histories and a small
// toolbar) and the browse window, the one MDI child that hosts the thumbnail browser of the
// folder the pane selects.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "app/browse/BrowseView.h"
#include "platform/ui/Message.h"

class CMainFrame;
namespace core {
class ModuleRegistry;
}
class QAction;
class QFileSystemModel;
class QToolBar;
class QTreeView;

class CFoldersPane : public QWidget {
 public:
  explicit CFoldersPane(QWidget* parent = nullptr);

  QTreeView* Tree() const { return tree_; }
  QToolBar* Bar() const { return bar_; }
  QAction* Action(uint32_t id) const;
  // The selected folder with a trailing "/"; false without one.
  bool GetSelectedFolder(QString& folder) const;
  void ApplyTreeColors();
  // Selects a folder in the tree (expanding to it); false when it is not a folder.
  bool SelectPath(const QString& path);
  void RunCommand(uint32_t id);
  // Enabled states and tool tips of the toolbar's buttons, computed now.
  void UpdateButtons();
  QString TipText(uint32_t id) const;
  const QStringList& BackHistory() const { return back_; }
  const QStringList& ForwardHistory() const { return forward_; }

  // The automatic-capture folder (made when `create`; empty when not available), the record
  // folder, and the file manager that opens a folder; tests replace them.
  std::function<QString(bool create)> captureFolder;
  std::function<QString()> recordFolder;
  std::function<bool(const QString&)> explore;

 protected:
  // A style change repaints the tree in the new face and text colours.
  void changeEvent(QEvent* e) override;

 private:
  void OnSelectionChanged();
  QFileSystemModel* model_;
  QTreeView* tree_;
  QToolBar* bar_;
  QStringList back_, forward_;
};
// The pane in dock 421 of the main frame (created with it), or null.
CFoldersPane* TheFoldersPane();
void InstallFoldersPane(CMainFrame* frame);
// The pane's folder as the folder browser reads it (core::FolderSelection).
void RegisterFolderSelection(core::ModuleRegistry& registry);

class CBrowseFrame : public QWidget, public ui::MessageTarget {
 public:
  explicit CBrowseFrame(QWidget* parent = nullptr);
  ~CBrowseFrame() override;
  CBrowseView* View() const { return view_; }

 protected:
  bool event(QEvent* e) override;

 private:
  CBrowseView* view_;
};
CBrowseFrame* TheBrowseFrame();
CBrowseView* TheBrowseView();
// Opens the browse window once, afterwards activates it.
CBrowseFrame* ActivateBrowseFrame();
