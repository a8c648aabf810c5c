/*
 * Decides what a drag over the frame may do and carries out the drop. Both functions look at files
 * first, then an image, then the private drag format, and the first kind present settles the
 * matter. Files and the capture command are posted as messages, while an image goes straight to
 * the callback.
 */
#include "app/frame/DropTarget.h"

#include "app/shell/FileKinds.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"

#include <QMimeData>
#include <QUrl>
#include <QtEndian>

namespace {

QStringList LocalFiles(const QMimeData* data) {
  QStringList out;
  // Web addresses and other non-local entries are dropped here, so the callers deal with file
  // paths alone.
  for (const QUrl& u : data->urls()) {
    if (!u.isLocalFile()) continue;
    const QString p = u.toLocalFile();
    // Names longer than the platform's path limit are skipped.
    if (!p.isEmpty() && p.size() < 4096) out << p;
  }
  return out;
}

bool AcceptsFile(const QString& p, const DropContext& ctx) {
  return MatchesEditionPattern(p, ctx.astronomy) || KnownImageExtension(p) ||
         (!ctx.liveCaptureActive && IsDroppableFileName(p));
}

QImage DroppedImage(const QMimeData* data) {
  // The result is null when there is no image or it does not convert, so callers test isNull.
  if (!data->hasImage()) return {};
  return qvariant_cast<QImage>(data->imageData());
}

}  // namespace

DropEffect EvaluateDrag(const QMimeData* data, const DropContext& ctx) {
  if (!data || ctx.blocked) return DropEffect::None;
  if (data->hasUrls()) {
    // One acceptable file is enough for the whole drag to be accepted.
    for (const QString& p : LocalFiles(data))
      if (AcceptsFile(p, ctx)) return DropEffect::Move;
    return DropEffect::None;
  }
  if (data->hasImage()) return DroppedImage(data).isNull() ? DropEffect::None : DropEffect::Copy;
  if (data->hasFormat(kPrivateDragFormat)) return DropEffect::Copy;
  return DropEffect::None;
}

bool PerformDrop(const QMimeData* data, const DropContext& ctx, QObject* frame,
                 const std::function<void(const QImage&)>& openImage) {
  if (!data) return false;
  if (data->hasUrls()) {
    bool posted = false;
    for (const QString& p : LocalFiles(data)) {
      if (MatchesEditionPattern(p, ctx.astronomy))
        posted |= ui::Post(frame, msg::kOpenFile, 0, 0, std::make_unique<ui::Boxed<QString>>(p));
      if (KnownImageExtension(p))
        posted |= ui::Post(frame, msg::kOpenFile, 0, 0, std::make_unique<ui::Boxed<QString>>(p));
      else if (IsDroppableFileName(p))
        posted |= ui::Post(frame, msg::kCreatePlaybackWindow, 0, 0, std::make_unique<ui::Boxed<QString>>(p));
    }
    return posted;
  }
  if (data->hasImage()) {
    const QImage img = DroppedImage(data);
    if (img.isNull()) return false;
    if (openImage) openImage(img);
    return true;
  }
  if (data->hasFormat(kPrivateDragFormat)) {
    const QByteArray block = data->data(kPrivateDragFormat);
    // The size is checked before the handle is read from the first four bytes, little-endian: 34
    // 12 00 00 gives 0x1234.
    if (block.size() < 8) return false;
    const uint32_t handle = qFromLittleEndian<uint32_t>(block.constData());
    if (QObject* source = ui::FromHandle(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle))))
      ui::Post(source, msg::kCommand, cmd::kCaptureImage, 0);
    // False even when the command was posted; true is returned for files and images only.
    return false;
  }
  return false;
}
