/*
 * Finds the display name of a measurement type in two steps: first among the types with a single
 * text, then among those whose name joins two texts. Each kind in kObjectKindTable has a name in
 * one of the two tables, so a kind added there needs an entry here as well.
 */
#include "app/measure/settings/MeasureTypeNames.h"

#include "platform/lokyra/Lokyra.h"

#include <array>

const int kObjectKindTable[38] = {2,  3,  4,  5,  19, 20, 27, 28, 29, 30, 6,  33, 7,  32, 31, 8,  34, 40, 10,
                                  23, 11, 18, 12, 13, 14, 15, 16, 17, 21, 22, 24, 25, 35, 36, 37, 38, 42, 43};
const int kScriptColumnTable[17] = {3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

namespace {

struct TypeNameKey {
  int type;
  const char* key;
};
const TypeNameKey kTypeNameKeys[] = {
    {2, "ids_point"},        {3, "ids_angle3p"},      {4, "ids_angle4p"},     {5, "ids_line"},
    {6, "ids_rect2p"},       {7, "ids_ellipse2p"},    {10, "ids_line2"},      {11, "ids_vertical4p"},
    {12, "ids_arc"},         {13, "ids_circle1"},     {14, "ids_circle2"},    {15, "ids_circle3"},
    {16, "ids_annulus2"},    {17, "ids_annulus3"},    {18, "ids_vertical3p"}, {19, "ids_vline"},
    {20, "ids_hline"},       {21, "ids_twocircle3p"}, {22, "ids_twocircle2p"}, {23, "ids_line4"},
    {27, "ids_line3p"},      {28, "ids_vline3p"},     {29, "ids_hline3p"},    {30, "ids_linemulti"},
    {31, "ids_ellipse5p"},   {32, "ids_ellipse3p"},   {33, "ids_rect3p"},     {35, "ids_pdegree"},
    {36, "ids_chollowness"}, {37, "ids_phollowness"}, {38, "ids_fratio"},     {40, "ids_line3"},
};
struct ComposedName {
  int type;
  const char* first;
  const char* second;
};
// The array size and the search loop in GetMeasureTypeName use the literal 6, so a new row means
// changing them too.
const ComposedName kComposedNames[6] = {{8, "ids_polygon", "ids_multicon"}, {24, "ids_curve", "ids_randomcon"},
                                        {25, "ids_curve", "ids_multicon"},  {34, "ids_polygon", "ids_randomcon"},
                                        {42, "ids_ncr", "ids_multicon"},    {43, "ids_ncr", "ids_randomcon"}};

}  // namespace

QString GetMeasureTypeName(int type) {
  for (const TypeNameKey& k : kTypeNameKeys)
    if (k.type == type) return LoText(k.key);
  // The joined names are made once for the run.
  static const auto composed = [] {
    // Built on the first call that finds no single name, and then kept, so later changes of the
    // interface texts don't reach these names, while single names are looked up on each call.
    std::array<QString, 6> names;
    // The two-argument arg fills both places in one pass, so a percent sign inside a text isn't
    // taken for a place marker.
    for (size_t i = 0; i < names.size(); ++i)
      names[i] = QStringLiteral("%1 (%2)").arg(LoText(kComposedNames[i].first), LoText(kComposedNames[i].second));
    return names;
  }();
  for (size_t i = 0; i < 6; ++i)
    if (kComposedNames[i].type == type) return composed[i];
  return QString();
}
