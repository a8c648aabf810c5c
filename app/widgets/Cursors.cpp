/*
 * Draws the program's cursors from SVG pictures at the screen's scale and hands out references
 * into one shared set. AppCursor loads the set itself when needed, and since a loaded set is not
 * drawn again, the references stay good.
 */
#include "app/widgets/Cursors.h"

#include <QImage>
#include <QPixmap>

#include <array>

#include "app/core/Dpi.h"
#include "app/widgets/EditBrowse.h"

namespace {

// Pictures are 32 x 32 at 96 DPI; the hot spot is where the cursor points.
struct CursorPicture {
  int id;
  int hotX, hotY;
};
constexpr std::array<CursorPicture, 7> kPictures{{
    {kCursorTrack, 16, 16},
    {kCursorTrackScroll, 16, 16},
    {kCursorLineBody, 16, 16},
    {kCursorCountAdd, 16, 16},
    {kCursorCountDelete, 16, 16},
    {kCursorObjectSplit, 1, 31},
    {kCursorPipette, 1, 31},
}};

struct CursorSet {
  bool loaded = false;
  std::array<QCursor, kPictures.size()> cursors;
};

CursorSet& Set() {
  // Created on first use and not at program load, because QCursor needs a running Qt application.
  static CursorSet set;
  return set;
}

QCursor Draw(const CursorPicture& c) {
  const int side = ScaleDpi(32);
  const QImage image = LoadSvgResourceBitmap(c.id, side, side);
  // A picture that cannot be loaded leaves an arrow in its slot, so the id stays usable.
  if (image.isNull()) return QCursor(Qt::ArrowCursor);
  // The hot spot scales with the picture: at 144 DPI, 16 of 32 becomes 24 of 48.
  return QCursor(QPixmap::fromImage(image), ScaleDpi(c.hotX), ScaleDpi(c.hotY));
}

}  // namespace

void LoadAppCursors() {
  CursorSet& set = Set();
  if (set.loaded) return;
  for (size_t i = 0; i < kPictures.size(); ++i) set.cursors[i] = Draw(kPictures[i]);
  set.loaded = true;
}

const QCursor& AppCursor(int id) {
  LoadAppCursors();
  for (size_t i = 0; i < kPictures.size(); ++i)
    if (kPictures[i].id == id) return Set().cursors[i];
  static const QCursor arrow(Qt::ArrowCursor);
  return arrow;
}
