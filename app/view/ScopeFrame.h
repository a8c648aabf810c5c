// The child window of every image, video file, SER file and live source: one view, two rulers
// along the top and left edges, a frame slider for the kinds that play a file. It routes
// commands to its view, tells the main frame its kind when activated, relays ruler and zoom
// messages and asks its view before it closes.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/ui/Message.h"

class CScopeView;
class QMdiSubWindow;
class QSlider;
class QToolBar;
class QLabel;

// Ruler along an edge of the frame: keeps the zoom pair and the origin it is drawn with.
class CScopeRuler : public QWidget {
 public:
  CScopeRuler(int orientation, QWidget* parent);
  int Orientation() const { return orientation_; }
  void SetZoom(int num, int den);
  void SetOrigin(int x, int y) { originX_ = x, originY_ = y; }
  int ZoomNum() const { return num_; }
  int ZoomDen() const { return den_; }
  QPoint Origin() const { return QPoint(originX_, originY_); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int orientation_;
  int num_ = 1, den_ = 1, originX_ = 0, originY_ = 0;
};

class CScopeFrame : public QWidget, public ui::MessageTarget {
 public:
  // Child window ids.
  static constexpr int kViewId = 59651, kHRulerId = 59649, kVRulerId = 59650, kSliderId = 59653;

  explicit CScopeFrame(int kind, QWidget* parent = nullptr);
  ~CScopeFrame() override;

  // Creates view, rulers and bottom bar; false when a child cannot be made.
  bool Create();
  int Kind() const { return kind_; }
  bool IsCreated() const { return created_; }
  CScopeView* View() const { return view_; }
  CScopeRuler* Ruler(int orientation) const { return orientation ? vRuler_ : hRuler_; }
  QSlider* Slider() const { return slider_; }
  QMdiSubWindow* SubWindow() const;
  void RecalcLayout();
  // Always shows maximised, whatever is asked.
  void ActivateFrame();
  // True when the frame may close (asks the view's save question).
  bool QueryClose();
  // Closes after QueryClose; `ask` false closes without asking (message 1147).
  void CloseFrame(bool ask);
  void SetFileLocked(bool on) { fileLocked_ = on; }
  void OnMdiActivate(bool active);

  static int RulerThickness();
  static int SliderHeight();

  // ---- source life cycle ----

  // ---- still capture ----

  // ---- frame status texts ----

  // ---- live region and binning ----
  // The engine source the size code works on: the source life cycle sets it when the source
  // opens and clears it when the source closes.
  struct TrelvoSource* LiveSource() const { return liveSource_; }
  void SetLiveSource(struct TrelvoSource* s) { liveSource_ = s; }
  // Source kind and sub-kind of the open source (0 without one); the SDK camera object or null.
  int LiveSourceKind() const;
  int LiveSourceSubKind() const;
  struct ICam* LiveCamera() const;
  // Hands the live image size to the engine when it differs from the size remembered before.
  void PutLiveSizeIfChanged(int oldWidth, int oldHeight);
  // Reads the SDK camera's region of interest into the size record; other sources clear it.
  void ReadCameraRegion();
  // Messages 1153, 1184 and 1154 of the live and playback frames.
  void OnCaptureSizesChanged(unsigned index, bool still);
  void OnHardwareBinChanged(int x, int y);
  void OnFlipChanged(unsigned flags);
  // The drawn region of interest in camera pixels; false when none applies.
  bool GetLiveRoiRect(QRect& r) const;
  bool GetLiveRoiSize(int& width, int& height) const;
  // Exposure (microseconds) and gain of the source; 0 without values while auto exposure is on.
  int32_t GetExposureAndGain(int& exposure, int& gain, bool& autoOn) const;
  bool IsFbsFamily() const;
  bool IsSamFamily() const;
  bool IsHisFamilyOrSubKind3() const;
  bool IsHisFamilyOrSubKind1Or3() const;
  // The source has a focus region; the painting hands the overlay to the engine.
  bool HasExtraLiveRegion() const;
  bool UsesEngineOverlay() const;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void OnCommand(uint32_t id);

  int kind_;
  // The main frame as a plain object: it may be mid-destruction when this frame goes.
  QPointer<QObject> main_;
  bool created_ = false;
  bool fileLocked_ = false;
  bool closeWithoutAsking_ = false;
  bool active_ = false;
  CScopeView* view_ = nullptr;
  CScopeRuler* hRuler_ = nullptr;
  CScopeRuler* vRuler_ = nullptr;
  QSlider* slider_ = nullptr;
  QToolBar* playbackBar_ = nullptr;
  QLabel* playbackBackground_ = nullptr;

  // -- state: source life cycle --

  // -- state: still capture --

  // -- state: frame status texts --

  // -- state: live region and binning --
  void RegisterSizeMessages();
  struct TrelvoSource* liveSource_ = nullptr;
};
