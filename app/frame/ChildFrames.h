// Image windows in the main frame: creating child frames, the main frame's messages about
// images, the zoom box of the main toolbar, and closing many image windows at once.
#pragma once

#include <atomic>

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

#include "app/core/ToolbarZoomBox.h"

class CMainFrame;
class CScopeFrame;
class CScopeView;
class QComboBox;
class QMdiSubWindow;
class ToolbarBoxes;

namespace core {
class ModuleRegistry;
}

// A new child frame of the kind in the main frame's document area (null without a main frame).
// `announce` posts the kind message to the main frame.
CScopeFrame* CreateChildFrame(int kind, bool activate = true, bool announce = true);
// The same for a frame made by its class (the frame is deleted when it cannot be created).
CScopeFrame* CreateChildFrame(CScopeFrame* frame, bool activate, bool announce);
void SetActiveCaptureFrame(QWidget* frame);

// Zoom box texts: "%u%%" when exact, else "%.1f%%".
QString ZoomText(int num, int den);
// Parses a zoom box text: fit mode -1..-3, or percent > 0 (may be fractional); false when not.
bool ParseZoomText(const QString& text, double& percent, int& fitMode);

// Hooks the image windows into the main frame: its open-file requests, commands, messages,
// the zoom box and the close of the main window.
class ImageWindows : public QObject, public core::ToolbarZoomBox {
 public:
  explicit ImageWindows(CMainFrame* frame);
  ~ImageWindows() override;

  // Zoom box of the main toolbar (rebuilt in place of button 30980).
  void RebuildToolbar();
  void ShowZoomInToolbar(int num, int den);
  void ShowZoom(int num, int den) override { ShowZoomInToolbar(num, den); }
  void ApplyZoomFromBox(const QString& text);
  QComboBox* ZoomBox() const { return zoomBox_; }
  ToolbarBoxes* Boxes() const { return boxes_; }
  const QString& LastZoomText() const { return lastZoomText_; }

  // Closes every child window except keep (null: all), asking once for unsaved images.
  void CloseImageWindows(QWidget* keep);
  void CloseTemporaryImages();
  bool HasTemporaryImages() const;
  // WM_CLOSE of the main frame: true when the application may close.
  bool QueryCloseMainFrame();

  // Background save counters (captured frames waiting, time-lapse video frames waiting).
  static void ReadBackgroundSaveStats(int& saveQueue, int& videoQueue);
  // Set by the capture code while a time lapse runs in the active capture frame (engine threads
  // read it).
  static std::atomic<bool> timeLapseRunning;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  CMainFrame* frame_;
  QPointer<QComboBox> zoomBox_;
  ToolbarBoxes* boxes_ = nullptr;
  QString lastZoomText_;
};

ImageWindows* TheImageWindows();

// The image windows' commands (opening, pasting, closing, folders, tab groups), among the main
// frame's before its active child.
void RegisterImageWindowsCommands(core::ModuleRegistry& registry);
// Hands a command to the active child window: its view's tool and save commands, then the
// frame's own. False without an active child, or when it does not take the command.
bool ActiveChildCommand(uint32_t id);

// Start-up of the image windows: display settings, file-format table and recent file list.
struct ImageWindowSettings {
  bool astronomy = false;
  int imageInterp = -1;
  uint64_t displayBudget = 0;
  int mouseMarker = -1;
  int maxRecentFiles = 4;
};
ImageWindows* InstallImageWindows(CMainFrame* frame, class Profile* profile, const ImageWindowSettings& s);
// At exit: the recent file list and the file-format flags go back to the profile.
void SaveImageWindowState();
