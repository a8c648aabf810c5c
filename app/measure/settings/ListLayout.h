// Column layout of the measurement list: which columns appear, in which order, how wide and
// whether shown; its registry values and the header texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr int kListPositions = 128;
constexpr int kBuiltinColumns = 27;
constexpr uint32_t kUserColumnFlag = 0x80000000u;

// The column at one position: a built-in id (0..26), or a user column type named by its
// identifier (guid not empty). A user column that no longer resolves counts as none.
struct ListColumnRef {
  int32_t id = 0;
  std::string guid;
  bool IsUser() const { return !guid.empty(); }
  bool operator==(const ListColumnRef&) const = default;
};

struct MeasureListLayout {
  std::array<uint32_t, kListPositions> widths{};
  std::array<int32_t, kListPositions> visible{};
  std::array<std::u16string, kListPositions> headers{};
  std::array<ListColumnRef, kListPositions> columns{};
};

extern MeasureListLayout measureListLayout;

// Header key of built-in column id (0..26); null above.
const char* ListHeaderKey(int id);

// Checks and takes a layout in its stored form (user columns as kUserColumnFlag | position in
// the column type list). False when refused; the target may then be partly rewritten.
bool ApplyListLayout(const uint32_t order[kListPositions], const uint32_t widths[kListPositions],
                     const int32_t visible[kListPositions], MeasureListLayout& target);
// Reads "MeasureListOrder", "MeasureListVisible" and "MeasureListWidth" (512 bytes, or one
// of the older sizes) and applies them to `layout`.
bool LoadListLayoutFromRegistry(MeasureListLayout& layout);
// Header texts of the live layout and the shown flags of the user column types.
void ResolveListLayoutHeaders();
// The stored form of a layout's columns: user columns by their position in the column type
// list (0 when it no longer holds them).
std::array<uint32_t, kListPositions> StoredListOrder(const MeasureListLayout& layout);
// The factory layout: columns 0..26 in order, 0..12 shown, each 96 DPI-scaled pixels wide.
void SetFactoryListLayout(MeasureListLayout& layout);
