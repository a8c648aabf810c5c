/*
 * Turns the stored column order, widths and shown flags of the measurement list into a checked
 * layout, and back into stored form. Loading reads three registry arrays over their defaults and
 * hands them to one check, which refuses the layout or fills the target. In storage a user column
 * is a position in the column type list, in memory its guid, so the column type and script lists
 * must be loaded before a stored order with user columns is applied. Header texts are filled in by
 * a separate step on the live layout.
 */
#include "app/measure/settings/ListLayout.h"
#include "app/core/Dpi.h"

#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/core/ZoomTable.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"

#include <cstring>

MeasureListLayout measureListLayout;

namespace {

// Indexed by built-in column id. Stored orders hold these ids, so moving an entry would change the
// meaning of saved layouts.
const char* const kHeaderKeys[kBuiltinColumns] = {
    "ids_index",   "ids_name",      "ids_sheet2",   "ids_sheet3",     "ids_sheet4",        "ids_sheet5", "ids_angle",
    "ids_sheet7",  "ids_sheet8",    "ids_sheet9",   "ids_width",      "ids_height",        "ids_ecce",   "ids_avgang",
    "ids_avglength", "ids_starddev", "ids_radius",  "ids_hollowness", "ids_pdegree",       "ids_fratio", "ids_perimeter",
    "ids_ttllength", "ids_segts",   "ids_edges",    "ids_meanintensity", "ids_ncr",        "ids_type",
};

// In bytes, four per entry: 52 covers positions 0..12, and 108 covers 0..26.
const uint32_t kOlderSizes[] = {52, 80, 96, 100, 104, 108};

// One of the three arrays: 512 bytes, or an older size read over the front of `def`. An order
// that exists in another size gets the built-in columns 1..26 where it holds 0.
void ReadLayoutArray(const char* name, uint32_t out[kListPositions], const uint32_t def[kListPositions], bool fillOrder) {
  // Defaults go in first, so a missing value, or the tail behind a shorter one, keeps them.
  std::memcpy(out, def, kListPositions * 4);
  const auto v = MeasureStore()->Get(reg::Scope::User, MeasureKeyPath(), name);
  if (!v) return;
  const size_t size = v->data.size();
  bool older = false;
  for (uint32_t s : kOlderSizes) older |= s == size;
  const bool binary = v->type == reg::Type::Binary;
  if (binary && (size == kListPositions * 4 || older))
    for (size_t i = 0; i < size / 4; ++i)
      out[i] = uint32_t(v->data[4 * i]) | uint32_t(v->data[4 * i + 1]) << 8 | uint32_t(v->data[4 * i + 2]) << 16 |
               uint32_t(v->data[4 * i + 3]) << 24;
  if (binary && size == kListPositions * 4) return;
  // A 52-byte order ends at position 12, so positions 13..26 receive ids 13..26. A missing value
  // has returned earlier and stays all zero.
  if (fillOrder)
    for (int i = 1; i <= 26; ++i)
      if (out[i] == 0) out[i] = uint32_t(i);
}

}  // namespace

const char* ListHeaderKey(int id) { return id >= 0 && id < kBuiltinColumns ? kHeaderKeys[id] : nullptr; }

