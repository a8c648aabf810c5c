// The Properties grid of the measurement panes: what is selected in the current layer set (one
// object, a typed group whose members are exactly the selection, or two objects and their
// relations) shown as four groups of properties (appearance, geometry, intensity,
// coordinates). Objects describe themselves as property rows; an edit goes back into a copy of
// its row and to the object. Later refreshes compare rows and set values in place where the
// layout holds.
#pragma once

#include <utility>
#include <vector>

#include "app/measure/layers/Layers.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/view/PropertyGrid.h"

class SegmentListExporter;

// Row lists of the data word.
enum PropertyRowList : uint32_t { kListAppearance = 1, kListCoordinates = 2, kListGeometry = 4 };
// Point-list coordinate rows: the number of the point shown.
constexpr int kTagX = 'X', kTagY = 'Y', kTagN = 'N';
// Dialog buttons of text rows.
enum PropertyEditMessage : int { kEditDlgMessage = 1, kEditNameMessage = 2 };

// The rows a grid shows, split by list.
struct GridRows {
  std::vector<PropertyRow> appearance, coordinates, geometry;
  std::vector<QString> intensity;
  void Clear() { *this = GridRows(); }
};
// Splits an object's rows: settings rows to appearance, key points to coordinates, values to
// geometry.
GridRows SplitPropertyRows(const CPropertyRows& rows);

// Localised caption of an appearance property id (empty above 39).
QString GetPropertyRowName(int id);
// Six texts of an object's intensity statistics: count, mean, minimum, maximum, deviation and
// sample deviation.
std::vector<QString> FormatIntensityStatistics(const IntensityStats& stats);

// Selection queries over a layer set.
Mobj* GetSingleSelectedObject(const CLayerSet* set);
std::pair<Mobj*, Mobj*> GetSelectedPair(const CLayerSet* set);
// The typed group of the first selected object's layer whose members are exactly the selection.
const CMobjGroup* GetSelectedGroup(const CLayerSet* set);
bool SnapshotSelectedGroup(const CLayerSet* set, CMobjGroup& out);
// A group's rows: settings (mask bit 0) and script values (bit 2); none without an own label.
bool FillGroupPropertyRows(CPropertyRows& rows, uint32_t mask, CMobjGroup& group, bool useCache);
// The layer's group with the copy's members takes the label keys (17), the member-label flag
// (37) or the label line colour (38) of the row; the copy follows. Change 13 after a change.
bool ApplyGroupProperty(CLayer& layer, CMobjGroup& groupCopy, const PropertyRow& row);

class CPropertyList : public CPropertyGrid {
 public:
  explicit CPropertyList(QWidget* parent = nullptr);
  ~CPropertyList() override;

  // What to show from the current set's selection; the same object again rebuilds nothing.
  void Refresh();
  // The shown object's coordinates, geometry and intensity (group, pair: geometry) again.
  void RefreshObjectValues();
  // The geometry again (a scale bar: its appearance).
  void RefreshGeometry();
  // New values into the existing appearance properties.
  void UpdateAppearance(const std::vector<PropertyRow>& rows);
  // Appearance only (codes 13 and 16): applied when the layout holds.
  void RefreshAppearanceOnly();
  // Intensity items (code 22).
  void RefreshIntensity();
  // Empties the four groups (they stay); `rows` also forgets the kept rows.
  void ClearGroups(bool rows);
  // Forgets the shown object, pair and group.
  void Forget();

  Mobj* ShownObject() const { return object_; }
  std::pair<Mobj*, Mobj*> ShownPair() const { return {pairA_, pairB_}; }
  bool GroupShown() const { return group_.combinationKey != nullptr; }
  const CMobjGroup& ShownGroup() const { return group_; }
  const GridRows& LastRows() const { return rows_; }
  CGridProperty* Group(int index) const { return GetProperty(index); }

  // The segment-list export (null: the program's own).
  SegmentListExporter* exporter = nullptr;

  void OnPropertyChanged(CGridProperty* property) override;
  void OnEditDialog(CGridProperty* property, int message, int argument) override;

 private:
  void ShowObject(Mobj* object);
  void ShowGroup(const CMobjGroup& group);
  void ShowPair(Mobj* a, Mobj* b);
  void BuildAppearance();
  void BuildGeometry();
  void BuildIntensity();
  void BuildCoordinates();
  void FillLabelOptions(CGridLabelProperty& p, const PropertyRow& row) const;
  void FillSegmentCombo(CGridSegmentProperty& p, const PropertyRow& row) const;
  void UpdateGeometry(const std::vector<PropertyRow>& rows);
  void UpdateCoordinates(const std::vector<PropertyRow>& rows);
  void RefreshGeometryRows(std::vector<PropertyRow> rows);
  void ApplyRow(const PropertyRow& row, bool groupAware);
  void WriteAppearance(CGridProperty* p, size_t index);
  void WriteCoordinate(CGridProperty* p, size_t index);
  void WriteSegmentChoice(CGridProperty* p, size_t index);
  void Rename();
  CLayerSet* ShownSet() const;

  Mobj* object_ = nullptr;
  Mobj* pairA_ = nullptr;
  Mobj* pairB_ = nullptr;
  CMobjGroup group_;
  GridRows rows_;
  bool writing_ = false;
};
