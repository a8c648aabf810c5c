#include "app/widgets/DragImageHelper.h"

#include <QDrag>
#include <QPixmap>
#include <QWidget>

#include <algorithm>

HRESULT InitializeDragImageFromWindow(QWidget* window, QPoint point, QDrag* drag) {
  if (!window || !drag) return E_FAIL;
  const QPixmap picture = window->grab();
  if (picture.isNull()) return E_FAIL;
  drag->setPixmap(picture);
  // The hot spot stays on the picture even when the point lies outside the window.
  drag->setHotSpot(QPoint(std::clamp(point.x(), 0, picture.width() - 1), std::clamp(point.y(), 0, picture.height() - 1)));
  return S_OK;
}
