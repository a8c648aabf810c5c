// The unit file reader over any bytes: the table it leaves is whole (built-in units first, the
// current unit a used one, angles 0..2), and written back and read again it stays the same.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/core/LengthUnits.h"
#include "app/core/UserDataPath.h"
#include "tests/fuzz/MeasureFuzzFolder.h"

namespace {

std::filesystem::path g_unitFile;

void CheckTable() {
  const int n = UsedLengthUnitCount();
  if (n < kBuiltinLengthUnits || n > kLengthUnitCount) __builtin_trap();
  if (currentLengthUnit < 0 || currentLengthUnit >= n || angleUnit < 0 || angleUnit > 2) __builtin_trap();
  for (int i = kBuiltinLengthUnits; i < n; ++i) {
    const LengthUnitRecord& r = lengthUnits[i];
    if (r.kind != 0 || !(r.ratio >= 1e-36 && r.ratio <= 1e36)) __builtin_trap();
    if (r.name[63] != 0 || r.key[15] != 0 || r.abbreviation[15] != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  StartMeasureFuzzFolder(argc, argv);
  if (!GetUserDataPath(g_unitFile, u".unit")) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClearMeasureFuzzFolder();
  {
    std::ofstream out(g_unitFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  ResetLengthUnitsForTest();
  LoadUnitsFile();
  CheckTable();
  // The used records have no padding: they compare byte by byte.
  static_assert(sizeof(LengthUnitRecord) == 208);
  const int n = UsedLengthUnitCount();
  LengthUnitRecord before[kLengthUnitCount];
  std::memcpy(before, lengthUnits, sizeof before);
  const int32_t unit = currentLengthUnit, angle = angleUnit;
  if (!SaveUnitsFile()) __builtin_trap();
  ResetLengthUnitsForTest();
  LoadUnitsFile();
  if (UsedLengthUnitCount() != n || std::memcmp(before, lengthUnits, sizeof(LengthUnitRecord) * size_t(n)) != 0 ||
      unit != currentLengthUnit || angle != angleUnit)
    __builtin_trap();
  return 0;
}
