// The length unit table (10 built-in units, up to 14 of the user's), the current length and
// angle units, and the unit file that keeps them from one run to the next.
#pragma once

#include <cstddef>
#include <cstdint>

class QString;

struct LengthUnitRecord {
  uint32_t kind = 0;  // 1 built-in, 0 user unit
  uint32_t used = 0;  // 0: free slot
  double ratio = 0;   // units per metre; -1 for pixels
  char16_t name[64] = {};
  char16_t abbreviation[16] = {};
  char16_t key[16] = {};
};

constexpr int kLengthUnitCount = 24;
constexpr int kBuiltinLengthUnits = 10;

extern LengthUnitRecord lengthUnits[kLengthUnitCount];
extern int32_t currentLengthUnit;  // index into lengthUnits; 0 = pixels
extern int32_t angleUnit;          // 0 radians, 1 degrees, 2 multiples of pi

// Fixed key ("px", "m", ...) and name key of built-in unit i (0..9).
const char* BuiltinUnitKey(int i);
const char* BuiltinUnitNameKey(int i);

// A name, abbreviation or key field of a record as text (up to its first zero).
QString LengthUnitText(const char16_t* field, size_t size);

// Used records from record 0 up to the first free one.
int UsedLengthUnitCount();

// Localised built-in texts, then the user units and both settings from the unit file. A damaged
// file drops the user units; it is moved aside and the user is told once.
void LoadUnitsFile();
// Writes the whole table and both settings (current layout) atomically; false on failure.
bool SaveUnitsFile();

// Test hook: the table as at first start (built-in units without texts, degrees, pixels).
void ResetLengthUnitsForTest();
