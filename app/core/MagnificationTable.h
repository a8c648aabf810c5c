// The magnification table of the microscopy edition as data: the entries the user calibrated and
// the current one. The application keeps the one table and its file; the magnification dialog
// (a module's) edits a copy.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace core {

// One entry of the table as it is stored (104 bytes).
struct MagnificationEntry {
  char16_t name[32];    // zero-terminated, at most 31 characters
  double calibration;   // image pixels per metre
  uint8_t further[32];  // the calibration unit's abbreviation (16 UTF-16 units) first; the rest kept
};
static_assert(sizeof(MagnificationEntry) == 104);

struct MagnificationTable {
  static constexpr int kRoom = 1024;
  std::array<MagnificationEntry, kRoom> entries{};
  int32_t index = -1;  // current entry, -1 for none

  void Clear();
  // Entries from the first on up to the first empty name.
  int UsedCount() const;
  QString Name(int i) const;
};

// The abbreviation of the unit the entry was calibrated in (empty for none), and its setting
// (cut to 15 units).
QString EntryUnit(const MagnificationEntry& entry);
void SetEntryUnit(MagnificationEntry& entry, const QString& abbreviation);

}  // namespace core
