// The calibration line laid over an image for the calibration dialog, and the grey statistics
// of the grey region.
#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/core/CompareWindow.h"
#include "app/camera/CameraRoiDlg.h"
#include "app/core/CalibrationDialog.h"
#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/view/CountHooks.h"
#include "app/core/MulDiv.h"
#include "app/core/PackedDib.h"
#include "app/measure/objects/ArrowsAndGuides.h"
#include "app/core/Dpi.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewModules.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

namespace {

// Calibration puts a line over the image for the calibration dialog, and a separate switch shows
// grey statistics of a region. StartCalibration checks size, binning and zoom, then places the
// line and opens the dialog; painting shows the line only while that dialog is open. The line is
// kept in image pixels and converted with the current zoom, so it stays on the same detail when
// the zoom changes. The statistics come from the engine, read from the source on a live view and
// from the bitmap otherwise. PrepareForSourceRequest clears this state before the source changes.
bool GreyStatisticsImage(const PackedDib* image) {
  if (!image) return false;
  const int bits = image->biBitCount;
  return bits == 8 || bits == 24 || bits == 32 || bits > 24;
}

}  // namespace

// True only when the dialog opened. A refusal or a No leaves the old line as it was, because
// InitCalibrationLine runs after the last question.
bool CScopeView::StartCalibration(int objectiveIndex) {
  if (modules::CalibrationDialogOpen(this)) return false;
  if (IsLiveKind(kind_)) {
    const CaptureSizeRecord& c = g_captureSizes;
    const QString max1 = LoText("ids_videocalibratemax1");
    if (ICam* cam = frame_ ? frame_->LiveCamera() : nullptr) {
      unsigned index = 0;
      int num = 1, den = 1;
      // A ratio of 1/2 is refused, 1/1 goes on. If either query fails the ratio is unknown and
      // this check is passed over.
      if (SUCCEEDED(cam->get_eSize(&index)) && SUCCEEDED(cam->get_ResolutionRatio(index, &num, &den)) && num != den) {
        ui::MessageBox(QString::asprintf(qUtf8Printable(max1), c.previewWidth, c.previewHeight, c.fullWidth, c.fullHeight),
                       ui::Icon::Information);
        return false;
      }
    } else if (frame_ && frame_->LiveSourceKind() == 3 && frame_->LiveSourceSubKind() == 2) {
      // Without a camera object there is no ratio to ask for, so the preview size itself must
      // equal the full size, with both full sides at least 1.
      if (c.previewWidth != c.fullWidth || c.fullHeight != c.previewHeight || c.fullWidth < 1 || c.fullHeight < 1) {
        ui::MessageBox(QString::asprintf(qUtf8Printable(max1), c.previewWidth, c.previewHeight, c.fullWidth, c.fullHeight),
                       ui::Icon::Information);
        return false;
      }
    }
    if (c.binning > 1 || c.sensorBinningX > 1 || c.sensorBinningY > 1) {
      // The stronger axis is reported: binning 2 with sensor binning 1 by 2 gives max(2, 4) = 4.
      const int factor = std::max(c.binning * c.sensorBinningX, c.binning * c.sensorBinningY);
      ui::MessageBox(QString::asprintf(qUtf8Printable(LoText("ids_calibratebin")), factor), ui::Icon::Information);
      return false;
    }
    const int percent = GetLiveZoomPercent();
    if (percent < 100 &&
        ui::MessageBox(QString::asprintf(qUtf8Printable(LoText("ids_videozoomint")), percent), ui::Icon::Question,
                       ui::Buttons::YesNo) != ui::IDYES)
      return false;
  } else if (zoomNum_ < zoomDen_) {
    // The cast comes before the division: a zoom of 1/3 gives 33.3 percent, where whole numbers
    // would give 0.
    const double percent = double(zoomNum_) / zoomDen_ * 100;
    if (ui::MessageBox(QString::asprintf(qUtf8Printable(LoText("ids_videozoomfloat")), percent), ui::Icon::Question,
                       ui::Buttons::YesNo) != ui::IDYES)
      return false;
  }
  // The dialog is handed calibLine_, so the line must be placed before it opens.
  InitCalibrationLine();
  lineHandle_ = -1;
  const bool opened = modules::OpenCalibrationDialog(this, objectiveIndex, calibLine_);
  // DrawCalibrationLine paints nothing until the dialog is open, so the repaint is requested
  // afterwards.
  viewport()->update();
  return opened;
}

