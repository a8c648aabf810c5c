// Saving images from the views: the one writer every save ends in, the save-as dialog's filter
// and remembered extension, the quick-save rename prompt, and the dialogs the saves lean on.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "app/core/DocumentFiles.h"
#include "app/core/PackedDib.h"
#include "platform/florix/Florix.h"

class CScopeView;

// Result bits of CScopeView::WriteImageFile: the document's.
enum WriteResult : int {
  kWroteMeasurements = core::DocumentFiles::kWroteMeasurements,
  kWroteImage = core::DocumentFiles::kWroteImage,
  kWriteReselect = core::DocumentFiles::kWriteReselect,    // the user asked for another format
  kWriteCancelled = core::DocumentFiles::kWriteCancelled,  // the user ended the save
};

// Answers of the format reminder.
enum FormatReminderAnswer : int { kReminderContinue = 1, kReminderCancel = 2, kReminderReselect = 3 };

// What the saves take from dialogs and modules that live elsewhere. Unset members fall back to
// a plain file dialog, a question through the prompter, and no measurement block.
struct SaveDialogs {
  // The save-as dialog: the proposed path in, the chosen one out; the filter entries
  // ("text (patterns)") with the first one selected; the default extension without dot. May
  // change the record's format options. False when cancelled.
  std::function<bool(CScopeView* view, QString& path, const QStringList& filters, const QString& defaultExt,
                     FlorixOptions& record)>
      saveAs;
  // The reminder that the chosen format cannot hold the measurements (block of blockSize bytes).
  // dontRemind: its check box.
  std::function<int(uint64_t blockSize, bool& dontRemind)> formatReminder;
  // The serialised measurement layers of a view (empty without layers or objects);
  // withMeasurements: the objects too, else the calibration only.
  std::function<QByteArray(CScopeView* view, bool withMeasurements)> measurementBlock;
};
SaveDialogs& TheSaveDialogs();

// The filter entries of the save-as dialog for an image ("description (patterns)", the FITS or
// RAW entry, all supported, all files); raw: a compressed (raw) image.
QStringList SaveAsFilterList(const PackedDib* image, bool raw);
// Runs the save-as dialog; on OK the chosen path is in `path`, and its extension is
// remembered under titleext\save (titleext\rawsave for dng and raw; never for tft).
bool RunSaveAsDialog(CScopeView* view, const PackedDib* image, QString& path, FlorixOptions& record);

// Fills the capture hooks of the live windows: saving finished stills and asking for the path
// of a raw capture.
void InstallSaveHooks();

// Asks for a new name of a quick save when the rename prompt is on: false after Cancel, else the
// path with the new name (the extension kept).
bool QuickSaveRename(QString& path);

// The image's calibration as a block on its own (empty at or below 2.2e-16). The calibration
// travels in the record's own field until the layer set serialises one.
QByteArray SerializeCalibrationOnly(double calibration);
