// The built-in 8-bit linearisation curves that some models install at construction, as
// put_Linear would with an 8-bit table and no 16-bit one. Curves A to F are shared by the
// models that carry them; a model with a table of its own builds it the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

using LinearCurve = std::array<uint8_t, 256>;

// A curve of the family's shape: the given head entries, then straight runs through the anchor
// points (index, value) below the identity, then the identity from `identityFrom` on. Values
// between the given rows are this system's own.
constexpr LinearCurve MakeLinearCurve(std::initializer_list<uint8_t> head,
                                      std::initializer_list<std::pair<int, int>> anchors, int identityFrom) {
  LinearCurve c{};
  int x0 = 0, y0 = 0;
  for (uint8_t v : head) {
    c[size_t(x0)] = v;
    y0 = v;
    ++x0;
  }
  --x0;
  auto run = [&](int x1, int y1) {
    for (int x = x0 + 1; x <= x1; ++x) {
      const int num = 2 * (y1 - y0) * (x - x0) + (x1 - x0);
      c[size_t(x)] = uint8_t(y0 + num / (2 * (x1 - x0)));
    }
    x0 = x1;
    y0 = y1;
  };
  for (const auto& [x, y] : anchors)
    if (x < identityFrom) run(x, y);
  run(identityFrom, identityFrom);
  for (int x = identityFrom; x < 256; ++x) c[size_t(x)] = uint8_t(x);
  return c;
}

// The six shared curves, by letter.
const LinearCurve& BuiltinCurve(char letter);
