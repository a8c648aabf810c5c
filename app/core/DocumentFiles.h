// What a document's Open, Save and Save As leave to the window that shows it: the file formats
// with their readers and writer, the save dialog, the measurement block, the image database and
// the title. The document decides what it reads and keeps, where the image goes and what its
// path and flags become; user-interface thread only.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include "platform/florix/Florix.h"

struct PackedDib;

namespace core {

class ImageDocument;

class DocumentFiles {
 public:
  // Result bits of WriteImage.
  enum WriteResult : int {
    kWroteMeasurements = 0x1,
    kWroteImage = 0x2,
    kWriteReselect = 4,   // the user asked for another format
    kWriteCancelled = 8,  // the user ended the save
  };
  // Answers of UpdateInDatabase.
  enum DatabaseAnswer : int { kNotStored = -1, kDatabaseFailed = 0, kDatabaseUpdated = 1 };

  virtual ~DocumentFiles() = default;

  // ---- opening ----
  // Fills the record a file is read with (whether its measurements are wanted, the colour its
  // transparency is laid over).
  virtual void PrepareRecord(ImageDocument& document, FlorixOptions& record) = 0;
  // A file the window reads its own way (a video frame by frame): its answer; none for the image
  // readers.
  virtual std::optional<bool> OpenOwnWay(ImageDocument& document, const QString& path) = 0;
  // Reads the file's image into `image` (null: none could be read, or the reader put it in place).
  // False when the window told the user already and goes: the document opens nothing.
  virtual bool ReadImage(ImageDocument& document, const QString& path, PackedDib*& image) = 0;
  // The window fits its zoom to the image read and hands it to the document.
  virtual void TakeImage(ImageDocument& document, PackedDib* image) = 0;
  // Whether a file's measurement block goes to the layer set.
  virtual bool WantsMeasurements() const = 0;
  // The image and its calibration are in place, or none could be read: the window lays it out.
  virtual void ImageRead(ImageDocument& document) = 0;
  // No image: the window tells the user with the reader's words and goes.
  virtual void ShowOpenFailure(ImageDocument& document, const QString& path) = 0;
  // The file opened: the window joins the undo history and becomes the current one.
  virtual void Opened(ImageDocument& document) = 0;

  // ---- saving ----
  // An image that came from the image database goes back there while it is connected.
  virtual DatabaseAnswer UpdateInDatabase(ImageDocument& document) = 0;
  // The measurement block a save writes (empty: none); `failed` tells a layer set that could not
  // be written, and the save then stops.
  virtual QByteArray SaveBlock(ImageDocument& document, bool withMeasurements, double calibration, bool* failed) = 0;
  // Whether the file's format holds a measurement block of that size.
  virtual bool HoldsBlock(const QString& path, uint64_t blockSize) const = 0;
  // Writes the image; bits of WriteResult (0: failed, and the user was told).
  virtual int WriteImage(ImageDocument& document, const QString& path, FlorixOptions& record, bool calibration,
                         bool hasExtension) = 0;
  // The save-as dialog: the proposed path in, the chosen one out; may change the record's format
  // options. False when cancelled.
  virtual bool AskSavePath(ImageDocument& document, QString& path, FlorixOptions& record) = 0;
  // Tells the user the file could not be written.
  virtual void ShowSaveFailure(const QString& path) = 0;
  // The written parts are no longer modified (bits of WriteResult).
  virtual void Saved(ImageDocument& document, int bits) = 0;
  // The document took a new path.
  virtual void PathChanged(ImageDocument& document) = 0;
  // A file opened, or saved under a chosen name, joins the recent files.
  virtual void AddRecentFile(const QString& path) = 0;
};

}  // namespace core
