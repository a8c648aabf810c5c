// The Layer pane: the layers of the current layer set as a list (row 0 the background, then one
// row per layer with its visibility, current mark and name), its toolbar and the list's context
// menu. Every change comes back through the measurement change hub, to which the list reacts.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

#include <cstdint>

#include "app/core/ColorRef.h"
#include "app/measure/layers/Layers.h"

class QToolBar;
namespace core {
class ModuleRegistry;
}

// Rows carry nothing of their own: the names and marks are read from the current set.
class LayerListModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Layer count + 1 rows while a set is current, else none.
  void Refill();
  void AppendRow();
  void RemoveLastRow();
  void RedrawRows(int first, int last);

 private:
  int rows_ = 0;
};

class LayerRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class CLayerPane;

class CLayerList : public QTableView, public MeasureChangeListener {
 public:
  explicit CLayerList(CLayerPane* pane);
  ~CLayerList() override;

  LayerListModel& Model() { return model_; }
  // The one selected row, or -1 when none or several are.
  int SelectedRow() const;
  // The row under the last right click (-1: none).
  int contextRow = -1;

  // ---- MeasureChangeListener ----
  void OnMeasureChanged(CLayerSet* set, int code, void* extra) override;
  void OnActiveSetChanged() override;

 protected:
  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // The check glyph of a cell, centred.
  QRect GlyphRect(const QModelIndex& index) const;
  void OpenContextMenu(QPoint at);

  CLayerPane* pane_;
  LayerListModel model_;
  LayerRowDelegate delegate_;
};

class CLayerPane : public QWidget {
 public:
  explicit CLayerPane(QWidget* parent);

  CLayerList* List() const { return list_; }
  QToolBar* ToolBar() const { return toolbar_; }
  // Runs a command of the toolbar or the context menu through the pane's registered rows.
  bool RunCommand(uint32_t id);
  // The toolbar's enable states from the rows.
  void UpdateToolBar();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void AdjustLayout();

  QToolBar* toolbar_;
  CLayerList* list_;
};

// The measurement panes under `frame` take the style's colours: the layer list's background
// (behind its names too) and text.
void ApplyMeasurePaneColors(QWidget* frame, COLORREF text, COLORREF background);

// The Layer pane for the main frame's Layer dock and the rows of its commands.
void RegisterLayerPane(core::ModuleRegistry& registry);
