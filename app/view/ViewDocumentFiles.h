// The image view's side of its document's Open, Save and Save As: the readers and the writer,
// the dialogs, the title and the window's own state. The opening half is ScopeView.cpp's, the
// saving half ScopeViewSaving.cpp's.
#pragma once

#include <optional>

#include "app/core/DocumentFiles.h"

class CScopeView;

class ViewDocumentFiles : public core::DocumentFiles {
 public:
  explicit ViewDocumentFiles(CScopeView& view) : view_(view) {}

  void PrepareRecord(core::ImageDocument& document, FlorixOptions& record) override;
  std::optional<bool> OpenOwnWay(core::ImageDocument& document, const QString& path) override;
  bool ReadImage(core::ImageDocument& document, const QString& path, PackedDib*& image) override;
  void TakeImage(core::ImageDocument& document, PackedDib* image) override;
  bool WantsMeasurements() const override;
  void ImageRead(core::ImageDocument& document) override;
  void ShowOpenFailure(core::ImageDocument& document, const QString& path) override;
  void Opened(core::ImageDocument& document) override;

  DatabaseAnswer UpdateInDatabase(core::ImageDocument& document) override;
  QByteArray SaveBlock(core::ImageDocument& document, bool withMeasurements, double calibration, bool* failed) override;
  bool HoldsBlock(const QString& path, uint64_t blockSize) const override;
  int WriteImage(core::ImageDocument& document, const QString& path, FlorixOptions& record, bool calibration,
                 bool hasExtension) override;
  bool AskSavePath(core::ImageDocument& document, QString& path, FlorixOptions& record) override;
  void ShowSaveFailure(const QString& path) override;
  void Saved(core::ImageDocument& document, int bits) override;
  void PathChanged(core::ImageDocument& document) override;
  void AddRecentFile(const QString& path) override;

 private:
  CScopeView& view_;
};
