// Dialog controls are found by their resource number as object name.
#pragma once

#include <QString>

template <class W>
W* WithControlId(W* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}
