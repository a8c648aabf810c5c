// The view of every image window: holds a still image in its document (the image, its file
// path, modified flags, calibration, guide lines and undo history) or shows the live source of
// its frame; keeps zoom, scroll position and selection, paints the image through a display
// cache, and feeds the histogram pane.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "app/core/PackedDib.h"
#include "app/core/CaptureSizes.h"
#include "app/core/ImageDocument.h"
#include "platform/florix/Florix.h"
#include "platform/ui/Message.h"

class CScopeFrame;
struct CalibrationSizes;
namespace core {
class ModuleRegistry;
struct DbBlob;
struct ExportOptions;
}
class Profile;
class SerReader;
class QPainter;
namespace core {
class ExtensionView;
enum class MouseAction;
}

// View and frame kinds.
enum ViewKind : int32_t { kStill = 0, kLive = 1, kPlayback = 2, kSer = 3, kStitchResult = 4, kEdfResult = 5 };
// The still kinds: pictures and SER files, stitch and depth results.
constexpr bool IsStillViewKind(int kind) {
  return kind == kStill || kind == kSer || kind == kStitchResult || kind == kEdfResult;
}
// The kinds whose image the save commands write: still pictures, stitch and depth results.
constexpr bool IsStillSaveKind(int kind) { return kind == kStill || kind == kStitchResult || kind == kEdfResult; }
// A calibration (length per pixel) not above this counts as none.
inline constexpr double kNoCalibration = 2.220446049250313e-16;
// Calibrations closer than this are the same.
inline constexpr double kDoubleEpsilon = 2.220446049250313e-16;
constexpr bool IsLiveKind(int kind) { return kind == kLive || kind == kPlayback; }

// Guide line record of the ruler grid (the document's).
using GuideLine = core::GuideLine;

class CScopeView : public QAbstractScrollArea, public ui::MessageTarget {
 public:
  enum Flag : uint32_t {
    kHasSelection = 0x1,
    kRubberBand = 0x2,
    kLoadedFromFile = core::ImageDocument::kLoadedFromFile,
    kImageModified = core::ImageDocument::kImageModified,
    kMeasurementsModified = core::ImageDocument::kMeasurementsModified,
  };

  CScopeView(CScopeFrame* frame, int kind, QWidget* parent = nullptr);
  ~CScopeView() override;

  int Kind() const { return kind_; }
  CScopeFrame* Frame() const { return frame_; }
  // The image and what belongs to it; the accessors below forward to it.
  core::ImageDocument& Document() { return document_; }
  const core::ImageDocument& Document() const { return document_; }
  const PackedDib* Image() const { return document_.Image(); }
  PackedDib** ImageSlot() { return document_.ImageSlot(); }
  const QString& Path() const { return document_.Path(); }
  // The view's selection bits and the document's flags.
  uint32_t Flags() const { return flags_ | document_.Flags(); }
  bool HasFile() const { return document_.HasFile(); }
  bool IsUrl() const { return document_.IsUrl(); }
  bool CalibrationInFile() const { return document_.CalibrationInFile(); }
  double Calibration() const { return document_.Calibration(); }
  const FlorixOptions& FileOptions() const { return document_.FileOptions(); }
  uint32_t UntitledNumber() const { return document_.UntitledNumber(); }
  const QDateTime& CreationTime() const { return document_.CreationTime(); }
  int ToolMode() const { return toolMode_; }
  int GridMode() const { return gridMode_; }
  const std::vector<GuideLine>& GuideLines() const { return document_.Guides(); }
  int32_t ZoomNum() const { return zoomNum_; }
  int32_t ZoomDen() const { return zoomDen_; }
  // Measurement objects of the layer set (none without measurement layers).
  int MeasurementObjectCount() const;
  // Cleared while a modal command runs a dialog on this view; the periodic refresh skips it then.
  bool InputEnabled() const { return inputEnabled_; }
  void SetInputEnabled(bool on) { inputEnabled_ = on; }

