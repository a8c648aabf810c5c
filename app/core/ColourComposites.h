// What the Dyeing, White Balance and Color Composite commands need of the dye dialog and the
// colour composite dialogs. While no module provides them no dye can be chosen (Dyeing ends as
// on cancel) and no composite dialog opens.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class QWidget;
struct PackedDib;
struct TrelvoSource;

namespace core {

// An image of a still composite: {path text, image, calibration}.
struct CompositeImageEntry {
  QString path;
  const PackedDib* image = nullptr;
  double calibration = 0;
};

class ColourComposites {
 public:
  virtual ~ColourComposites() = default;
  // The dye dialog: the chosen colour (0x00BBGGRR) with the dye name written back, or -1.
  virtual int32_t SelectDyeColor(QWidget* owner, uint32_t colour, QString& dyeName) {
    return (void)owner, (void)colour, (void)dyeName, -1;
  }
  // Whether the still or the live composite dialog is open.
  virtual bool StillCompositeOpen() const { return false; }
  virtual bool LiveCompositeOpen() const { return false; }
  // The open composite dialog that F8 applies (command 1175), or null.
  virtual QWidget* CompositeDialog() const { return nullptr; }
  // The still composite dialog takes the images (the list ends with an empty entry); true when
  // it accepted them (it is shown then).
  virtual bool LoadStillComposite(const std::vector<CompositeImageEntry>& images) { return (void)images, false; }
  // The live composite dialog, reset and started on the live source at the live size.
  virtual void StartLiveComposite(TrelvoSource* source, int colourSource, int width, int height) {
    (void)source, (void)colourSource, (void)width, (void)height;
  }
  // Destroys both composite windows when they exist (the main frame closes).
  virtual void CloseCompositeWindows() {}
  // A camera window is being destroyed: while the live composite exists both composite windows
  // go first (the live one hooks the camera's frames).
  virtual void CameraWindowClosing() {}
};

}  // namespace core
