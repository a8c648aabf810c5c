// The auto-focus engine's fixed aperture stops (codes and their f-number labels) and the stop
// list it builds for a lens from the lens's widest and narrowest aperture codes. Hosts reading
// the lens record derive the same list, so that stop i means the same to both.
#pragma once

#include <algorithm>
#include <cstdint>

constexpr unsigned kAfStopCount = 30;
inline constexpr uint8_t kAfStopCodes[kAfStopCount] = {13, 16, 19, 22, 24, 26, 29, 32, 35, 37, 40, 43, 45, 48, 51,
                                                       53, 56, 59, 61, 64, 67, 69, 72, 75, 77, 79, 82, 85, 88, 91};
inline constexpr const char* kAfStopLabels[kAfStopCount] = {"1.2", "1.4", "1.6", "1.8", "2",  "2.2", "2.5", "2.8",
                                                            "3.2", "3.5", "4",   "4.5", "5",  "5.6", "6.3", "7.1",
                                                            "8",   "9",   "10",  "11",  "13", "14",  "16",  "18",
                                                            "20",  "22",  "25",  "29",  "32", "36"};

struct AfStopList {
  uint8_t codes[kAfStopCount];
  unsigned first;  // table index of stop 0
  unsigned count;
};

// The table's stops from the last at or below the widest code to the first at or above the
// narrowest, the two ends replaced by the lens's own codes. Codes outside the table's span
// leave that end at the table's end.
inline AfStopList AfBuildStopList(unsigned widest, unsigned narrowest) {
  unsigned first = 0, last = kAfStopCount - 1;
  if (widest >= 13 && widest < 91)
    for (unsigned i = 0; i < kAfStopCount && kAfStopCodes[i] <= widest; ++i) first = i;
  if (narrowest >= 13 && narrowest <= 91)
    for (unsigned i = 0; i < kAfStopCount; ++i)
      if (kAfStopCodes[i] >= narrowest) {
        last = i;
        break;
      }
  last = std::max(last, first);  // limits the lens reports the wrong way round
  AfStopList list{};
  list.first = first;
  list.count = last - first + 1;
  std::copy(kAfStopCodes + first, kAfStopCodes + last + 1, list.codes);
  list.codes[0] = static_cast<uint8_t>(widest);
  list.codes[list.count - 1] = static_cast<uint8_t>(narrowest);
  return list;
}

// The stop an aperture code stands at: the first at or above it, else the last.
inline unsigned AfStopIndex(const AfStopList& list, unsigned code) {
  for (unsigned i = 0; i < list.count; ++i)
    if (list.codes[i] >= code) return i;
  return list.count - 1;
}
