// The live stitching window: every camera frame goes to the library's live stitching engine,
// which places it into a growing mosaic (the canvas, kept inside the engine). The view shows
// the part of the canvas in sight, the live picture where the engine placed the frame, an
// outline coloured by the tracking state and the match score, and scrolls to follow the frame.
// Stopping keeps the mosaic as a still image.
#pragma once

#include <QImage>
#include <QPointer>

#include <atomic>
#include <cstdint>

#include "app/view/live/LiveHandOver.h"
#include "app/view/live/LiveWindowGeometry.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"

class CStitchView;

class CStitchFrame : public CScopeFrame {
 public:
  CStitchFrame();
  CStitchView* StitchView() const;
  CScopeView* MakeView() override;
  uint32_t ActivationMessage() const override;
  void OnMdiActivate(bool active) override;

 protected:
  void closeEvent(QCloseEvent* e) override;
};

// A progress record of the engine, posted with message 1931 and freed by the event.
struct StitchProgressRecord {
  int32_t canvasWidth = 0;
  int32_t canvasHeight = 0;
  int32_t reserved = 0;
  int32_t frameX = 0;
  int32_t frameY = 0;  // from the canvas bottom
  int32_t trackState = 0;
  float matchPercent = -1.0f;
  int32_t contentChanged = 0;
  int32_t canvasResized = 0;
};

class CStitchView : public CScopeView {
 public:
  static constexpr uint32_t kFollowMessage = 1130, kProgressMessage = 1931, kErrorMessage = 1932;
  // The view's own: a frame arrived, repaint.
  static constexpr uint32_t kRepaintMessage = 0x8F31;

  CStitchView(CStitchFrame* frame, int width, int height);
  ~CStitchView() override;
  void OnInitialUpdate();
  // Ends stitching (nothing when not live); with keepResult the mosaic becomes the image.
  void StopLiveStitch(bool keepResult);

  bool IsLive() const { return source_ != nullptr; }
  bool Running() const { return running_.load(); }
  void SetAccepting(bool on) { accepting_.store(on); }
  void ToggleFreeze();
  void FreezeState(bool& enabled, bool& checked) const;
  const StitchProgressRecord& Progress() const { return progress_; }
  int EngineNotice() const { return engineNotice_; }
  int CanvasWidth() const { return canvasW_; }
  int CanvasHeight() const { return canvasH_; }
  // The profile's "Stitch" Precision the engine was made with when the window opened.
  int EnginePrecision() const { return enginePrecision_; }
  live::Rect ReadRect() const { return readRect_; }
  const QImage& DisplayCacheImage() const { return cacheImage_; }
  // Brings the shown canvas part up to date; `out` is where it goes in view coordinates.
  bool ReadStitchCanvas(live::Rect& out);
  void FollowCurrentFrame();
  live::StitchViewport Viewport() const;
  void UpdateStitchStatus();
  // The texts drawn above the frame: the score and the notice (empty when not drawn).
  QString ScoreText() const;
  QString NoticeText() const;

  bool CanEditImage() const override;
  bool HasImage() const override;
  bool HasDrawableImage() const override;
  void MarkDirty() override;
  void SyncScrollPosition(bool force) override;
  bool NeedsBufferedPaint() const override;
  void DrawSourceOverlay(QPainter& p, const QRect& paint) override;

  static void OnFrame(void* context, void* pixels, int width, int height, int bitsPerSample);
  static void OnProgress(void* context, int, int, int canvasWidth, int canvasHeight, int, int, int reserved, int frameX,
                         int frameY, int trackState, float matchScore, int contentChanged, int canvasResized);
  static void OnState(void* context, int state);

 private:
  void OnProgressRecord(StitchProgressRecord* r);
  void OnStitchError(int code);
  void PostRepaint();
  void SetCanvasSize(int w, int h);

  QPointer<CScopeFrame> source_;
  struct TrelvoSource* engine_ = nullptr;
  int liveW_ = 0, liveH_ = 0;
  int enginePrecision_ = 0;
  int canvasW_ = 0, canvasH_ = 0;
  StitchProgressRecord progress_;
  std::atomic<int> engineNotice_{0};
  std::atomic<bool> live_{false}, accepting_{true}, running_{true};
  bool canvasDirty_ = true;
  int followX_ = 0, followY_ = 0;
  live::Rect visibleRect_, readRect_;
  std::atomic<int32_t> handle_{0};
  multi::LiveHandOver handOver_;
  bool hooked_ = false;
  bool destroying_ = false;
  // The canvas part readRect_ at the zoom, as read from the engine (top-down).
  QImage cacheImage_;
  std::vector<uint8_t> cacheRows_;
};
