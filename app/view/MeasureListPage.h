// The Measurement list page of the measurement options sheet: the statistic rows, the columns of
// the measurement list and their order, and the export and import of the whole configuration.
#pragma once

#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/ui/MeasureOptionsSheet.h"

#include <array>
#include <vector>

class CDefOptionSheet;
class QCheckBox;
class QListWidget;
class QPushButton;

class CMeasureListPage : public CMeasureOptionsPage {
 public:
  // The statistic switches in the order of their check boxes.
  static constexpr int kStatistics = 6;

  CMeasureListPage(CDefOptionSheet* sheet, QWidget* parent = nullptr);
  bool Apply() override;

  // The column list again from the copy; unless `keepChecks`, the lines' checks go into the copy
  // first. `select` (when not null) selects the first line of that column.
  void FillList(const ListColumnRef* select, bool keepChecks);
  void OnUp();
  void OnDown();
  void OnDefault();
  // The file dialogs, then the file; a file that cannot be used changes nothing and says so.
  void OnExport();
  void OnImport();
  void ExportTo(const QString& path);
  void ImportFrom(const QString& path);
  // The user measurement types' dialog, which applies itself; the pages and lists follow it.
  void OnCustomObject();
  // The user columns' and rows' dialogs, and what refers to their definitions brought up to date
  // after OK.
  void OnCustomColumn();
  void OnCustomRow();
  // The script manager; after OK the pages offer the scripts' label items again.
  void OnCustomCalculation();
  void ApplyColumnTypes(std::vector<ColumnTypeDefinition> columns);
  void ApplyRowTypes(std::vector<RowTypeDefinition> rows);

  // The page's copy of the list layout.
  MeasureListLayout layout;
  QListWidget* columns;
  std::array<QCheckBox*, kStatistics> statistics{};
  QPushButton* up;
  QPushButton* down;

 private:
  void UpdateButtons();
  CDefOptionSheet* sheet_;
};

// The measurement lists of the open Measurement panes: column widths into the live layout, the
// columns and rows again from it, or the rows and selection again.
void SaveMeasureListWidths();
void RebuildMeasureLists();
void ReloadMeasureLists();
