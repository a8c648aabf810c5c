// Cutting wide text to a fixed number of UTF-16 units without splitting a surrogate pair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace genicam {

inline std::u16string CutToChars(std::u16string_view s, size_t max) {
  if (s.size() <= max) return std::u16string(s);
  size_t n = max;
  // A high surrogate whose low half would be cut off goes with it.
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
  return std::u16string(s.substr(0, n));
}

// Copies into a zero-terminated field of n units (n > 0).
inline void CopyToField(char16_t* field, size_t n, std::u16string_view s) {
  const std::u16string cut = CutToChars(s, n - 1);
  cut.copy(field, cut.size());
  field[cut.size()] = 0;
}

}  // namespace genicam
