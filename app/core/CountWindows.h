// What the windows take from the counting module's windows: the marks of an image's manual-count
// dialog for the export, and the count result pane. A service of the module registry; without it
// an export carries no count marks. Every call has a default that does nothing.
#pragma once

#include "app/core/DocumentKey.h"
#include "app/core/MeasurementServices.h"

class QPainter;
class QWidget;

namespace core {

class CountWindows {
 public:
  virtual ~CountWindows() = default;
  // The marks of the image's manual-count dialog at zoom 1:1.
  virtual void DrawManualCountMarks(DocumentKey document, QPainter& painter, int weight, int size) {
    (void)document, (void)painter, (void)weight, (void)size;
  }
  // The manual-count export dialog over `parent`, starting from the given values; false after
  // Cancel. Without a dialog the values stay as they are.
  virtual bool ManualCountExportDialog(DocumentKey document, QWidget* parent, int imageHeight, ExportOptions& options) {
    return (void)document, (void)parent, (void)imageHeight, (void)options, true;
  }
  // The count result pane lets go of any image.
  virtual void DetachResultPane() {}
};

}  // namespace core
