// Opening the program's own .tft files into a view: the image goes in first, then the
// measurement block goes to the layer set; a damaged block never undoes the image.
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/core/LayerSet.h"
#include "app/view/DibFunctions.h"
#include "app/view/ViewModules.h"
#include "app/view/ScopeView.h"
#include "app/view/TftFile.h"
#include "app/view/ViewEnv.h"

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// A failed fopen gives an empty handle, and unique_ptr does not call fclose for a null pointer.
// Callers test the handle and read errno straight after.
FilePtr OpenForReading(const QString& path) {
  return FilePtr(std::fopen(QFile::encodeName(path).constData(), "rb"), std::fclose);
}

}  // namespace

// The colour count is put right while the image is still in hand, before the zoom is worked out
// from it and the document takes it. With clearInfo the file options go back to their defaults.
void CScopeView::PlaceReadImage(PackedDib* image, bool clearInfo) {
  if (clearInfo) {
    document_.SetFileOptions(FlorixOptions{});
  }
  FixColourCount(image);
  ApplyInitialZoom(image);
  TakeImage(image);
  UpdateImageLayout(-1);
}

int CScopeView::LoadTftFile(const QString& path, QString& message) {
  message.clear();
  FilePtr f = OpenForReading(path);
  if (!f) {
    message = QString::asprintf("Error code: %d", errno);
    return 0;
  }
  // These 14 bytes decide the layout. The plain reader is handed them as well, since the stream
  // already stands behind them.
  uint8_t head[14];
  if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) {
    message = "Failed to read file";
    return 0;
  }
  const int layout = TftLayoutOf(head);
  if (layout != kTftPlain) {
    // The other two readers open the path again and start at its first byte, so this handle is
    // closed first.
    f.reset();
    tftVariant_ = layout;
    return layout == kTftMarked ? ReadMarkedTft(path) : ReadCompressedTft(path, message);
  }
  tftVariant_ = kTftPlain;
  PackedDib* image = ReadPlainTftImage(f.get(), head, message);
  if (!image) return 0;
  PlaceReadImage(image, false);
  // The layer set reads on from where the image reader left the stream, so nothing may move the
  // file position in between. Its result does not alter the return value: the image is already in
  // place.
  if (core::LayerSet* layers = document_.Layers()) layers->ReadFromFile(f.get());
  return 1;
}

int CScopeView::ReadCompressedTft(const QString& path, QString& message) {
  FilePtr f = OpenForReading(path);
  if (!f) {
    message = QString::fromLocal8Bit(std::strerror(errno));
    return 0;
  }
  // In the astronomy edition the reader gets a null block pointer and the measurement part is
  // skipped.
  const bool measurements = !Env().astronomy;
  std::vector<uint8_t> block;
  PackedDib* image = ReadCompressedTftImage(f.get(), measurements ? &block : nullptr, message);
  if (!image) return 0;
  PlaceReadImage(image, true);
  if (measurements && !block.empty()) {
    core::LayerSet* layers = document_.Layers();
    if (layers) layers->Deserialize(block.data(), block.size());
    const double resolution = layers ? layers->Resolution() : 0;
    // The calibration changes only for a resolution of at least kDoubleEpsilon. A missing layer
    // set counts as 0 and leaves it alone.
    if (resolution >= kDoubleEpsilon) document_.SetCalibration(resolution);
  }
  return 1;
}

int CScopeView::ReadMarkedTft(const QString& path) {
  FilePtr f = OpenForReading(path);
  if (!f) return 0;
  PackedDib* image = ReadMarkedTftImage(f.get());
  if (!image) return 0;
  PlaceReadImage(image, true);
  // The reader leaves the file at the block behind the JPEG.
  if (!Env().astronomy)
    if (core::LayerSet* layers = document_.Layers()) layers->ReadFromFile(f.get());
  return 1;
}
