// The table of object classes by record tag: kept apart from the record reader so the classes
// may use the reader without the reader knowing every class.
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/Point.h"
#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/Line2Object.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/shapes/TextObject.h"

#include <initializer_list>

namespace {

// One row per class: the tags it is built from. Later classes add their rows here.
struct ClassRow {
  std::initializer_list<uint32_t> tags;
  MobjConstructor make;
};
const ClassRow kClassRows[] = {
    {{0}, &Point::Create},
    {{1}, &Angle::Create},
    {{3}, &Rect::Create},
    {{5, 6, 16, 17, 19, 22, 26, 29, 30}, &Poly::Create},
    {{7}, &Text::Create},
    {{10, 11, 12, 13, 21}, &Circle::Create},
    {{8, 9, 14, 20, 23, 25, 27, 28}, &Line2::Create},
    {{15}, &Scalebar::Create},
};

constexpr uint32_t kMaxTag = 30;

}  // namespace

MobjConstructor FindMobjConstructor(uint32_t tag, bool polyMarked) {
  if (tag > kMaxTag) return nullptr;
  // Tags that never had a class.
  if (tag == 2 || tag == 4 || tag == 18 || tag == 24) return nullptr;
  // A tag-3 record marked "POLY" is the three-point rectangle, built by the polygon class.
  if (tag == 3 && polyMarked) tag = 5;
  for (const auto& row : kClassRows)
    for (uint32_t t : row.tags)
      if (t == tag) return row.make;
  return nullptr;
}

