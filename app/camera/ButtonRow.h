// Buttons of a section in one row of equal columns with equal gaps: the first button's left
// edge gives the gap; tops and heights stay.
#pragma once

#include "app/camera/CameraBaseDlg.h"

#include <QWidget>

#include <algorithm>
#include <initializer_list>

inline void LayoutButtonRow(CCameraBaseDlg* s, std::initializer_list<int> ids) {
  QWidget* first = ids.size() ? s->Control(*ids.begin()) : nullptr;
  if (!first) return;
  const int n = int(ids.size());
  const int gap = first->x();
  const int w = std::max(1, (s->width() - (n + 1) * gap) / n);
  int x = gap;
  for (int id : ids) {
    if (QWidget* b = s->Control(id)) b->setGeometry(x, b->y(), w, b->height());
    x += w + gap;
  }
}
