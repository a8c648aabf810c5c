// The colour bar that previews a pseudo-colour map or a two-colour ramp, and the names of the
// built-in maps (the camera library's table, shared through nembra_colormaps).
#pragma once

#include <QFrame>
#include <QString>

#include <cstdint>
#include <vector>

using COLORREF = uint32_t;

// The built-in maps' names in mode order (element k - 1 belongs to mode k).
std::vector<QString> GetPseudoColorTableIds();
// The text key of map mode k (1..26): "ids_ps" and the lower-cased name; empty otherwise.
QString PseudoColorTextKey(int mode);

// The table of a mode sampled into three planes of `size` entries with largest value `maximum`
// (mode -1: the two-colour ramp, 1..26: a built-in map); empty for other modes.
std::vector<uint16_t> PseudoColorTable16(int mode, COLORREF start, COLORREF end, int size, int maximum);

class CPddllGradient : public QFrame {
 public:
  explicit CPddllGradient(QWidget* parent = nullptr);

  // n red, n green, n blue bytes for the current mode; empty when it shows nothing.
  std::vector<uint8_t> BuildColorTable(int n) const;

  int mode = 0;                // 0 nothing, -1 two-colour ramp, 1..26 a built-in map
  COLORREF endColor = 0x4080FF;  // Windows colour values: red in the low byte
  COLORREF startColor = 0x0000FF;

 protected:
  void paintEvent(QPaintEvent* e) override;
};
