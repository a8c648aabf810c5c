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

std::vector<uint8_t> CPddllGradient::BuildColorTable(int n) const {
  if (n <= 0) return {};
  std::vector<uint16_t> table;
  if (mode == -1) {
    const double start[3] = {(startColor & 0xFF) / 255.0, ((startColor >> 8) & 0xFF) / 255.0,
                             ((startColor >> 16) & 0xFF) / 255.0};
    const double end[3] = {(endColor & 0xFF) / 255.0, ((endColor >> 8) & 0xFF) / 255.0, ((endColor >> 16) & 0xFF) / 255.0};
    table = PlPseudoPalette16(start, end, uint32_t(n), 255);
    if (n == 1)  // one position: the start colour
      for (int p = 0; p < 3; ++p) table[size_t(p)] = uint16_t(std::lround(start[p] * 255));
  } else if (mode >= 1 && mode <= kColorMapCount) {
    const ColorMap& m = kColorMaps[mode - 1];
    table = PlPseudoRamp16(m.red, m.green, m.blue, m.count, uint32_t(n), 255);
  } else {
    return {};
  }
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
