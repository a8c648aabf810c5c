// What the engine burns into live frames (and recordings): a watermark picture, the marker
// (cross, rectangle, circle, with a graduated scale), the text overlay (date and time, scale
// bar with the objective's name). Settings come from the user-interface thread; Apply runs on
// the frame thread. The drawing is cached per frame size and redrawn only when a setting or
// the shown time changes.
#pragma once

#include "app/engine/Producer.h"

#include <QImage>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace trelvo {

// Marker geometry record: 40 bytes of little-endian 32-bit fields.
struct MarkerGeo {
  int32_t type;  // 0 none, 1 cross, 2 rectangle, 3 circle, 4 cross and rectangle, 5 cross and circle
  uint32_t colour;  // 0x00BBGGRR
  uint32_t flags;   // bit 0: graduated scale
  uint32_t size[4];
  int32_t x, y;
  int32_t rotation;  // thousandths of a degree
};
static_assert(sizeof(MarkerGeo) == 40);

// Text overlay record: 48 bytes of 32-bit fields.
struct MarkerTxt {
  int32_t position;  // 1 left top, 2 right top, 3 left bottom, 4 right bottom
  int32_t fontSize;  // 0..6
  int32_t weight;    // 0 normal, 1 bold, 2 heavy
  int32_t background;  // 0 transparent, 1 black, 2 white
  int32_t barSize;   // 0..6
  int32_t barShown;
  int32_t magnificationShown;
  uint32_t barColour;
  int32_t dateType;  // 0 none, 1..5
  uint32_t dateColour;
  int32_t clarityShown;
  uint32_t clarityColour;
};
static_assert(sizeof(MarkerTxt) == 48);

class Overlay {
 public:
  // Watermark: a packed 32-bit bitmap (40-byte header, then premultiplied B, G, R, A pixels in
  // the header's row order). False when the picture is unusable.
  bool SetWatermark(const void* bitmap);
  // A premultiplied picture, top-down.
  bool SetWatermarkImage(QImage image);
  void ClearWatermark();
  bool HasWatermark();
  // Moves by (dx, dy) and gives the offset after the move.
  void MoveWatermark(int* dx, int* dy);
  // Turns by delta thousandths of a degree and gives the angle after the turn.
  int RotateWatermark(int delta);

  void SetMarkerGeo(const MarkerGeo& geo);
  void SetMarkerTxt(const MarkerTxt& txt);
  bool HasMarker();
  // Moves the marker by (dx, dy) and gives the offset after the move.
  void MoveMarker(int dx, int dy, int* x, int* y);
  void SetScale(int previewLength, std::u16string previewText, std::u16string objective);
  void SetTick(int spacing);

  // Burns the overlays into a frame (8 or 16 bits a sample).
  void Apply(Frame& f);

 private:
  bool Active() const;
  void Redraw(int w, int h, const std::u16string& dateText);
  std::u16string DateText() const;

  std::mutex mu_;
  unsigned version_ = 1;  // bumped by every change
  QImage water_;          // premultiplied, top-down
  int waterX_ = 0, waterY_ = 0, waterAngle_ = 0;
  MarkerGeo geo_{};
  MarkerTxt txt_{};
  int barLength_ = 0, tick_ = 0;
  std::u16string barText_, objective_;

  // The cache: the drawing of the current settings at one frame size, and per row the span of
  // pixels that are not fully transparent.
  unsigned drawnVersion_ = 0;
  std::u16string drawnDate_;
  QImage drawn_;
  std::vector<std::pair<int, int>> spans_;
};

}  // namespace trelvo
