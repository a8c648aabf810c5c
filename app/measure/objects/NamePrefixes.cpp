/*
 * Turns a measurement type into a prefix slot and serves that slot's text from one process-wide
 * cache. The first access fills the whole cache from the module's key, with the built-in table as
 * fallback; later reads and edits work on the cached text. Edits and reloads raise a generation
 * number, by which holders of counted names can tell that theirs are stale.
 */
#include "app/measure/objects/NamePrefixes.h"

#include "app/measure/settings/MeasureModule.h"
#include "platform/win/Utf.h"

#include <mutex>

namespace {

const char16_t* const kDefaultPrefixes[kNamePrefixCount] = {
    u"",  u"Pt", u"A",  u"L",  u"R",  u"E",  u"Py", u"P", u"V", u"C",  u"Ar", u"An", u"Tc", u"Cv", u"Pd",
    u"Ch", u"Ph", u"Fr", u"L", u"P", u"P", u"A", u"Cv", u"Py", u"L", u"P", u"V", u"Nc", u"Nc",
};

struct PrefixCache {
  std::once_flag once;
  QString text[kNamePrefixCount];
};
PrefixCache* prefixCache = new PrefixCache;
// Counts the changes of the prefixes: automatic names counted before a change are counted again.
uint32_t namePrefixGeneration = 1;

void LoadNamePrefixes(PrefixCache& cache) {
  // Slot 0 means no automatic name, so it is never read and its text stays empty.
  for (int i = 1; i < kNamePrefixCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "NamePrefix%u", unsigned(i));
    char16_t buffer[64] = {};
    RegReadString(name, buffer, sizeof buffer, u"");
    const size_t n = win::U16Len(buffer);
    // An over-long value is replaced by the default, not cut: 8 units are kept, 9 are not.
    cache.text[i] = n == 0 || n > 8 ? QString::fromUtf16(kDefaultPrefixes[i]) : QString::fromUtf16(buffer, qsizetype(n));
  }
}

PrefixCache& Cache() {
  std::call_once(prefixCache->once, [] { LoadNamePrefixes(*prefixCache); });
  return *prefixCache;
}

}  // namespace

// Types may share a slot, and slots may share a default: types 5, 27 and 30 use slots 3, 18 and
// 24, all "L" until changed separately.
int NamePrefixIndex(int type) {
  switch (type) {
    case 2: return 1;
    case 3: return 2;
    case 5: case 19: case 20: return 3;
    case 6: case 33: return 4;
    case 7: case 31: case 32: return 5;
    case 8: return 6;
    case 10: return 7;
    case 11: case 18: return 8;
    case 13: case 14: case 15: return 9;
    case 12: return 10;
    case 16: case 17: return 11;
    case 21: case 22: return 12;
    case 24: return 13;
    case 35: return 14;
    case 36: return 15;
    case 37: return 16;
    case 38: return 17;
    case 27: case 28: case 29: return 18;
    case 23: return 19;
    case 39: return 20;
    case 4: return 21;
    case 25: return 22;
    case 34: return 23;
    case 30: return 24;
    case 40: return 25;
    case 41: return 26;
    case 42: return 27;
    case 43: return 28;
    default: return 0;
  }
}

QString GetNamePrefix(int index) {
  if (index <= 0 || index >= kNamePrefixCount) return QString();
  return Cache().text[index];
}

QString DefaultNamePrefix(int index) {
  if (index <= 0 || index >= kNamePrefixCount) return QString();
  return QString::fromUtf16(kDefaultPrefixes[index]);
}

void SetNamePrefix(int index, const QString& text) {
  if (index <= 0 || index >= kNamePrefixCount) return;
  // Cache() completes the load first, so a later first read cannot overwrite the new text.
  Cache().text[index] = text;
  ++namePrefixGeneration;
}

uint32_t NamePrefixGeneration() { return namePrefixGeneration; }

void ReloadNamePrefixes() {
  delete prefixCache;
  // A once_flag cannot be rearmed, so the whole cache is replaced to make the next access load
  // again.
  prefixCache = new PrefixCache;
  ++namePrefixGeneration;
}
