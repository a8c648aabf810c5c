// The thumbnail strip's grid: square thumbnail boxes with a margin and a caption row, as many
// columns as fit the client width (at least one), rows running downwards.
#pragma once

#include <QRect>
#include <QSize>

#include <algorithm>

namespace strip {

struct Geometry {
  int size = 128;    // the thumbnail box
  int margin = 4;
  int caption = 20;  // caption row height

  int CellWidth() const { return size + 2 * margin; }
  int CellHeight() const { return size + 2 * margin + caption; }
  int Columns(int clientWidth) const { return std::max(1, clientWidth / CellWidth()); }
  // Cell i in document coordinates.
  QRect Cell(int i, int columns) const {
    return QRect((i % columns) * CellWidth(), (i / columns) * CellHeight(), CellWidth(), CellHeight());
  }
  QSize ScrollSize(int count, int columns) const {
    const int rows = count / columns + (count % columns ? 1 : 0);
    return QSize(CellWidth() * columns, CellHeight() * rows);
  }
  // An image of width x height drawn into its cell's box: shrunk to fit (truncating), never
  // grown, centred with halves that truncate towards zero.
  QRect Drawn(const QRect& cell, int width, int height) const {
    int w = width, h = height;
    if (width > size || height > size) {
      const double r = std::max(double(width) / size, double(height) / size);
      w = int(width / r);
      h = int(height / r);
    }
    return QRect(cell.left() + margin + (size - w) / 2, cell.top() + margin + (size - h) / 2, w, h);
  }
  QRect CaptionRect(const QRect& cell) const {
    return QRect(cell.left() + margin, cell.top() + size + margin, cell.width() - 2 * margin, caption);
  }
};

}  // namespace strip
