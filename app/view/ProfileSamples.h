// The image view as the profile window's data source: the points under the selected line
// object and the pixel values there, from a still image or the live frame.
#pragma once

#include <QPoint>

#include <cstdint>
#include <vector>

class CScopeView;

// One sample: red, green, blue.
struct COLORREF16 {
  uint16_t red, green, blue;
};
static_assert(sizeof(COLORREF16) == 6);

// The selected measurement object of a view, as far as the profile needs it.
struct ProfileObject {
  int kind = 0;  // 2 line, 6 and 26 polygons (closed), 16, 17 curves and 19 polyline (open)
  std::vector<QPoint> vertices;
};

bool IsProfileKind(int kind);
// The view's document has a current layer with exactly one selected object whose descriptor is
// of a profile kind.
bool IsProfileObjectSelected(const CScopeView* view);
// The points of the object's walk: each side from its start up to, not including, its end
// point (closed kinds add the closing side); repeated points are dropped.
std::vector<QPoint> WalkProfilePoints(const ProfileObject& object);
// Full scale of a still image's samples by bit count (255 for everything not deep colour).
int ProfileFullScale(unsigned bitCount);
// -1: no profile object or nothing to sample; 0: no samples; else the full scale. frameValue is
// the live frame's value (0 for still images).
int GetProfileSamples(CScopeView* view, std::vector<COLORREF16>& samples, uint64_t& frameValue);
