// Image Stacking: decodes a video file through the second camera library, aligns every frame
// to the first and adds the aligned frames up, channel by channel.
#pragma once

#include "app/camera/HarvexEntries.h"
#include "platform/ui/Message.h"
#include "platform/win/WinTypes.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

class QProgressBar;

// What the dialog hands back on OK: its bitmap header's size and bit count, the three per-pixel
// channel sums (rows in the header's order) and the number of frames summed.
struct StackingResult {
  int32_t width = 0, height = 0;
  uint16_t bitCount = 24;
  std::vector<uint32_t> sums[3];
  uint32_t frames = 0;
};

class CStackingDlg : public QDialog, public ui::MessageTarget {
 public:
  // The dialog's own message and its requests.
  static constexpr UINT kStackMessage = 1160;
  enum : WPARAM { kStart = 0, kStartFailed = 1, kEnd = 2, kFrameDone = 3 };

  CStackingDlg(QWidget* parent, const HarvexEntries& library, const QString& video);
  ~CStackingDlg() override;

  // After OK: the header's size, the three sums and the number of frames added (rows bottom-up).
  // False when nothing was stacked.
  bool Result(StackingResult& out) const;
  uint32_t FramesAdded() const;
  QProgressBar* Progress() const { return progress_; }
  // Cancel: stops the video and ends the dialog.
  void reject() override;

 protected:
  bool event(QEvent* e) override;

 private:
  static void OnVideoFrame(const void* pixels, const BITMAPINFOHEADER* header, void* context);
  void OnFrame(const void* pixels, const BITMAPINFOHEADER* header);
  LRESULT OnStackMessage(WPARAM request);
  void StartVideo();
  void StopVideo();
  void Accumulate(const uint8_t* frame);

  HarvexEntries library_;
  QString video_;
  void* handle_ = nullptr;
  int64_t total_ = 100;
  bool ended_ = false;
  QProgressBar* progress_;

  // Filled on the library's thread, read on the user-interface thread.
  mutable std::mutex mu_;
  bool haveFirst_ = false;
  BITMAPINFOHEADER header_{};
  size_t stride_ = 0;
  std::vector<uint8_t> reference_, work_;
  std::vector<uint32_t> sums_[3];
  uint32_t added_ = 0;
};

// Runs the dialog on the video modally: true after OK with the result filled.
bool RunStackingDialog(QWidget* parent, const HarvexEntries& library, const QString& video, StackingResult& result);
