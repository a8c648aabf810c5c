#include "app/core/MagnificationTable.h"

#include "platform/win/Utf.h"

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

}  // namespace core