  // Image entry points.
  // Message 1125: loads the file; true when an image was loaded.
  bool LoadFile(const QString& path);
  // Path or title ("*title" is a title only; empty: untitled "0001"...). Takes the image.
  // `measurements`: a measurement block for the layer set (the caller keeps it).
  PackedDib* SetImage(PackedDib* image, const QByteArray* measurements, int32_t zoomDen, int32_t zoomNum,
                      const QString& pathOrTitle, const FlorixOptions* options, bool calibrationInFile,
                      double calibration);
  void ApplyInitialZoom(const PackedDib* image);
  void UpdateImageLayout(int flags);
  void OnImageEdited(bool sizeChanged);
  void SetModified(bool on);
  void SetMeasurementsModified(bool on);
  void SetRenamed(bool on) { document_.SetRenamed(on); }
  // Marks the image as saved under `path` (clears the modified flags).
  void SetPathAndClearModified(const QString& path);

  // Predicates.
  virtual bool CanEditImage() const;
  virtual bool HasImage() const { return document_.Image() != nullptr; }
  virtual bool HasDrawableImage() const { return true; }
  virtual void MarkDirty() {}
  virtual void SyncScrollPosition(bool force);
  virtual int GetLiveRegion(QRect& r) const;
  virtual bool NeedsBufferedPaint() const;
  // Drawn last by the buffered paint, in content coordinates over the painted area `paint`
  // (the live focus-stacking and stitching views draw their camera picture here).
  virtual void DrawSourceOverlay(QPainter& p, const QRect& paint) { (void)p, (void)paint; }
  bool HasSource() const;
  bool NeedsSaving() const;
  bool IsTemporary() const { return document_.CalibrationInFile() && !document_.Renamed() && !document_.HasFile(); }
  static bool IsHighBitColorImage(const PackedDib* image);

  // Geometry.
  QRect GetImageRect() const;
  QPoint ScrollPosition() const;
  bool ClientToImage(QPoint& p) const;
  QRect GetSelectionRect() const;
  void SetSelection(float l, float t, float r, float b);
  void ClampSelection();
  // Destination (relative to the image rectangle) and bottom-up source rectangles of a paint.
  void ComputeBlitRects(const QRect& imageRect, const QRect& client, QRect& dst, QRect& src) const;

  // Zoom and scrolling.
  void SetZoomRatio(int32_t num, int32_t den);
  void ZoomToFit(int mode);
  void ApplyZoomPercent(int percent);
  bool GetZoomAnchor(QPoint& p) const;
  void CenterOnImagePoint(const QPoint& p);
  void ZoomIn();
  void ZoomOut();
  void ScrollBy(int dx, int dy);
  void ShowZoom();

  // Painting.
  void RefreshDisplayCache(int dstW, int dstH, const QRect& src);
  const PackedDib* DisplayCache() const { return cache_; }
  const QRect& DisplayCacheSource() const { return cacheSrc_; }
  void InvalidateCaches();
  void PaintDirect(QPainter& p);
  void PaintBuffered(QPainter& p);
  // Renders the whole client area as it would paint (for thumbnails and tests).
  QImage Render();

  // Histogram pane.
  void UpdateHistogramPane(bool refresh);
  // Bins of a still image as the pane takes them; false when the format has no histogram.
  static bool ComputeHistogram(const PackedDib* image, int& bits, bool& grey, std::vector<uint32_t>& bins);

  // Title: the shown name (+ "*" when modified).
  QString TitleText() const;
  void UpdateFrameTitle();
  // Per-window save question on close; false when the user cancels.
  bool PromptSaveChanges();
  // The question that asks whether to save the window's changes, naming its file.
  QString SaveQuestion() const;

  // Saving. Every save ends in WriteImageFile (result bits of WriteResult; automatic: a name
  // made without asking). Save, SaveAs and QuickSave are the commands of the still kinds; the
  // live kinds grab their current frame.
  int WriteImageFile(PackedDib* image, QString path, FlorixOptions& record, bool calibration, bool hasExtension,
                     bool raw, bool automatic);
  bool Save();
  // Saves the image with its measurement block (Batch Save): to the given path with the given
  // format options, the view then taking that path; without a path to the view's own file,
  // asking before a measurement block replaces an existing file.
  bool SaveImageToFile(const QString* path, const FlorixOptions* options);
  bool SaveAs();
  bool QuickSave();
  bool QuickSaveStill(PackedDib* image, const FlorixOptions* record, bool calibration, QString* outPath,
                      int grabKind, const QDateTime* time, double calibrationValue);
  bool SaveLiveFrame(QString* outPath, int grabKind);
  bool SaveLiveFrameAs(int grabKind, QString* outPath = nullptr);
  bool SaveAsLoop(PackedDib* image, bool raw, int grabKind, FlorixOptions& record, double calibration,
                  QString* outPath = nullptr);
  bool CanQuickSave() const;
  // Save, Save As and Quick Save and their enable rules.
  bool OnSaveCommand(uint32_t id);
  bool UpdateSaveCommand(uint32_t id, bool& enabled) const;

