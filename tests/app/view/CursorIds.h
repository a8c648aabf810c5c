// A view's cursor as one number for the tests: the program's cursor id (145, 143, ...), or
// 1000 + Qt's shape for the system's cursors.
#pragma once

#include <QCursor>

#include "app/widgets/Cursors.h"

inline int CursorId(const QCursor& c) {
  for (int id : {kCursorTrack, kCursorTrackScroll, kCursorLineBody, kCursorCountAdd, kCursorCountDelete,
                 kCursorObjectSplit, kCursorPipette})
    if (c == AppCursor(id)) return id;
  return 1000 + int(c.shape());
}
inline int SystemCursor(Qt::CursorShape shape) { return 1000 + int(shape); }
