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
};