// Lays a level line at half the window's height, in image pixels. The image size is stored first,
// so it is updated even when a zoom of zero or less makes the method return with the old line.
void CScopeView::InitCalibrationLine() {
  const bool live = IsLiveKind(kind_);
  calibImageSize_ = live ? QSize(GetLiveImageWidth(), GetLiveImageHeight())
                         : document_.Image() ? QSize(document_.Image()->biWidth, document_.Image()->biHeight) : QSize();
  const double num = live ? g_captureSizes.zoomNumerator : zoomNum_;
  const double den = live ? g_captureSizes.zoomDenominator : zoomDen_;
  if (num <= 0 || den <= 0) return;
  const QRect ir = GetImageRect();
  const QPoint s = ScrollPosition();
  const QSize client = viewport()->size();
  // An image taller than the window is located by the scroll offset, a smaller one by the top edge
  // of its rectangle.
  const double y = client.height() < ir.height() ? (s.y() + client.height() / 2) * den / num
                                                 : (client.height() / 2 - ir.top()) * den / num;
  double x1, x2;
  if (client.width() < ir.width()) {
    // The line spans 10 to 90 percent of the window. At zoom 1/2, a window 800 wide scrolled by
    // 100 gives (80 + 100) * 2 = 360 and (720 + 100) * 2 = 1640.
    x1 = (0.1 * client.width() + s.x()) * den / num;
    x2 = (0.9 * client.width() + s.x()) * den / num;
  } else {
    x1 = 0.1 * ir.width() * den / num;
    x2 = 0.9 * ir.width() * den / num;
  }
  calibLine_[0] = x1, calibLine_[1] = y, calibLine_[2] = x2, calibLine_[3] = y;
}

// Reverses the conversion of InitCalibrationLine: 360 at zoom 1/2 becomes 180. Fractions are cut
// off, and the points are relative to the image's top left corner, which the caller must add.
void CScopeView::GetCalibrationLineScreenPoints(int out[4]) const {
  const bool live = IsLiveKind(kind_);
  const double num = live ? g_captureSizes.zoomNumerator : zoomNum_;
  // A denominator below 1 counts as 1, so the division is never by zero.
  const double den = std::max(1.0, double(live ? g_captureSizes.zoomDenominator : zoomDen_));
  for (int i = 0; i < 4; ++i) out[i] = int(calibLine_[i] * num / den);
}

void CScopeView::DrawCalibrationLine(QPainter& p, const QRect& imageRect) {
  if (!modules::CalibrationDialogOpen(this)) return;
  int pts[4];
  GetCalibrationLineScreenPoints(pts);
  const QPoint a = QPoint(pts[0], pts[1]) + imageRect.topLeft(), b = QPoint(pts[2], pts[3]) + imageRect.topLeft();
  p.save();
  p.setPen(QPen(Qt::red, 1));
  p.drawLine(a, b);
  const bool guides = Env().profile && Env().profile->GetInt("Settings", "EndPoint", 0) != 0;
  if (guides) {
    p.setPen(QPen(Qt::red, 1, Qt::DotLine));
    // The test uses whole screen pixels, so a slope too small to show at this zoom counts as
    // level. A level line gets upright guides, an upright line level ones.
    if (a.y() == b.y()) {
      for (const QPoint& e : {a, b}) p.drawLine(e.x(), imageRect.top(), e.x(), imageRect.bottom());
    } else if (a.x() == b.x()) {
      for (const QPoint& e : {a, b}) p.drawLine(imageRect.left(), e.y(), imageRect.right(), e.y());
    } else {
      // The perpendicular guides of the line shapes through both ends, within the image.
      const QPoint ends[2] = {a, b};
      for (int i = 0; i < 2; ++i) DrawPerpendicularGuides(p, imageRect, ends, i);
    }
  } else {
    const int h = ScaleDpi(3);
    // This mode inverts the pixels below, so the handles show on dark and bright images alike. The
    // restore at the end keeps it from later painting.
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.setPen(QPen(Qt::white, 1));
    for (const QPoint& e : {a, b}) p.drawRect(QRect(e.x() - h, e.y() - h, 2 * h, 2 * h));
  }
  p.restore();
}

// Says yes while the statistics are on, so they can be switched off whatever has become of the
// source or image.
bool CScopeView::CanSwitchGreyCalibration() const {
  if (greyCalibration_) return true;
  if (IsLiveKind(kind_)) return frame_ && frame_->EngineSource();
  return GreyStatisticsImage(document_.Image()) &&
         !(document_.Image()->biBitCount > 8 && document_.Image()->biBitCount <= 16);
}

void CScopeView::OnGreyCalibration() {
  if (greyCalibration_) {
    greyCalibration_ = false;
  } else if (CanSwitchGreyCalibration()) {
    greyCalibration_ = true;
  }
  viewport()->update();
}

