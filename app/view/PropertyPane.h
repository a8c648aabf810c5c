// The Properties pane: the Properties grid in its dock, turning each measurement change into
// the cheapest refresh of the grid that fits it. A hidden pane holds no rows; showing it
// rebuilds the grid from the selection.
#pragma once

#include <QWidget>

#include "app/measure/layers/Layers.h"
#include "app/view/PropertyList.h"

namespace core {
class ModuleRegistry;
}

class CPropertyPane : public QWidget, public MeasureChangeListener {
 public:
  explicit CPropertyPane(QWidget* parent);
  ~CPropertyPane() override;

  CPropertyList* List() const { return list_; }
  // The refresh of a change code (`extra` as the hub hands it).
  void Refresh(int code, void* extra);

  // ---- MeasureChangeListener ----
  void OnMeasureChanged(CLayerSet* set, int code, void* extra) override;
  void OnActiveSetChanged() override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  CPropertyList* list_;
};

// Refreshes the grid of every shown Properties pane (the measurement panes' reset).
void RefreshPropertyPanes();

// The Properties pane for the main frame's Properties dock.
void RegisterPropertyPane(core::ModuleRegistry& registry);
