/*
 * Turns a video into three planes of per-pixel sums while a modal progress dialog runs. A posted
 * request makes the dialog ask the library for a step, the library hands a frame to OnFrame, and
 * OnFrame posts the request that leads to the next step. The buffers, sums and frame count are
 * shared between the two threads under mu_, while the video handle and ended_ are used from the
 * dialog's own message handling. When the video ends with at least two frames added, the dialog
 * closes with OK and Result hands out the sums.
 */
#include "app/camera/StackingDlg.h"

#include "app/camera/StackSums.h"
#include "platform/graventa/LiveStack.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Frames beyond this are not ours to stack: their buffers and sums would not fit in memory.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// The sign of the height only tells the row order: 480 and -480 both give 480 rows. Widening to 64
// bits before negating keeps INT32_MIN from overflowing.
uint64_t Rows(const BITMAPINFOHEADER& h) { return h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight); }
// Bitmap rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
// gives 4 units, so the row takes 16 bytes for 15 bytes of colour.
uint64_t StrideOf(const BITMAPINFOHEADER& h) { return (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4; }

// A first frame the sums can take: uncompressed 24-bit with a size that fits.
bool Stackable(const BITMAPINFOHEADER& h) {
  if (h.biSize < 40 || h.biBitCount != 24 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN)
    return false;
  // The product is formed in 64 bits, so large sizes cannot wrap round to a small number. 16384 x
  // 16384 is exactly the limit and still passes.
  if (uint64_t(h.biWidth) * Rows(h) > kMaxPixels) return false;
  // An uncompressed bitmap may leave biSizeImage at 0. If it is given, it must cover the bytes
  // that OnFrame copies.
  return h.biSizeImage == 0 || h.biSizeImage >= StrideOf(h) * Rows(h);
}

}  // namespace

CStackingDlg::CStackingDlg(QWidget* parent, const HarvexEntries& library, const QString& video)
    : QDialog(parent), library_(library), video_(video) {
  setObjectName("IDD_STACKING");
  setWindowTitle("Image Stacking");
  auto* layout = new QVBoxLayout(this);
  progress_ = new QProgressBar(this);
  progress_->setObjectName("1169");
  progress_->setRange(0, 100);
  progress_->setValue(0);
  layout->addWidget(progress_);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  box->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(box, &QDialogButtonBox::rejected, this, &CStackingDlg::reject);
  layout->addWidget(box);
  lokyra_dialog(this, "IDD_STACKING");
  OnMessage(kStackMessage, [this](ui::MessageEvent& m) { return OnStackMessage(m.wParam); });
  // Posted after the handler is registered, so the video is opened from the event loop and a
  // failure to start can close a dialog that is already running.
  ui::Post(this, kStackMessage, kStart);
}

// The library holds a plain pointer to this dialog, so its callbacks must have ended before the
// mutex and the buffers are destroyed.
CStackingDlg::~CStackingDlg() { StopVideo(); }

bool CStackingDlg::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return QDialog::event(e);
}

void CStackingDlg::StopVideo() {
  // The library runs no callback after Stop returns.
  if (handle_ && library_.stop) library_.stop(handle_);
  // A cleared handle makes a second call do nothing, as when the destructor runs after Cancel or
  // after the end of the video.
  handle_ = nullptr;
}

void CStackingDlg::reject() {
  // Set first, so that requests still waiting in the queue are ignored by OnStackMessage.
  ended_ = true;
  StopVideo();
  QDialog::reject();
}

void CStackingDlg::StartVideo() {
  if (library_.open && library_.startPushMode && library_.step && library_.stop) {
    const QByteArray path = (QStringLiteral("*") + video_).toUtf8();
    handle_ = library_.open(path.constData());
    if (handle_) {
      int64_t frames = 0;
      // Without a usable duration the total stays at 100, which also keeps the division for the
      // progress bar away from zero.
      total_ = library_.getDuration && library_.getDuration(handle_, &frames) >= 0 && frames > 0 ? frames : 100;
      if (library_.startPushMode(handle_, &CStackingDlg::OnVideoFrame, nullptr, this) >= 0) {
        // A library that cannot deliver the next frame has ended the video.
        if (library_.step(handle_) < 0) ui::Post(this, kStackMessage, kEnd);
        return;
      }
    }
  }
  // Also reached with the handle open, when push mode does not start: the request ends in reject,
  // which stops it.
  ui::Post(this, kStackMessage, kStartFailed);
}

