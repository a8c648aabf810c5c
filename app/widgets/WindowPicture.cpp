/*
 * Paints the widget off screen with QWidget::grab and packs the resulting image.
 */
#include "app/widgets/WindowPicture.h"

#include <QWidget>

#include "app/core/PackedDib.h"

PackedDib* DibFromWindowClient(QWidget* window) {
  if (!window) return nullptr;
  return DibFromBitmap(window->grab().toImage());
}
