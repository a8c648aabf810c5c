// Selection of grid cells by click, Ctrl+click and band, shared by the folder browser and the
// thumbnail strip. Hit tests use a cell's hot area (the cell shrunk by the margin); each newly
// selected item takes the next number of the owner's selection counter; the cells an operation
// changed gather in `dirty` (document coordinates) for one repaint.
#pragma once

#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <algorithm>

namespace browse {

inline QRect HotArea(const QRect& cell, int margin) { return cell.adjusted(margin, margin, -margin, -margin); }

// Whether a hot area meets the band; an empty band tests its top-left point.
inline bool TouchesBand(const QRect& hot, const QRect& band) {
  if (band.width() <= 0 || band.height() <= 0) return hot.contains(band.topLeft());
  return hot.intersects(band);
}

// The band between the anchor and the current point; empty when they share a row or column.
inline QRect BandRect(QPoint anchor, QPoint current) {
  return QRect(anchor, current).normalized().adjusted(0, 0, -1, -1);
}

// The band as the window shows it (client coordinates): the moving corner stays inside the
// viewport, the anchor may lie outside.
inline QRect ClientBand(QPoint anchor, QPoint current, QSize viewport) {
  current.setX(std::clamp(current.x(), 1, std::max(1, viewport.width() - 1)));
  current.setY(std::clamp(current.y(), 1, std::max(1, viewport.height() - 1)));
  return QRect(anchor, current).normalized();
}

// Draws the band as a dotted rectangle; the old and new band areas are repainted around it,
// since not every paint backend has an inverting pen.
inline void DrawBand(QPainter& p, const QRect& band) {
  QPen pen(Qt::black, 1, Qt::DotLine);
  pen.setCosmetic(true);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRect(band);
}

// Items: a range of handles; Access gives an item's cell (Cell), its selected bit (Selected) and
// sets it with a new number (Select).
template <class Items, class Access>
struct CellSelection {
  Items& items;
  Access access;
  int margin;
  int& counter;
  QRect dirty = {};

  void Set(auto& item, bool on) {
    if (access.Selected(item) == on) return;
    access.Select(item, on, on ? ++counter : 0);
    dirty |= access.Cell(item);
  }
  bool Hot(const auto& item, QPoint p) const { return HotArea(access.Cell(item), margin).contains(p); }
  // 1 a selected item lies at the point, -1 an unselected one, 0 none.
  int HitTest(QPoint p) const {
    for (auto& i : items)
      if (Hot(i, p)) return access.Selected(i) ? 1 : -1;
    return 0;
  }
  void DeselectNotAt(QPoint p) {
    for (auto& i : items)
      if (!Hot(i, p)) Set(i, false);
  }
  // The first item at the point.
  void SelectAt(QPoint p) {
    for (auto& i : items)
      if (Hot(i, p)) return Set(i, true);
  }
  // The first item at the point flips and takes a new number either way.
  void ToggleAt(QPoint p) {
    for (auto& i : items)
      if (Hot(i, p)) {
        const bool on = !access.Selected(i);
        access.Select(i, on, ++counter);
        dirty |= access.Cell(i);
        return;
      }
  }
  void DeselectOutside(const QRect& band) {
    for (auto& i : items)
      if (!TouchesBand(HotArea(access.Cell(i), margin), band)) Set(i, false);
  }
  void SelectInside(const QRect& band) {
    for (auto& i : items)
      if (TouchesBand(HotArea(access.Cell(i), margin), band)) Set(i, true);
  }
  void SetAll(bool on) {
    for (auto& i : items) Set(i, on);
  }
};

template <class Items, class Access>
CellSelection<Items, Access> MakeCellSelection(Items& items, Access access, int margin, int& counter) {
  return CellSelection<Items, Access>{items, access, margin, counter};
}

}  // namespace browse
