/*
 * Maps numbered measurement changes onto refreshes of one grid child, from a full look at the
 * selection down to a single group of values. The pane listens for changes from construction to
 * destruction, so codes also arrive while it is hidden; most are dropped then, because showEvent
 * empties the grid and builds it again from the current selection. The grid fills the pane except
 * for a one-pixel border, which the pane paints itself.
 */
#include "app/view/PropertyPane.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>

#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"

CPropertyPane::CPropertyPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QString("pane_%1_body").arg(cmd::kPropertiesPane));
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(150, 120);
  list_ = new CPropertyList(this);
  // A right click on the grid only focuses it.
  list_->setContextMenuPolicy(Qt::PreventContextMenu);
  list_->viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
  AddMeasureChangeListener(this);
}

// Ends the registration made in the constructor, so no change is sent to a destroyed pane.
CPropertyPane::~CPropertyPane() { RemoveMeasureChangeListener(this); }

void CPropertyPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  list_->setGeometry(1, 1, std::max(0, width() - 2), std::max(0, height() - 2));
}

void CPropertyPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(list_->geometry().adjusted(-1, -1, 1, 1), palette().window());
}

void CPropertyPane::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  list_->setFocus();
}

void CPropertyPane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  list_->ClearGroups(false);
  // Refresh rebuilds nothing for an object it already shows, so without this the groups just
  // emptied would stay empty.
  list_->Forget();
  list_->Refresh();
}

void CPropertyPane::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  list_->ClearGroups(true);
  list_->Forget();
}

void CPropertyPane::Refresh(int code, void* extra) {
  (void)extra;
  // Handled before the visibility test, so these reach a hidden pane too, and before the limit of
  // 27, which would drop 30.
  if (code == 0 || code == 1 || code == 2 || code == 30) {
    list_->Refresh();
    return;
  }
  if (!isVisible() || code > 27) return;
  switch (code) {
    case 3: case 17: case 18: case 19: case 20: list_->RefreshGeometry(); break;
    case 5: case 6: case 8: case 10: case 11: case 14: case 27: list_->Refresh(); break;
    case 12: case 24: case 25: list_->RefreshObjectValues(); break;
    case 13: case 16: list_->RefreshAppearanceOnly(); break;
    // Forgetting first forces a rebuild even when the same object is still selected.
    case 21:
      list_->Forget();
      list_->Refresh();
      break;
    case 22:
      list_->RefreshGeometry();
      list_->RefreshIntensity();
      break;
    default: break;
  }
}

void CPropertyPane::OnMeasureChanged(CLayerSet* set, int code, void* extra) {
  (void)set;
  Refresh(code, extra);
}

void CPropertyPane::OnActiveSetChanged() {
  if (isVisible()) list_->Refresh();
}

void RefreshPropertyPanes() {
  for (QWidget* top : QApplication::topLevelWidgets())
    for (CPropertyPane* pane : top->findChildren<CPropertyPane*>())
      if (pane->isVisible()) pane->List()->Refresh();
}

void RegisterPropertyPane(core::ModuleRegistry& registry) {
  registry.AddPane({cmd::kPropertiesPane, "ids_measurement",
                    [](core::AppContext&, QWidget* parent) -> QWidget* { return new CPropertyPane(parent); }});
}
