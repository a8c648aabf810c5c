// The Objects page of the measurement options sheet: one property grid with a collapsed group per
// defaults group and per user measurement type, filled from the live settings and written back
// only when the sheet applies the page.
#pragma once

#include "app/measure/ui/MeasureOptionsSheet.h"

#include <cstdint>
#include <vector>

class CGridProperty;
class CPropertyGrid;
struct ObjectsPageRow;

class CPropPage : public CMeasureOptionsPage {
 public:
  // Built-in groups; user measurement types follow them.
  static constexpr int kBuiltinGroups = 30;

  explicit CPropPage(QWidget* parent = nullptr);
  ~CPropPage() override;

  // Writes the rows back in table order; false when a name prefix was refused (the groups before
  // it stay applied, nothing is saved).
  bool Apply() override;
  // The factory value into every row (the settings change only on apply).
  void OnDefaults();
  // Every row again from the live settings (the user's columns or scripts changed).
  void OnDefinitionsChanged() override;
  bool IsModified() const { return modified_; }

  CPropertyGrid* Grid() const;
  // The row at (group, position in the group), or null.
  CGridProperty* Property(int group, int row) const;

 private:
  class PageGrid;
  void BuildGrid();
  PageGrid* grid_;
  std::vector<ObjectsPageRow> rows_;
  bool modified_ = false;
  // Defaults also put back the prefix that no row shows (the second N/C ratio's).
  bool resetHiddenPrefix_ = false;
};
