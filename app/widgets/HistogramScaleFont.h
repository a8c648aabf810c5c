// The font of the histograms' scale texts: the menu font at 7 points.
#pragma once

#include <QApplication>
#include <QFont>

inline QFont HistogramScaleFont() {
  QFont f = QApplication::font("QMenu");
  f.setPointSize(7);
  return f;
}
