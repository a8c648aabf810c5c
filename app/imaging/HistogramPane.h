// The docked histogram pane: the histogram of the active image window, or of a live camera
// frame by frame, with a vertical toolbar for pause, options, zoom and export.
#pragma once

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/view/ViewEnv.h"
#include "platform/ui/Message.h"

class CHistogramCtrl;
class QAction;
class QCheckBox;
class QComboBox;
class QToolBar;
struct ICam;

// Registered with the camera; runs on the camera's thread. ctx is the pane's live link.
void LiveHistogramCallback(const unsigned* samples, unsigned format, void* ctx);

class CHistogramPane : public QWidget, public ui::MessageTarget, public HistogramSink {
 public:
  static constexpr UINT kMsgUpdateToolbar = 1177;
  enum : uint32_t {
    kPause = 31473,
    kOptions = 31469,
    kResetZoom = 31472,
    kZoomInX = 31459,
    kZoomOutX = 31460,
    kZoomInY = 31461,
    kZoomOutY = 31462,
    kExport = 31659,
  };

  explicit CHistogramPane(QWidget* parent = nullptr);
  ~CHistogramPane() override;
  // The one pane of the process, or null.
  static CHistogramPane* Instance();

  bool IsShown() const override { return visible_; }
  void OnLiveHistogramData(int bitsPerChannel, bool grey, const std::vector<uint32_t>& bins) override;
  void AttachCamera(void* camera, int sourceKind) override;
  void CameraClosing(void* camera) override;

  void OnCommand(uint32_t id);
  // Export to a chosen file; errors go through the prompter.
  bool ExportTo(const QString& path);
  // The enabled state of each toolbar button.
  void UpdateToolbar();

  CHistogramCtrl* Ctrl() const { return ctrl_; }
  QToolBar* ToolBar() const { return toolbar_; }
  QAction* Action(uint32_t id) const;
  ICam* Camera() const { return camera_; }
  bool Paused() const { return paused_; }
  // Asks the active image window to refresh the pane (set by the main frame).
  std::function<void()> refreshActiveView;

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void Register(bool on);
  // Lets camera frames reach the control (only while a camera is attached).
  void Link(bool on);
  void VisibilityChanged(bool shown);

  CHistogramCtrl* ctrl_;
  QToolBar* toolbar_;
  struct LiveLink* link_;
  ICam* camera_ = nullptr;
  bool visible_ = false;
  bool paused_ = false;
};

class CHistogramOptionDlg : public QDialog {
 public:
  explicit CHistogramOptionDlg(CHistogramCtrl* ctrl, QWidget* parent = nullptr);
  void accept() override;

 private:
  CHistogramCtrl* ctrl_;
  QComboBox* axis_;
  QCheckBox* statistics_;
};