  // Active view bookkeeping.
  void OnActivateView(bool active);

  // ---- mouse tools ----
  // Tool modes: 0 Track, 1 Image Select, 2 Measure, 3-5 reticle placement, 6 Pipette.
  void SetToolMode(int mode);
  void OnLButtonDown(Qt::KeyboardModifiers mods, QPoint p);
  // A move that is not real only refreshes the cursor.
  void HandleMouseMove(bool real, Qt::KeyboardModifiers mods, QPoint p);
  // Ends the drag; a drag that ends without its release (not real) skips the last move.
  void EndMouseDrag(bool real, QPoint p, Qt::KeyboardModifiers mods = {});
  void OnRButtonDown(QPoint p, Qt::KeyboardModifiers mods = {});
  void OnRButtonUp(QPoint p, Qt::KeyboardModifiers mods = {});
  // The pipette readout at a client point; false off the image (or outside Pipette mode).
  bool GetPipetteText(QPoint client, QString& text) const;
  void RemoveSelection();
  int SelectionHandle() const { return selHandle_; }
  int DraggedLiveRegion() const { return liveDragType_; }
  bool DragScrolling() const { return trackScrolling_; }
  bool DragArmed() const { return dndArmed_; }
  QPoint PipettePoint() const { return mousePoint_; }
  // Hands a live region to the camera (release: the button went up).
  void PushLiveRegion(int type, bool release);
  // The mime data a drag out of the view carries: the image, or the live frame in the private
  // format {frame handle, grab kind}; null when nothing can be dragged.
  class QMimeData* MakeDragData() const;
  // Runs a drag out of the view (takes the data); replaceable where no drag can run.
  using DragRun = void (*)(QWidget* source, class QMimeData* data);
  static DragRun& DragRunner();

  // ---- live overlays ----
  QString FormatFocusLabel() const;
  void DrawLiveRegions(QPainter& p, QPoint imageOrigin);
  // A picked focus-area cell, drawn for a while from now.
  void MarkFocusCell(int index);
  bool FocusCellShown() const;
  int FocusCell() const { return focusCell_; }
  void DrawFocusCell(QPainter& p, const QRect& imageRect);
  void DrawAfStateText(QPainter& p, const QRect& rect);
  bool DrawPipetteReadout(QPainter& p, const QRect& imageRect);
  // Focus measurement of the live image: luminance and focus sum.
  void SetFocusMeasurement(uint32_t luminance, uint64_t sum) { focusLuminance_ = luminance, focusSum_ = sum; }

  // ---- SER frames ----
  // The reader of a SER view's file (astronomy edition); null for other views.
  SerReader* Ser() const { return ser_.get(); }
  // Reads the next (1), previous (SerReader::kPrevious) or ~n-th frame into the view; with
  // `notify` the slider and the frame pane follow. False when no frame was read.
  bool StepSerFrame(int32_t request, bool notify);
  // Opens the file with the view's SER reader and shows frame 0; false (frame closed) on failure.
  bool LoadSerFile(const QString& path);
  // Next Frame (31446) and Previous Frame (31448).
  bool OnSerCommand(uint32_t id);
  bool SerCommandState(uint32_t id, bool& enabled) const;

  // ---- calibration line and grey statistics ----
  // Command 31002: checks, lays the line and opens the calibration dialog; false when not opened.
  bool StartCalibration(int objectiveIndex = -1);
  void InitCalibrationLine();
  const double* CalibrationLine() const { return calibLine_; }
  void GetCalibrationLineScreenPoints(int out[4]) const;
  void DrawCalibrationLine(QPainter& p, const QRect& imageRect);
  // Command 31399.
  void OnGreyCalibration();
  bool CanSwitchGreyCalibration() const;
  bool GreyCalibrationOn() const { return greyCalibration_; }
  bool FormatGreyCalibrationText(QString& out) const;
  QRectF GreyRegion() const { return greyRegion_; }

