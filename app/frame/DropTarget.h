// What may be dropped on the main window and what a drop posts: files become open requests
// to the main frame, images open in new windows, and the program's own drag format asks the
// window it came from to capture an image.
#pragma once

#include <QImage>
#include <QString>

#include <functional>

class QMimeData;
class QObject;

enum class DropEffect { None, Copy, Move };

struct DropContext {
  bool astronomy = false;
  bool liveCaptureActive = false;  // an active capture frame exists
  bool blocked = false;            // a modal state or the thumbnail strip drags its own items
};

DropEffect EvaluateDrag(const QMimeData* data, const DropContext& ctx);
// Posts the open messages for dropped files to frame, hands a dropped image to openImage.
// True when something was posted or opened.
bool PerformDrop(const QMimeData* data, const DropContext& ctx, QObject* frame,
                 const std::function<void(const QImage&)>& openImage);
