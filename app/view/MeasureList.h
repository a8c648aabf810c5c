// The measurement list of the Measurement pane: the rows of the current layer of the current
// layer set (objects, user-defined objects and statistic rows) in the columns of the list
// layout. The model formats each cell when the view paints it and keeps only the row items and
// the statistic cells, which walk the whole layer: those are computed once per change of the
// objects or of the settings they are shown in.
#pragma once

#include "app/measure/layers/Layers.h"
#include "app/measure/list/MeasureRows.h"
#include "app/measure/settings/Definitions.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <string>
#include <unordered_map>
#include <vector>

class CMeasurementPane;

class MeasureListModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The text of a cell as the list shows it.
  QString CellText(int row, int column) const;
  // Rows again from the current layer; columns again from the layout.
  void Reload();
  void SetupColumns();
  void RedrawAll();
  // Only the rows an object change touches: the object's own row; with `valuesChanged` also its
  // group's row and the statistic rows. No record or no object: every row.
  void RedrawObjectRows(const MeasureChangeRecord* record, bool valuesChanged);
  // The values behind the statistic rows changed: they are computed again when next shown.
  void DropStatistics() const { statistics_.clear(); }
  // The slot of a shown column.
  int SlotOf(int column) const { return column >= 0 && column < int(slots_.size()) ? slots_[size_t(column)] : -1; }
  int ItemCount() const { return int(items_.size()); }
  const ListItem* Item(int row) const { return row >= 0 && row < ItemCount() ? &items_[size_t(row)] : nullptr; }
  // The row marked after a selection in the image (-1: none).
  int hotRow = -1;

 private:
  CLayer* Layer() const;
  CLayerSet* set_ = nullptr;
  std::vector<int> slots_;
  std::vector<ListItem> items_;
  int statisticRows_ = 0;
  // What the statistic cells were computed under; another unit, resolution, number format or
  // list of definitions drops them.
  struct StatisticStamp {
    int unit = -1, angle = -1, decimals = -1;
    double resolution = -1;
    const void* rows = nullptr;
    const void* scripts = nullptr;
    size_t scriptCount = 0;
    bool operator==(const StatisticStamp&) const = default;
  };
  StatisticStamp CurrentStamp(const CLayer& layer) const;
  // Statistic cells by (statistic row × positions + slot).
  mutable std::unordered_map<int, std::u16string> statistics_;
  mutable StatisticStamp stamp_;
};

class CMeasureList : public QTableView, public MeasureChangeListener {
 public:
  explicit CMeasureList(CMeasurementPane* pane);
  ~CMeasureList() override;

  MeasureListModel& Model() { return model_; }
  bool SetupColumns();
  void SaveColumnWidths();
  void Reload();
  void RedrawAll() { model_.RedrawAll(); }
  void SyncSelection();
  // The rows' texts joined by tabs and "\r\n" (the selected rows, or all): false when empty.
  bool CopyToClipboard();
  // Removes the objects of the selected rows; true when any went.
  bool DeleteSelectedRows(bool shift);
  // Column menu commands.
  void OnHideColumn(int headerIndex);
  bool OnApplyPreset(int k);
  void OnSavePreset();
  // The header's context menu at a header position (the menu object "menu_1603").
  void OpenColumnMenu(QPoint headerPos, QPoint globalPos);

  void OnMeasureChanged(CLayerSet* set, int code, void* extra) override;
  void OnActiveSetChanged() override;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void OnClick();
  CMeasurementPane* pane_;
  MeasureListModel model_;
};

// A preset that can be applied: damaged or unknown items refused, missing user columns added
// hidden. False: refused.
bool ValidateColumnPreset(ColumnPreset& preset);