bool ApplyListLayout(const uint32_t order[kListPositions], const uint32_t widths[kListPositions],
                     const int32_t visible[kListPositions], MeasureListLayout& target) {
  // The first two positions are fixed: column 0, then column 1. This also refuses an all-zero
  // order.
  if (order[0] != 0 || order[1] != 1) return false;
  for (int i = 1; i < kListPositions; ++i)
    for (int j = i + 1; j < kListPositions && order[i] != 0; ++j)
      if (order[i] == order[j]) return false;
  // Zeros may stand only at the end; 0, 1, 5, 0, 7 is refused.
  bool ended = false;
  for (int i = 1; i < kListPositions; ++i) {
    if (order[i] == 0) ended = true;
    else if (ended) return false;
  }
  const int dpi = ScreenDpiX();
  // At 144 DPI a width of 0 becomes 144 and the upper limit is 768; the lower limit of 16 is not
  // scaled.
  const uint32_t defWidth = uint32_t(MulDiv(96, dpi, 96)), maxWidth = uint32_t(MulDiv(512, dpi, 96));
  for (int k = 0; k < kListPositions; ++k) {
    target.visible[k] = visible[k];
    uint32_t w = widths[k];
    if (w == 0) w = defWidth;
    if (w > maxWidth) w = maxWidth;
    if (w < 16) w = 16;
    target.widths[k] = w;
    if (k == 0) {
      target.columns[0] = ListColumnRef{};
      continue;
    }
    const uint32_t e = order[k];
    if (e == 0) break;
    // The position is exchanged for the guid, which still names the column after the list is
    // reordered: 0x80000002 takes the guid of entry 2.
    if (e & kUserColumnFlag) {
      if (!scriptObjectList || !columnTypeList) return false;
      const uint32_t pos = e & ~kUserColumnFlag;
      if (pos >= columnTypeList->size()) return false;
      target.columns[k] = ListColumnRef{0, (*columnTypeList)[pos].guid};
    } else {
      if (e >= uint32_t(kBuiltinColumns)) return false;
      target.columns[k] = ListColumnRef{int32_t(e), {}};
    }
  }
  if (columnTypeList)
    for (const auto& c : *columnTypeList) {
      // Each known column type must appear in the order. The order entry is tested too, because
      // columns past its end may still hold a guid from before.
      bool found = false;
      for (int k = 1; k < kListPositions && !found; ++k)
        found = order[k] != 0 && (order[k] & kUserColumnFlag) && target.columns[k].guid == c.guid;
      if (!found) return false;
    }
  return true;
}

bool LoadListLayoutFromRegistry(MeasureListLayout& layout) {
  if (!MeasureKeyOpen()) return false;
  uint32_t zeros[kListPositions] = {}, visibleDef[kListPositions] = {};
  for (int i = 0; i <= 12; ++i) visibleDef[i] = i == 7 || i == 8 ? 0 : 1;
  uint32_t order[kListPositions], visible[kListPositions], widths[kListPositions];
  ReadLayoutArray("MeasureListOrder", order, zeros, true);
  ReadLayoutArray("MeasureListVisible", visible, visibleDef, false);
  ReadLayoutArray("MeasureListWidth", widths, zeros, false);
  int32_t v[kListPositions];
  for (int i = 0; i < kListPositions; ++i) v[i] = int32_t(visible[i]);
  return ApplyListLayout(order, widths, v, layout);
}

void ResolveListLayoutHeaders() {
  MeasureListLayout& l = measureListLayout;
  for (int k = 0; k < kListPositions; ++k) {
    const ListColumnRef& c = l.columns[k];
    // A guid that finds no column type leaves its header as it was. Id 0 counts as a column only
    // at position 0; elsewhere it marks an empty position.
    if (c.IsUser()) {
      if (ColumnTypeDefinition* t = FindColumnType(c.guid)) {
        l.headers[k] = t->name;
        t->shown = l.visible[k] != 0;
      }
    } else if ((k == 0 || c.id != 0) && c.id < kBuiltinColumns) {
      const char16_t* text = lokyra_string(kHeaderKeys[c.id]);
      l.headers[k] = text ? text : u"";
    }
  }
}

std::array<uint32_t, kListPositions> StoredListOrder(const MeasureListLayout& layout) {
  std::array<uint32_t, kListPositions> order{};
  for (int k = 1; k < kListPositions; ++k) {
    const ListColumnRef& c = layout.columns[k];
    if (c.IsUser()) {
      const int pos = ColumnTypePosition(c.guid);
      // ApplyListLayout accepts zeros only at the end, so a lost column must not stand before a
      // remaining one if the result is to be loaded again.
      order[k] = pos >= 0 ? kUserColumnFlag | uint32_t(pos) : 0;
    } else {
      order[k] = uint32_t(c.id);
    }
  }
  return order;
}

void SetFactoryListLayout(MeasureListLayout& layout) {
  // The reset empties positions 27 and up, and the header texts until ResolveListLayoutHeaders
  // runs.
  layout = MeasureListLayout{};
  const uint32_t w = uint32_t(MulDiv(96, ScreenDpiX(), 96));
  for (int i = 0; i < kBuiltinColumns; ++i) {
    layout.columns[i] = ListColumnRef{i, {}};
    layout.visible[i] = i < 13 ? 1 : 0;
    layout.widths[i] = w;
  }
}