  // ---- tool, grid and measurement-tool commands ----
  struct CommandState {
    bool enabled;
    bool checked;
    bool known = true;  // false: not a command of the view's tools
  };
  // Runs a tool, selection, measurement-tool or grid preset command; false when the id is not one.
  bool OnToolCommand(uint32_t id);
  CommandState ToolCommandState(uint32_t id) const;
  void SelectTool(int kind);
  // Grid mode 0..3 (also the frame's No/Auto/Manual Grids); mode 2 drops a divide list.
  void SetGridMode(int mode);
  void SetGuideLines(const std::vector<GuideLine>& lines);
  // Ruler\GridLineV2: whole 16-byte records.
  void SaveGridLines();
  void LoadGridLines();
  bool ApplyGridPreset(size_t index);
  bool CanSaveGridPreset() const;
  // Asks a name (taken names refused) and appends the view's records as a new preset.
  // Divide (31525): the divide dialog, then grid mode 3 with its one divide record.
  void OnDivide();
  // Scale Bar (31439): the layer set adds a bar at the middle of the window, then Object Select.
  void OnScaleBar();
  // Remove All Grids (30979): the guide lines or the division go (grid modes 2 and 3).
  void RemoveAllGrids();
  // The frame, both rulers and the view.
  void RepaintWithRulers();
  bool SaveGridPreset();

  // ---- grid, guide lines and burn-in (ScopeViewGrid.cpp) ----
  // Merge to Image (31686) and its enable rule; false when the id is not one of these.
  bool OnGridCommand(uint32_t id);
  bool GridCommandState(uint32_t id, CommandState& s) const;
  void OnMergeGridToImage();
  bool CanMergeGridToImage() const;
  void DrawGridOverlay(QPainter& p, const QRect& imageRect);
  void DrawGridLines(QPainter& p, const QRect& imageRect);
  // Burns the automatic grid into the view's image with an undo step; false when nothing drew.
  bool MergeGridIntoImage();
  // Burns the guide lines or the division; `scale` adjusts the calibration of a division in units.
  bool MergeGuideLinesIntoImage(PackedDib* image, CalibrationSizes scale) const;
  // Ruler support (screen coordinates). The lists are in list order of the shown lines.
  bool GetVerticalGuideLinesScreenX(std::vector<int>& xs) const;
  bool GetHorizontalGuideLinesScreenY(std::vector<int>& ys) const;
  int HitTestGuideLine(int n, bool vertical) const;
  void BeginGuideLineDrag(QPoint screen, bool vertical);
  void DragGuideLine(QPoint oldScreen, QPoint newScreen, bool vertical);
  void DropGuideLine(QPoint screen, int index, bool vertical);
  bool GuideLineDragShown() const { return guideDragging_; }

  // ---- reticles (ScopeViewReticle.cpp) ----
  bool OnReticleCommand(uint32_t id);
  bool ReticleCommandState(uint32_t id, CommandState& s) const;
  void OnReticleCrosshairs();
  void OnReticleCircle();
  void OnReticleCircleWithHole();
  void OnReticleCenter();
  int ReticleStyle() const { return reticleStyle_; }
  QPoint ReticleCentre() const { return reticleCentre_; }
  void SetReticleCentre(QPoint c) { reticleCentre_ = c; }
  void DrawReticleCross(QPainter& p, const QRect& imageRect) const;
  void DrawReticleCircle(QPainter& p, const QRect& imageRect) const;
  void DrawReticleCircleWithHole(QPainter& p, const QRect& imageRect) const;
  // The astronomy edition keeps the centre of a live view for the next run.
  void StoreReticleCentre() const;

  // ---- object counting (ScopeViewCount.cpp): the counting module's, for this view ----
  // Starts a segmentation run on the image (nothing when one exists) with its first split and
  // the undo step "ids_objcount".
  void BeginObjectCount();
  // Ends the run: its undo steps go, split mode and count state are cleared.
  void EndObjectCount();
  // After a change of the segmentation: labels redrawn, caches dropped, result pane reloaded;
  // `truncate` empties the selected count objects.
  void RedrawCountState(bool truncate);
  // The length unit changed (1230, kind 18): a run's output and labels are drawn again in the new
  // unit (unless only selected numbers are labelled) and the count result pane reloads.
  void RecountForLengthUnit();
  bool CanCountObjects() const;
  // Object-split mode of the count result pane: a drag over the image cuts objects apart.
  void SetObjectSplitMode(bool on);
  bool ObjectSplitMode() const;
  std::vector<int>& SelectedCountObjects();
  // The view as the modules' view extensions see it.
  core::ExtensionView& Extensions();

