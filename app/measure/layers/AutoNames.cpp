// Automatic object names: numbered per name prefix text in layer order, counted once for the
// whole layer.
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/NamePrefixes.h"

int CLayer::AutoNameNumber(const Mobj* object) const {
  if (nameNumbers_.size() != objects_.size() || namePrefixGeneration_ != NamePrefixGeneration()) {
    namePrefixGeneration_ = NamePrefixGeneration();
    // Prefixes of the same text count together.
    int sameText[kNamePrefixCount];
    for (int i = 0; i < kNamePrefixCount; ++i) {
      sameText[i] = i;
      const QString text = GetNamePrefix(i);
      for (int j = 0; j < i; ++j)
        if (GetNamePrefix(j) == text) {
          sameText[i] = j;
          break;
        }
    }
    int counts[kNamePrefixCount] = {};
    nameNumbers_.assign(objects_.size(), 0);
    for (size_t i = 0; i < objects_.size(); ++i) {
      const int p = NamePrefixIndex(objects_[i]->GetMeasureType());
      const int k = p >= 0 && p < kNamePrefixCount ? sameText[p] : 0;
      nameNumbers_[i] = ++counts[k];
    }
    nextNameLookup_ = 0;
  }
  // Names are mostly asked for in layer order.
  size_t at = nextNameLookup_;
  if (at >= objects_.size() || objects_[at].get() != object) {
    const int found = IndexOfObject(object);
    if (found < 0) return 0;
    at = size_t(found);
  }
  nextNameLookup_ = at + 1;
  return nameNumbers_[at];
}
