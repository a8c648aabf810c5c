// SER views: the file's frames read one at a time into the view, stepped by the slider and by
// the Next and Previous Frame commands.
#include <QFile>
#include <QSignalBlocker>
#include <QSlider>

#include <utility>

#include "app/browse/SerReader.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"

namespace {

// Posted to the main frame with the frame index in WPARAM, counted from 0, and the number of
// frames in LPARAM.
constexpr uint32_t kFramePositionMessage = 1930;

}  // namespace

// On failure ser_ is empty again, so the stepping methods below treat the view as having no SER
// file. The frame's close is posted rather than called, so this method returns before the frame
// handles it.
bool CScopeView::LoadSerFile(const QString& path) {
  ser_ = std::make_unique<SerReader>();
  const int rc = ser_->Open(QFile::encodeName(path).toStdString());
  if (rc < 0) {
    ser_.reset();
    ui::MessageBox(LoText(rc == -2 ? "ids_errorfile" : rc == -3 ? "ids_unsupportformat" : "ids_erropenfile"),
                   ui::Icon::Warning);
    if (frame_) ui::Post(frame_, msg::kClose);
    return false;
  }
  // Opening succeeds only once a first frame has been read: a file that opens but yields no
  // picture is given up like an unreadable one.
  PackedDib* image = ser_->ReadFrame(SerReader::kFirst);
  if (!image) {
    ser_.reset();
    ui::MessageBox(LoText("ids_errorfile"), ui::Icon::Warning);
    if (frame_) ui::Post(frame_, msg::kClose);
    return false;
  }
  ApplyInitialZoom(image);
  TakeImage(image);
  UpdateImageLayout(-1);
  document_.SetFlags(kLoadedFromFile, true);
  if (frame_) frame_->ShowFrameSlider(ser_->Header().frameCount);
  if (g_mainFrame) ui::Post(g_mainFrame.data(), kFramePositionMessage, WPARAM(ser_->Index()), LPARAM(ser_->Header().frameCount));
  RegisterWithUndo();
  g_currentView = this;
  ResetGreyRegion();
  return true;
}

// A failed read returns before the shown image is touched, so the view keeps its current frame.
// With notify false neither the slider nor the main frame hears of the step.
bool CScopeView::StepSerFrame(int32_t request, bool notify) {
  if (!ser_ || !ser_->IsOpen()) return false;
  PackedDib* image = ser_->ReadFrame(request);
  if (!image) return false;
  // The frame shown so far goes back to the reader, which fills it with a later frame: playback
  // then takes no fresh memory per frame.
  PackedDib* shown = std::exchange(*document_.ImageSlot(), nullptr);
  TakeImage(image);
  ser_->Recycle(shown);
  UpdateImageLayout(0);
  if (!notify) return true;
  if (QSlider* slider = frame_ ? frame_->Slider() : nullptr) {
    // setValue would otherwise emit valueChanged and could come back as another step request. The
    // slider counts from 1, so index 0 shows as 1.
    const QSignalBlocker quiet(slider);
    slider->setValue(ser_->Index() + 1);
  }
  if (g_mainFrame) ui::Post(g_mainFrame.data(), kFramePositionMessage, WPARAM(ser_->Index()), LPARAM(ser_->Header().frameCount));
  return true;
}

bool CScopeView::SerCommandState(uint32_t id, bool& enabled) const {
  if (id != cmd::kSerNextFrame && id != cmd::kSerPreviousFrame) return false;
  const int count = ser_ && ser_->IsOpen() ? int(ser_->Header().frameCount) : 0;
  const int index = ser_ ? ser_->Index() : 0;
  // With 10 frames and index 9, Next is off because 10 < 10 fails, while Previous stays on. No
  // open file gives count 0 and turns both off.
  enabled = count != 0 && (id == cmd::kSerNextFrame ? index + 1 < count : index > 0);
  return true;
}

bool CScopeView::OnSerCommand(uint32_t id) {
  bool enabled = false;
  if (!SerCommandState(id, enabled)) return false;
  // A disabled command does nothing but still counts as handled, so the caller looks no further.
  if (enabled) StepSerFrame(id == cmd::kSerNextFrame ? SerReader::kNext : SerReader::kPrevious, true);
  return true;
}
