// Bits of the feature word a backend reports through Cam::GetFeatures, kept in one list so that
// every file tests the same values. Bits 3 and 7 go by two names, after what their users read
// them for.
#pragma once

#include <cstdint>

inline constexpr uint64_t kFeatureTriggerMix = 1ull << 1;
inline constexpr uint64_t kFeatureOwnLut = 1ull << 2;
inline constexpr uint64_t kFeatureHwSharpen = 1ull << 3;
inline constexpr uint64_t kFeatureNoSharpen = 1ull << 3;
inline constexpr uint64_t kFeatureTailLight = 1ull << 4;
inline constexpr uint64_t kFeatureDenoise = 1ull << 5;
inline constexpr uint64_t kFeatureExpoBoth = 1ull << 7;
inline constexpr uint64_t kFeatureHwPercent = 1ull << 7;
inline constexpr uint64_t kFeatureAntiShutter = 1ull << 8;
inline constexpr uint64_t kFeatureGlobalReset = 1ull << 10;
inline constexpr uint64_t kFeatureLowPower = 1ull << 12;
inline constexpr uint64_t kFeatureReadoutMode = 1ull << 13;
inline constexpr uint64_t kFeatureHdrKb = 1ull << 14;
inline constexpr uint64_t kFeatureIspBlackBalance = 1ull << 17;
inline constexpr uint64_t kFeatureExpoActive = 1ull << 18;
inline constexpr uint64_t kFeatureCds = 1ull << 20;
inline constexpr uint64_t kFeatureTriggerCancel = 1ull << 24;
inline constexpr uint64_t kFeatureBitRange = 1ull << 27;
inline constexpr uint64_t kFeatureSequencer = 1ull << 28;
inline constexpr uint64_t kFeatureUart = 1ull << 29;
inline constexpr uint64_t kFeatureBlackLevelAuto = 1ull << 32;