  // First step of every source request: the calibration dialog closes and the line resets
  // (unless the line is being dragged); reticle placement returns to Track.
  void PrepareForSourceRequest();

  // ---- live view commands ----
  // ST4 Test (31402) is enabled for a live SDK camera with a guide port.
  bool CanRunSt4Test() const;
  // Full-screen mode: entering fits the image, leaving restores what entering saved.
  void SetFullScreenFit(bool enter);

  // ---- undo history ----
  // Opens the document's history (one per view), shows it in the undo pane and records "ids_open".
  void RegisterWithUndo();
  // What applies the history's steps to this view.
  core::UndoHost* UndoHost();
  // Makes this the undo pane's view and refills the pane's list.
  void ShowInUndoPane();
  // Offset of the image within the first image of its history (crops move it).
  QPoint ImageOrigin() const { return document_.ImageOrigin(); }
  void SetImageOrigin(QPoint p) { document_.SetImageOrigin(p); }

  // ---- engine events ----
  void RegisterEngineEventMessages();
  LRESULT OnRecordStateChanged(WPARAM state);
  LRESULT OnSourceEvent(int code, LPARAM data);
  LRESULT OnSourceOpened();
  LRESULT OnSourceStarted(WPARAM w, LPARAM l);
  struct TrelvoSource* EngineHandle() const;
  // The next size message fits the live image to the window again.
  void ForgetLiveZoom();
  void SetLiveTitle(const QString& title);

  // ---- live regions ----
  // Region types shared with the mouse tools and overlays; 5 is unused.
  enum LiveRegionType : int { kExposureRegion = 0, kWhiteBalanceRegion = 1, kRoiRegion = 2, kBlackBalanceRegion = 3,
                              kGreyRegion = 4, kFocusRegion = 6 };
  // Re-reads every live region from the source, in display coordinates.
  void SyncLiveRegions();
  void ResetWhiteBalanceRegion();
  void ResetBlackBalanceRegion();
  void ResetExposureRegion();
  void ResetFocusRegion();
  // White-balance region of a device of the engine's "his" family.
  void ReadHisWhiteBalanceRegion();
  // Orientation transform of the source between camera and display coordinates.
  LiveRect TransformRegion(const LiveRect& r, bool toCamera) const;
  // A region of a type in live-image pixels, or in screen pixels of the view (before the image
  // rectangle's origin is added); false when the type has none here.
  bool GetLiveToolRect(int type, LiveRect& out) const;
  bool GetLiveToolScreenRect(int type, QRect& out) const;
  // The stored camera region of a type; null for the grey region and types without one.
  LiveRect* LiveRegionOf(int type);
  void SetLiveRegionShown(int type, bool on);
  bool LiveRegionShown(int type) const;
  // Live zoom: clamped, kept in the size record; centres on the image or keeps the middle point.
  void SetLiveZoom(int32_t den, int32_t num, bool centreOnImage);
  void ResetLiveZoom();
  int32_t SavedLiveZoomNum() const { return savedLiveZoomNum_; }
  int32_t SavedLiveZoomDen() const { return savedLiveZoomDen_; }
  // Where the live image lies in the client area at the live zoom.
  QRect LiveImageRect() const;
  // The drawn region of interest applied to the camera (on) or taken off it (off).
  void SetRoiMode(bool on);
  bool ComputeCameraRoi(QRect& r) const;
  // The drawn region divided by the binning, rounded out to even camera pixels.
  QRect BinnedRoi() const;
  void ApplyCameraRoi(const QRect& r);
  void ResetLiveOverlays();
  void UpdateLiveLayout();
  // The current image has 24 bits per pixel.
  bool IsRgb24Image() const { return document_.Image() && document_.Image()->biBitCount == 24; }
  // Installed by image commands: lays the view out again after its image changed.
  static void RelayoutViewCallback(CScopeView* view);
  // Thirds of the live image for the thirds overlay (x1, x2, y1, y2).
  const int32_t* LiveThirds() const { return liveThirds_; }