// Writes the text only on success; on false the caller's string is untouched.
bool CScopeView::FormatGreyCalibrationText(QString& out) const {
  const RECT r{LONG(greyRegion_.left()), LONG(greyRegion_.top()), LONG(greyRegion_.right()), LONG(greyRegion_.bottom())};
  TrelvoGreyStats st{};
  if (IsLiveKind(kind_)) {
    TrelvoSource* s = frame_ ? frame_->EngineSource() : nullptr;
    if (!s || trelvo_get_greycalibration(s, &st, &r) < 0) return false;
  } else {
    const PackedDib* image = document_.Image();
    if (!GreyStatisticsImage(image) || (image->biBitCount > 8 && image->biBitCount <= 16)) return false;
    // Only 8-bit pixels are indexes into a colour table; the deeper formats accepted here hold
    // their colour themselves.
    const void* palette = image->biBitCount == 8 ? static_cast<const void*>(image->Table()) : nullptr;
    if (trelvo_greycalibration(&st, image->Bits(), image->biBitCount, image->biWidth, image->biHeight, &r, palette) < 0)
      return false;
  }
  // The value 1 adds the sum and 2 the deviation, while the mean is in each form. A setting of 3
  // shows all three figures, 0 the mean alone.
  const int bits = Env().profile ? Env().profile->GetInt("Settings", "GreyCalibration", 0) : 0;
  const QString gray = LoText("ids_toolbargray"), mean = LoText("ids_mean"), sum = LoText("ids_sum"),
                sstd = LoText("ids_sstd");
  const QByteArray g = gray.toUtf8(), m = mean.toUtf8(), su = sum.toUtf8(), sd = sstd.toUtf8();
  const unsigned long long total = st.sum;
  // Both bits are tested first, since 3 would also pass the test for 1.
  if ((bits & 3) == 3)
    out = QString::asprintf("%s (%s: %.1f; %s: %llu; %s: %.1f)", g.constData(), m.constData(), st.mean, su.constData(),
                            total, sd.constData(), st.deviation);
  else if (bits & 1)
    out = QString::asprintf("%s (%s: %.1f; %s: %llu)", g.constData(), m.constData(), st.mean, su.constData(), total);
  else if (bits & 2)
    out = QString::asprintf("%s (%s: %.1f; %s: %.1f)", g.constData(), m.constData(), st.mean, sd.constData(), st.deviation);
  else
    out = QString::asprintf("%s (%s: %.1f)", g.constData(), m.constData(), st.mean);
  return true;
}

void CScopeView::PrepareForSourceRequest() {
  // A compare window showing this view shows its old source: it closes.
  if (core::CompareWindow* compare = EnvService<core::CompareWindow>()) compare->CloseShowing(document_);
  // With lineHandle_ at 0 or above, the dialog and the line are left alone.
  if (lineHandle_ < 0) {
    modules::CloseCalibrationDialog(this);
    std::fill(std::begin(calibLine_), std::end(calibLine_), 0.0);
  }
  if (toolMode_ >= 3 && toolMode_ <= 5) OnToolCommand(cmd::kToolTrack);
  // A typed region belongs to the source that goes, unless the region is still being drawn.
  if (QPointer<CRoiDlg>& roi = OpenRoiDialog(); roi && liveDragType_ != kRoiRegion) roi->reject();
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

// Calibrate needs the module that shows the calibration dialog.
bool UpdateCalibrationRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  if (id == cmd::kCalibrate) {
    state.enabled = !Env().astronomy && EnvService<core::CalibrationDialog>() && view.HasSource() &&
                    !modules::LayerSetImageRectEmpty(&view) && !modules::CalibrationDialogOpen(&view);
    return true;
  }
  // Any id other than kCalibrate lands here, so a further row needs its own branch here and in
  // RunCalibrationRow.
  state.checked = view.GreyCalibrationOn();
  state.enabled = !Env().astronomy && view.CanSwitchGreyCalibration();
  // The running source is required only for switching on; once on, a stopped source does not block
  // switching off.
  if (!view.GreyCalibrationOn() && IsLiveKind(view.Kind())) {
    TrelvoSource* s = view.Frame() ? view.Frame()->EngineSource() : nullptr;
    state.enabled = state.enabled && s && (trelvo_fpreviewing(s) || trelvo_frecording(s) || trelvo_fbroadcasting(s));
  }
  return true;
}

bool RunCalibrationRow(CScopeView& view, uint32_t id) {
  core::CommandState state;
  UpdateCalibrationRow(view, id, state);
  if (!state.enabled) return true;  // a key may run a command whose state changed since it was shown
  if (id == cmd::kCalibrate) {
    view.StartCalibration(-1);
  } else {
    if (!view.GreyCalibrationOn()) CloseAllCountDialogs();
    view.OnGreyCalibration();
  }
  return true;
}

constexpr core::CommandRow<CScopeView> kCalibrationCommands[] = {
    {cmd::kCalibrate, nullptr, UpdateCalibrationRow, RunCalibrationRow},
    {cmd::kGreyCalibration, nullptr, UpdateCalibrationRow, RunCalibrationRow},
};

}  // namespace

void RegisterViewCalibrationCommands(core::ModuleRegistry& registry) { registry.AddCommands(kCalibrationCommands); }
