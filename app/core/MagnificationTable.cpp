/*
 * Looks up and edits entries of a fixed-size magnification table, where the first empty name ends
 * the used part. Text fields are read with a bound, so an entry filled to its last unit is not
 * read past its end.
 */
#include "app/core/MagnificationTable.h"

#include "platform/win/Utf.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace core {

void MagnificationTable::Clear() {
  entries = {};
  index = -1;
}

int MagnificationTable::UsedCount() const {
  int n = 0;
  while (n < kRoom && entries[size_t(n)].name[0] != 0) ++n;
  return n;
}

QString MagnificationTable::Name(int i) const {
  if (i < 0 || i >= kRoom) return QString();
  const char16_t* n = entries[size_t(i)].name;
  return QString::fromUtf16(n, qsizetype(win::U16LenBounded(n, 32)));
}

namespace {
constexpr size_t kUnitRoom = 16;
}  // namespace

QString EntryUnit(const MagnificationEntry& entry) {
  char16_t unit[kUnitRoom];
  std::memcpy(unit, entry.further, sizeof unit);
  return QString::fromUtf16(unit, qsizetype(win::U16LenBounded(unit, kUnitRoom)));
}

void SetEntryUnit(MagnificationEntry& entry, const QString& abbreviation) {
  char16_t unit[kUnitRoom] = {};
  const std::u16string wide = abbreviation.toStdU16String();
  std::copy_n(wide.data(), std::min<size_t>(wide.size(), kUnitRoom - 1), unit);
  // 16 units of 2 bytes fill all 32 bytes, so a shorter abbreviation leaves nothing of the old
  // one.
  std::memcpy(entry.further, unit, sizeof unit);
}

}  // namespace core
