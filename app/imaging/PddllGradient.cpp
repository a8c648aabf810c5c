/*
 * Samples pseudo-colour maps into lookup tables and paints one as a horizontal bar.
 * PseudoColorTable16 turns a mode into three consecutive planes, red, green and blue;
 * BuildColorTable narrows them to bytes, and paintEvent asks for one entry per pixel column, so
 * the table fits the current width. An empty table means there is nothing to show, and the widget
 * then paints as an ordinary frame.
 */
#include "app/imaging/PddllGradient.h"

#include <QPainter>

#include <cmath>

#include "sdk/pipeline/ColorMaps.h"

std::vector<QString> GetPseudoColorTableIds() {
  std::vector<QString> names;
  names.reserve(kColorMapCount);
  for (const ColorMap& m : kColorMaps) names.push_back(QString::fromLatin1(m.name));
  return names;
}

QString PseudoColorTextKey(int mode) {
  if (mode < 1 || mode > kColorMapCount) return QString();
  return "ids_ps" + QString::fromLatin1(kColorMaps[mode - 1].name).toLower();
}

CPddllGradient::CPddllGradient(QWidget* parent) : QFrame(parent) {}

std::vector<uint16_t> PseudoColorTable16(int mode, COLORREF start, COLORREF end, int size, int maximum) {
  if (size <= 0) return {};
  if (mode == -1) {
    const double s[3] = {(start & 0xFF) / 255.0, ((start >> 8) & 0xFF) / 255.0, ((start >> 16) & 0xFF) / 255.0};
    const double e[3] = {(end & 0xFF) / 255.0, ((end >> 8) & 0xFF) / 255.0, ((end >> 16) & 0xFF) / 255.0};
    std::vector<uint16_t> table = PlPseudoPalette16(s, e, uint32_t(size), uint32_t(maximum));
    // With one entry per plane, index p is also channel p; a start byte of 128 with maximum 255
    // gives 128 again.
    if (size == 1)  // one position: the start colour
      for (int p = 0; p < 3; ++p) table[size_t(p)] = uint16_t(std::lround(s[p] * maximum));
    return table;
  }
  if (mode >= 1 && mode <= kColorMapCount) {
    const ColorMap& m = kColorMaps[mode - 1];
    return PlPseudoRamp16(m.red, m.green, m.blue, m.count, uint32_t(size), uint32_t(maximum));
  }
  return {};
}

std::vector<uint8_t> CPddllGradient::BuildColorTable(int n) const {
  // The maximum of 255 is what lets the 16-bit entries be narrowed to bytes.
  const std::vector<uint16_t> table = PseudoColorTable16(mode, startColor, endColor, n, 255);
  return std::vector<uint8_t>(table.begin(), table.end());
}

void CPddllGradient::paintEvent(QPaintEvent* e) {
  const int w = width();
  const std::vector<uint8_t> table = w < 4 ? std::vector<uint8_t>() : BuildColorTable(w);
  if (table.empty()) {
    QFrame::paintEvent(e);  // a plain static
    return;
  }
  QPainter p(this);
  for (int i = 0; i < w; ++i)
    p.fillRect(i, 0, 1, height(), QColor(table[size_t(i)], table[size_t(w + i)], table[size_t(2 * w + i)]));
}
