/*
 * Packs an image as mime data in two forms and runs a drag with it. StartImageDrag builds the data
 * first and starts no drag without it.
 */
#include "app/widgets/DragImage.h"

#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QWidget>

#include "app/widgets/DragImageHelper.h"
#include "app/core/PackedDib.h"
#include "platform/florix/Florix.h"

QMimeData* MakeImageMimeData(const PackedDib* image) {
  if (!image) return nullptr;
  FlorixOptions o{};
  o.format = FLORIX_BMP;
  void* bytes = nullptr;
  size_t size = 0;
  if (FAILED(Florix_SaveMemory(image, &o, &bytes, &size)) || !bytes) return nullptr;
  auto* data = new QMimeData;
  data->setData("image/bmp", QByteArray(static_cast<const char*>(bytes), qsizetype(size)));
  // QByteArray has made its own copy, so the encoder's buffer can go.
  Florix_Free(bytes);
  data->setImageData(DibToQImage(image));
  return data;
}

Qt::DropAction StartImageDrag(QWidget* source, const PackedDib* image) {
  QMimeData* data = MakeImageMimeData(image);
  if (!data || !source) {
    // No drag has taken the data over yet, so it is freed here; it may be null.
    delete data;
    return Qt::IgnoreAction;
  }
  // Qt disposes of the drag object, which in turn owns the mime data.
  auto* drag = new QDrag(source);
  drag->setMimeData(data);
  // The list the drag leaves from is its picture; without one the desktop's plain drag shows.
  InitializeDragImageFromWindow(source, source->mapFromGlobal(QCursor::pos()), drag);
  return drag->exec(Qt::CopyAction, Qt::CopyAction);
}