  // ---- still capture ----
  // 2125: an engine still finished with this purpose.
  void OnCaptureDone(int purpose);
  // 2124: a new frame; wParam 1 asks for a repaint, a non-zero lParam marks a frame of the source.
  void OnFrameArrived(WPARAM w, LPARAM l);

  // ---- export rendering ----
  // The image 1:1 (deep colour reduced to 24 bits) with the manual-count marks (countDialog) or
  // the layer set drawn over it, as a new 24-bit image keeping the resolution; null on failure.
  PackedDib* RenderWithOverlay(const PackedDib* image, int size, int weight, bool countDialog);
  // Without options: the stored export options, or the options dialog when ExportOptions\ShowDlg
  // is on and there are objects (null after Cancel).
  PackedDib* BurnMeasurementsForExport(const PackedDib* image, const core::ExportOptions* options);
  PackedDib* BurnManualCountMarks(bool& cameraFlag, FlorixOptions& metadata);
  // The burned image in a new image window, without calibration; false when none was made.
  bool ExportManualCountImage();
  // The still image, or a grabbed live frame, burnt; the outs get the calibration (still views
  // only), the metadata record and the camera-origin flag.
  PackedDib* RenderImageForExport(double& calibration, const core::ExportOptions* options, FlorixOptions* metadata,
                                  bool* cameraFlag);

  // ---- file, folder, program and database commands ----
  bool OpenInExternalApplication();
  // An unsaved image's new title.
  void RenameTitle(const QString& name);
  // The image written to a temporary file and read into the blob; false when not done.
  bool InsertImageIntoDatabase(core::DbBlob& blob);
  bool OnInsertIntoDatabase();
  void SetDatabaseIdAndClearModified(const QString& id);
  const QString& DatabaseId() const { return dbRecordId_; }
  bool GetImageSource(struct ImageSource& out);
  // bitCount 0: any 8-bit, 24-bit or deep colour image (and it is set); else that bit count.
  bool GetImageForMultiImageJob(struct MultiImageEntry& out, int& bitCount);

