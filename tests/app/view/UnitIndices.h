// Places of length units in the unit table the measurement settings keep.
#pragma once

inline constexpr int kMetre = 1, kMm = 3, kUm = 4, kNm = 5;
