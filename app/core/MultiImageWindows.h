// The multi-image module: focus stacking and stitching (also live over the camera), HDR and the
// mosaic. A service of the module registry; without it these commands do nothing. Every call
// has a default that does nothing and answers "none".
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <vector>

struct PackedDib;

namespace core {

// An open image a job may take: its file (empty when unsaved), the window's image slot (the
// window may replace the image: read it on the user-interface thread) and its calibration.
struct MultiImageInput {
  QString path;
  PackedDib** slot = nullptr;
  double calibration = 0;
};

// The stitch wizard's choice.
struct StitchChoice {
  std::vector<int> chosen;  // indices into the inputs
  // Straighten direction, match confidence, panorama confidence, blend strength, match strength,
  // projection, reserved (0), seam finder, exposure compensation, bundle adjustment.
  int options[10] = {};
};

// How far a long job has come (percent); answers false when the job is to stop. The job's own
// cancel flag goes with it, for a library that watches a flag between its steps: the job
// outlives every call it is handed to.
class JobProgress {
 public:
  explicit JobProgress(const std::atomic<int32_t>& cancel) : cancel_(cancel) {}
  virtual ~JobProgress() = default;
  virtual bool Report(int percent) = 0;
  const std::atomic<int32_t>& Cancel() const { return cancel_; }

 private:
  const std::atomic<int32_t>& cancel_;
};

class MultiImageWindows {
 public:
  // The operations a module may carry; their commands stay disabled while it carries none.
  enum class Operation { kEdf, kLiveEdf, kStitch, kLiveStitch, kHdr, kMosaic };

  virtual ~MultiImageWindows() = default;
  virtual bool Offers(Operation operation) const { return (void)operation, false; }
  // The live focus-stacking and stitching windows over the camera.
  virtual void OpenLiveEdf() {}
  virtual void StopLiveEdf() {}
  virtual void OpenLiveStitch() {}
  virtual void StopLiveStitch() {}
  // Focus stacking of the images in a window of its own.
  virtual void RunEdf(const std::vector<MultiImageInput>& images, bool calibrationInFile, double calibration) {
    (void)images, (void)calibrationInFile, (void)calibration;
  }
  // Focus stacking of image files (the wizard for files, then the run dialog, which opens the
  // result).
  virtual void RunEdfFiles(const QStringList& paths) { (void)paths; }
  // True when the wizard ended with Finish (the choice filled).
  virtual bool StitchWizard(const std::vector<MultiImageInput>& images, StitchChoice& choice) {
    return (void)images, (void)choice, false;
  }
  // The stitching itself, on a worker thread: the result or null; `progress` answers false to stop.
  virtual PackedDib* Stitch(const StitchChoice& choice, const std::vector<PackedDib*>& images,
                            JobProgress& progress) {
    return (void)choice, (void)images, (void)progress, nullptr;
  }
  // HDR: the chosen input indices, empty on Cancel; then the merge (null: failed).
  virtual std::vector<int> HdrDialog(const std::vector<MultiImageInput>& images) { return (void)images, std::vector<int>{}; }
  virtual PackedDib* Hdr(const std::vector<PackedDib*>& images) { return (void)images, nullptr; }
  // The mosaic window over the images.
  virtual void Mosaic(const std::vector<MultiImageInput>& images) { (void)images; }
  // The focus-stacking size setting changed: an open focus-stacking window re-reads it.
  virtual void EdfSizeChanged() {}
};

// The live focus-stacking and stitching windows, image windows over the camera: provided by the
// views, to which the multi-image module hands its live commands; each window is the current
// one until it stops.
class LiveMultiImageWindows {
 public:
  virtual ~LiveMultiImageWindows() = default;
  virtual void OpenLiveEdf() = 0;
  virtual void StopLiveEdf() = 0;
  virtual void OpenLiveStitch() = 0;
  virtual void StopLiveStitch() = 0;
  // An open focus-stacking window re-reads the size setting.
  virtual void EdfSizeChanged() = 0;
};

}  // namespace core
