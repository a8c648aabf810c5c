// The calibration dialog a document's view lays its calibration line for. While no module
// provides it no dialog is ever open, and Calibrate opens none.
#pragma once

namespace core {

class ImageDocument;

class CalibrationDialog {
 public:
  virtual ~CalibrationDialog() = default;
  virtual bool IsOpen(const ImageDocument& document) const = 0;
  // Opens the dialog with the line (image pixels: x1, y1, x2, y2); false when none opened.
  virtual bool Open(ImageDocument& document, int objectiveIndex, const double line[4]) = 0;
  // The line was moved by the mouse.
  virtual void SetLine(ImageDocument& document, const double line[4]) = 0;
  virtual void Close(ImageDocument& document) = 0;
};

}  // namespace core