LRESULT CStackingDlg::OnStackMessage(WPARAM request) {
  if (ended_) return 0;
  switch (request) {
    case kStart: StartVideo(); break;
    case kStartFailed: {
      QString text = LoText("ids_videofilestartfail");
      // A text without the placeholder gets the video's path on a line of its own.
      text = text.contains("%s") ? text.replace("%s", video_) : text + "\n" + video_;
      ui::MessageBox(text, ui::Icon::Warning, ui::Buttons::Ok, this);
      reject();
      break;
    }
    case kFrameDone: {
      if (!handle_) break;
      if (library_.step(handle_) < 0) {
        ui::Post(this, kStackMessage, kEnd);
        break;
      }
      int64_t position = 0;
      // Position 150 of 600 shows 25. The cap matters when the total is only the fallback:
      // position 250 of 100 would otherwise give 250.
      if (library_.getPos && library_.getPos(handle_, &position) >= 0 && position >= 0)
        progress_->setValue(int(std::min<int64_t>(position * 100 / total_, 100)));
      break;
    }
    case kEnd:
      // Set before the message box, so that requests handled while it is open do nothing. The base
      // class's reject is enough below because the video has already been stopped.
      ended_ = true;
      StopVideo();
      if (FramesAdded() < 2) {
        ui::MessageBox(LoText("ids_stackingfail"), ui::Icon::Warning, ui::Buttons::Ok, this);
        QDialog::reject();
      } else {
        accept();
      }
      break;
    default: break;
  }
  return 0;
}

void CStackingDlg::OnVideoFrame(const void* pixels, const BITMAPINFOHEADER* header, void* context) {
  static_cast<CStackingDlg*>(context)->OnFrame(pixels, header);
}

// Runs on the library's thread and touches no widget. Each path posts one request, even for a
// skipped frame, because the next step is taken only in answer to kFrameDone.
void CStackingDlg::OnFrame(const void* pixels, const BITMAPINFOHEADER* header) {
  if (!pixels || !header) {
    ui::Post(this, kStackMessage, kEnd);
    return;
  }
  WPARAM next = kFrameDone;
  {
    std::lock_guard lock(mu_);
    if (!haveFirst_) {
      if (!Stackable(*header)) {
        next = kStartFailed;
      } else {
        try {
          // The header and the stride must be set before Accumulate, which reads both. The first
          // frame is the reference for the others, so it is added without matching.
          stride_ = size_t(StrideOf(*header));
          const size_t bytes = stride_ * size_t(Rows(*header));
          const size_t count = size_t(header->biWidth) * size_t(Rows(*header));
          reference_.assign(static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(pixels) + bytes);
          work_.resize(bytes);
          for (auto& sum : sums_) sum.assign(count, 0);
          header_ = *header;
          haveFirst_ = true;
          Accumulate(reference_.data());
        } catch (const std::bad_alloc&) {
          // Gives back whatever was allocated before memory ran out. haveFirst_ is still false
          // here, so Result reports nothing.
          reference_ = {}, work_ = {};
          for (auto& sum : sums_) sum = {};
          next = kStartFailed;
        }
      }
    } else if (header->biWidth == header_.biWidth && header->biHeight == header_.biHeight &&
               header->biBitCount == header_.biBitCount && header->biCompression == header_.biCompression) {
      // Frames of another size or depth would overrun the buffers: they are skipped.
      std::memcpy(work_.data(), pixels, work_.size());
      // A negative result leaves the frame out of both the sums and the count, so added_ stays the
      // true divisor for an average.
      if (tarsk_matcher(work_.data(), reference_.data(), header_.biWidth, int(Rows(header_))) >= 0)
        Accumulate(work_.data());
    }
  }
  ui::Post(this, kStackMessage, next);
}

// The caller holds mu_. Locking it again here would block, since a std::mutex is not recursive.
void CStackingDlg::Accumulate(const uint8_t* frame) {
  ++added_;
  uint32_t* const planes[3] = {sums_[0].data(), sums_[1].data(), sums_[2].data()};
  AccumulateFrame(frame, size_t(header_.biWidth), size_t(Rows(header_)), stride_, planes);
}

uint32_t CStackingDlg::FramesAdded() const {
  std::lock_guard lock(mu_);
  return added_;
}

// Copies the sums, so the dialog keeps its own. On false, out is left untouched.
bool CStackingDlg::Result(StackingResult& out) const {
  std::lock_guard lock(mu_);
  if (!haveFirst_ || added_ == 0) return false;
  const size_t width = size_t(header_.biWidth), rows = size_t(Rows(header_));
  out.width = header_.biWidth;
  out.height = int32_t(rows);
  out.bitCount = 24;
  out.frames = added_;
  for (int c = 0; c < 3; ++c) {
    out.sums[c] = sums_[c];
    // The picture is bottom-up: a top-down video's rows are turned round.
    if (header_.biHeight < 0)
      for (size_t y = 0; y < rows / 2; ++y)
        std::swap_ranges(out.sums[c].begin() + std::ptrdiff_t(y * width),
                         out.sums[c].begin() + std::ptrdiff_t((y + 1) * width),
                         out.sums[c].begin() + std::ptrdiff_t((rows - 1 - y) * width));
  }
  return true;
}

bool RunStackingDialog(QWidget* parent, const HarvexEntries& library, const QString& video, StackingResult& result) {
  CStackingDlg dlg(parent, library, video);
  // Result is asked only after OK, so a cancelled run leaves the caller's result as it was.
  return dlg.exec() == QDialog::Accepted && dlg.Result(result);
}
