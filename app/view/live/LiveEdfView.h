// The live focus-stacking window: every camera frame goes to the library's live focus-stacking
// engine, whose composite is the window's image; the camera picture is an inset in a corner
// that the mouse can drag to another corner. Stopping leaves the composite as a still image.
#pragma once

#include <QPointer>

#include <atomic>
#include <cstdint>

#include "app/view/live/LiveHandOver.h"
#include "app/view/live/LiveWindowGeometry.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"

class CEdfView;

class CEdfFrame : public CScopeFrame {
 public:
  CEdfFrame();
  ~CEdfFrame() override;
  CEdfView* EdfView() const;
  CScopeView* MakeView() override;
  uint32_t ActivationMessage() const override;

 protected:
  void closeEvent(QCloseEvent* e) override;
};

class CEdfView : public CScopeView {
 public:
  // View messages (this view's numbers).
  static constexpr uint32_t kResultMessage = 1931, kErrorMessage = 1933, kSizeMessage = 1934;
  // The view's own: a frame arrived, repaint.
  static constexpr uint32_t kRepaintMessage = 0x8F31;

  explicit CEdfView(CEdfFrame* frame);
  ~CEdfView() override;
  // Title, zoom, the composite as the image and the camera's frame hook.
  void OnInitialUpdate();
  // Ends stacking (nothing when not live); the composite stays as a still image.
  void StopLiveEdf(bool refreshThumbnail);

  bool IsLive() const { return source_ != nullptr; }
  bool Running() const { return running_.load(); }
  void SetAccepting(bool on) { accepting_.store(on); }
  // Freeze (31246) and its menu state.
  void ToggleFreeze();
  void FreezeState(bool& enabled, bool& checked) const;
  int Corner() const { return corner_; }
  int InsetPercent() const { return insetPercent_; }
  bool Dragging() const { return dragging_; }
  int DragTarget() const { return dragTarget_; }
  int Method() const { return method_; }
  live::Rect InsetRect(int corner) const;

  bool CanEditImage() const override;
  bool HasImage() const override;
  bool HasDrawableImage() const override;
  int GetLiveRegion(QRect& r) const override;
  bool NeedsBufferedPaint() const override;
  void DrawSourceOverlay(QPainter& p, const QRect& paint) override;

  // Engine and capture-engine callbacks (their threads).
  static void OnFrame(void* context, void* pixels, int width, int height, int bitsPerSample);
  static void OnResult(void* context);
  static void OnError(void* context, int code);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void OnEdfResult();
  void OnEdfError(int code);
  void PostRepaint();

  QPointer<CScopeFrame> source_;
  struct TrelvoSource* engine_ = nullptr;  // the source's engine handle, while live
  std::atomic<bool> live_{false}, accepting_{true}, running_{true};
  bool dragging_ = false;
  int dragTarget_ = 0;
  int corner_ = 1;
  int insetPercent_ = 25;
  int method_ = 0;
  int liveW_ = 0, liveH_ = 0;
  std::atomic<int32_t> handle_{0};
  multi::LiveHandOver handOver_;
  bool hooked_ = false;
  bool destroying_ = false;
};