  // ---- .tft files, Edit commands, calibration, DPI and status panes ----
  // Reads a .tft file of any layout into the view; 0 with a message (or none) on failure.
  int LoadTftFile(const QString& path, QString& message);
  int ReadCompressedTft(const QString& path, QString& message);
  int ReadMarkedTft(const QString& path);
  // Layout the image was read from (0 plain, 1 compressed, 2 marked); the save path writes it.
  int TftVariant() const { return tftVariant_; }
  // Cut, Copy, Paste and Delete with their enable rules; false: not one of them.
  bool OnEditCommand(uint32_t id);
  bool UpdateEditCommand(uint32_t id, bool& enabled) const;
  void SetCalibration(double pixelsPerMetre);
  // Resolution and DPI; false: not one of them.
  bool OnResolutionCommand(uint32_t id);
  bool UpdateResolutionCommand(uint32_t id, bool& enabled) const;
  void OnImageResolution();
  void OnImageDpi();
  // Copies the new image's pixels over the view's; false (nothing changed) unless both have the
  // same width, height, bit count and colour table size.
  bool ReplaceImagePixels(const PackedDib* image);
  // Rectangles and the two-point line dragged over the image, kept within the image (still) or
  // the live image: binned when asked, else the raw size turned with the camera image.
  int HitTestRectHandles(QPoint p, const QRect& rect, const QRect& bounds, int liveToolType) const;
  bool MoveRectInImage(double dx, double dy, LiveRect& r, bool binnedLive) const;
  bool ResizeRectByHandle(double dx, double dy, int& handle, LiveRect& r, bool binnedLive) const;
  bool ResizeRectByHandleMinSize(double dx, double dy, int handle, LiveRect& r, double minWidth) const;
  void MoveLinePoints(double dx, double dy, int which, double line[4]) const;
  // Keys before the scrolling and zoom keys (ScopeViewKeys.cpp): which side's Ctrl and Shift are
  // held; Ctrl/Shift + arrow on the calibration line's ends and on a live source's watermark and
  // marker; Ctrl and Shift refreshing the measuring cursor.
  void TrackModifierSide(const QKeyEvent* e, bool pressed);
  bool CalibrationArrowKey(const QKeyEvent* e);
  bool LiveOverlayArrowKey(const QKeyEvent* e);
  bool MeasureModifierKey(const QKeyEvent* e);
  bool HasUnsavedMeasurements() const;
  // Status panes 149, 152, 154, 156, 158 and 283: the text of one, and all of them written.
  QString StatusPaneText(uint32_t id) const;
  void OnUpdateStatusPanes();
  // A multi-image result is pending in this view.
  bool ResultPending() const { return resultPending_; }
  void SetResultPending(bool on) { resultPending_ = on; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  // The registered view extensions: they draw after the view's own overlays and are asked for
  // the mouse and keys before the view's tools (true: taken).
  class ExtensionSide;
  std::unique_ptr<core::ExtensionView> extensionSide_;
  void PaintExtensions(QPainter& p);
  bool ExtensionMouse(core::MouseAction action, QPoint client, Qt::MouseButton button, Qt::MouseButtons held,
                      Qt::KeyboardModifiers mods, bool real = true);
  bool ExtensionKey(const QKeyEvent* e);
  void ViewMousePress(const QMouseEvent* e);
  void ClearImageState();
  void StepZoom(bool up);
  void SetScrollSizes(int w, int h);
  void FillBackground(QPainter& p, const QRect& imageRect);
  void DrawSelection(QPainter& p);
  void ResetGreyRegion();
  void TakeImage(PackedDib* image);
  // The document's Open, Save and Save As reach the view's readers, writer, dialogs and title
  // through it.
  friend class ViewDocumentFiles;
  // Saving: clears the modified flags the result bits wrote; the block a save carries.
  void ApplySaveResult(int bits);
  // The block a save writes; `failed` (when given) tells a layer set that could not be written
  // (the save then stops: the file on disk stays as it was).
  QByteArray SaveBlock(bool withMeasurements, double calibration, bool* failed = nullptr);

  int kind_;
  CScopeFrame* frame_;
  core::ImageDocument document_;
  int gridMode_ = 0;
  int toolMode_ = 0;
  uint8_t modifierSides_ = 0;  // held: 1 left Ctrl, 2 right Ctrl, 4 left Shift, 8 right Shift
  bool cacheEnabled_ = true;
  PackedDib* cache_ = nullptr;
  QRect cacheSrc_;
  // kHasSelection and kRubberBand; the rest are the document's.
  uint32_t flags_ = 0;
  bool inputEnabled_ = true;
  int32_t zoomNum_ = 1, zoomDen_ = 1;
  float sel_[4] = {0, 0, 0, 0};
  QPoint bandStart_, bandNow_;
  QPoint lastScroll_{-1, -1};
  bool guideDragging_ = false;
  // -- state: guide line drag shown by repainting (scrolled view coordinates) --
  bool guideDragVertical_ = false;
  QPoint guideDragPoint_;
  int32_t GridZoomNum() const;
  int32_t GridZoomDen() const;
  int GridExtentWidth() const;
  int GridExtentHeight() const;
  double DivisionSpacing(const GuideLine& g, double calibration) const;
  bool InsideOnAxis(QPoint doc, bool vertical) const;
  void DrawGuideLineXor(QPainter& p, const QRect& imageRect, QPoint doc, bool vertical);
  // -- state: reticle --
  int reticleStyle_ = 0;
  QPoint reticleCentre_{-1, -1};
  void ToggleReticle(int style, int mode);
  QPoint ClientMiddleInImage() const;
  QRectF greyRegion_;
  bool syncing_ = false;
  class ViewUndoHost;
  std::unique_ptr<core::UndoHost> undoHost_;

  // -- state: overlays and calibration --
  uint32_t focusLuminance_ = 0;
  uint64_t focusSum_ = 0;
  int focusCell_ = -1;
  uint64_t focusCellTick_ = 0;
  double calibLine_[4] = {0, 0, 0, 0};
  QSize calibImageSize_;
  std::unique_ptr<SerReader> ser_;
  // The header cards of the FITS file the image came from, written back when it is saved.
  std::vector<std::string> fitsCards_;
  int lineHandle_ = -1;
  int greyHandle_ = -1;
  bool greyCalibration_ = false;

  // -- state: live view commands --
  bool fullScreenFit_ = false;
  int32_t fullScreenZoom_[2] = {1, 1};
  QPoint fullScreenScroll_;

  // -- state: object counting --
  // The segmentation follows a changed selection rectangle.
  void ReapplyCountRoi();

  // -- state: mouse tools --
  bool NearImage(QPoint doc) const;
  QRect SelectionDocRect() const;
  QRect LiveRegionDocRect(int type) const;
  void DragLiveRegion(QPoint doc, bool release);
  void DragSelectionHandle(QPoint doc);
  // The calibration line's part under a view point: 0 first end, 1 second end, 2 the line, -1.
  int HitTestCalibrationLine(QPoint doc) const;
  void DragCalibrationLine(QPoint doc);
  void DragGreyRegion(QPoint doc);
  // The zoom the line and the grey region are drawn at (the live zoom for live views).
  std::pair<double, double> OverlayZoom() const;
  void SetHandleCursor(int handle);
  // One of the program's own cursors (by resource id).
  void SetAppCursor(int cursorId);
  bool PickFocusCell(QPoint doc);
  bool capture_ = false;
  int selHandle_ = -1;
  int liveDragType_ = -1, liveHandle_ = -1;
  bool trackScrolling_ = false;
  bool dndArmed_ = false;
  int grabKind_ = 0;
  QPoint dndStart_, dragPrev_, trackLast_, mousePoint_{-1, -1};

  // -- state: engine events --

  // -- state: live regions --
  // White balance, black balance, exposure, focus, region of interest (grey: greyRegion_).
  LiveRect wbRegion_{}, bbRegion_{}, aeRegion_{}, focusRegion_{}, roiRegion_{};
  bool aeShown_ = false, wbShown_ = false, bbShown_ = false, roiShown_ = false, focusShown_ = false;
  int32_t savedLiveZoomNum_ = 0, savedLiveZoomDen_ = 0;
  int32_t liveThirds_[4] = {0, 0, 0, 0};
  int highlightedLiveItem_ = -1;

  // -- state: still capture --
  void RegisterCaptureMessages();

  // -- state: file and database commands --
  QString dbRecordId_;
  // -- state: .tft files and results --
  bool RectBounds(bool binnedLive, double& W, double& H) const;
  // Makes a read image the view's (zoomed to fit, laid out); `clearInfo` drops the file record.
  void PlaceReadImage(PackedDib* image, bool clearInfo);
  int tftVariant_ = 0;
  bool resultPending_ = false;
};

// Settings\St4DlgDuration clamped to 100..60000 ms.
int St4DialogDuration(const Profile* profile);
// Settings\videoInterp to the active capture frame's source.
void ApplyVideoInterpolation();
// Status panes 147 (live size) and 31262 (calibration).
QString LiveSizePaneText(const CScopeFrame* frame);
QString CalibrationPaneText();

// Grid burn-in: one grid line in the grid colour into a 24-bit or 16-bit-sample colour image
// (rows counted from the top); false for a position of 0 or less or beyond the image.
bool DibDrawGridLine(PackedDib* image, int position, bool vertical);
// The live automatic grid into a captured frame, at the image positions the live view shows.
bool BurnGridIntoFrame(PackedDib* frame);
// The capture path's burn step: the grid of the frame's view when Settings\CaptureWithGrid is on.
void BurnInCapture(CScopeFrame* frame, PackedDib** slot, QByteArray* block, bool still);

// Tool kind of a measurement tool command (0: none).
int ToolKindOfCommand(uint32_t id);
extern int g_currentToolKind;

// Process-wide state of the views.
extern int g_currentToolMode;
// Taken by new untitled views and by automatic names on the save workers.
extern std::atomic<uint32_t> g_untitledCounter;
extern QPointer<CScopeView> g_currentView;

// Command rows of the view for the start-up list: tools, grids, reticles, SER frames and
// measurement tools; Save, Save As and Quick Save; zoom and the watermark's state; Edit;
// Resolution and DPI.
void RegisterViewToolCommands(core::ModuleRegistry& registry);
void RegisterViewSaveCommands(core::ModuleRegistry& registry);
void RegisterViewCalibrationCommands(core::ModuleRegistry& registry);
void RegisterViewCommands(core::ModuleRegistry& registry);
void RegisterViewEditCommands(core::ModuleRegistry& registry);
void RegisterViewResolutionCommands(core::ModuleRegistry& registry);
// The view's tool and save commands: only the main window's route to the active window runs
// them (CScopeFrame::OnChildCommand), a command posted to the frame does not.
bool IsViewToolCommand(uint32_t id);
bool IsViewSaveCommand(uint32_t id);
