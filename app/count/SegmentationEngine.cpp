/*
 * Wraps the handle-based tarsk_segm C calls in C++ objects. SegmentationEngine keeps the current
 * settings and, in Start, opens a handle for an image; the SegmentationRun it returns passes that
 * handle to each later call and closes it when destroyed. The run turns Qt and standard types into
 * the library's plain arrays, non-zero results into true, and result records into core types.
 */
#include "app/count/SegmentationEngine.h"

#include <cstdlib>

#include "app/core/PackedDib.h"
#include "platform/graventa/TarskSegm.h"

namespace count {

SegmentationRun::~SegmentationRun() { tarsk_segm_fini(handle_); }

void SegmentationRun::AddSplit(PackedDib* image, int id, const std::vector<QPoint>& points) {
  std::vector<SegmPoint> cut;
  cut.reserve(points.size());
  for (const QPoint& p : points) cut.push_back({p.x(), p.y()});
  // An empty list is passed as null with a count of 0, since data() of an empty vector need not be
  // a usable pointer.
  tarsk_segm_split_add(handle_, image, id, cut.empty() ? nullptr : cut.data(), int(cut.size()));
}

void SegmentationRun::Line(PackedDib* image, QPoint from, QPoint to) {
  tarsk_line(handle_, image, from.x(), from.y(), to.x(), to.y());
}

bool SegmentationRun::SelectSplit(PackedDib* image, int id) { return tarsk_segm_split_select(handle_, image, id) != 0; }

void SegmentationRun::RemoveSplit(PackedDib* image, int id) { tarsk_segm_split_remove(handle_, image, id); }

void SegmentationRun::OutImage(PackedDib* image) { tarsk_segm_outimg(handle_, image); }

void SegmentationRun::InImage(PackedDib* image) { tarsk_segm_inimg(handle_, image); }

void SegmentationRun::Render(PackedDib* image, const core::CountRenderClass& cls) {
  // The class carries params and options as untyped pointers, so the caller must have set them to
  // SegmClassParams and SegmClassOptions; nothing checks this.
  tarsk_segm_render(handle_, image, static_cast<const SegmClassParams*>(cls.params),
                    static_cast<const SegmClassOptions*>(cls.options));
}

std::vector<core::CountResultRecord> SegmentationRun::Results() const {
  double area = 0;
  CountResultObject* records = nullptr;
  const int n = tarsk_segm_result(handle_, &area, &records);
  std::vector<core::CountResultRecord> out;
  // The count may be zero or negative; the reserve is clamped because a negative value cast to
  // size_t would request an enormous size, and the loop then does not run.
  out.reserve(size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    const CountResultObject& r = records[i];
    // The library counts rows from the top; labels are drawn with rows from the bottom.
    out.push_back({r.number, r.classIndex, r.x, float(height_ - 1) - r.y, r.area, r.perimeter, r.meanIntensity});
  }
  // The record array is this caller's to release, after the copies are made. free accepts the null
  // that remains when the library sets no array.
  std::free(records);
  return out;
}

// Makes the same library call as Results, so the records must be freed here too although only the
// area is wanted.
double SegmentationRun::ReferenceArea() const {
  double area = 0;
  CountResultObject* records = nullptr;
  tarsk_segm_result(handle_, &area, &records);
  std::free(records);
  return area;
}

void SegmentationRun::Position(int mode, int x, int y, int sizeIndex, core::CountPixel& out) {
  // Preset to -1 so that a position for which the library writes nothing reads as no colour;
  // CountWindowsImpl::PickColour tests red for this.
  int v[3] = {-1, -1, -1};
  tarsk_segm_pos(handle_, mode, x, y, sizeIndex, v);
  out.red = v[0], out.green = v[1], out.blue = v[2];
}

bool SegmentationRun::Process(PackedDib* image, int count, const SegmClassParams* params,
                              const SegmClassOptions* options) {
  return tarsk_segm_pro(handle_, image, count, params, options) != 0;
}

bool SegmentationRun::DeleteClass(PackedDib* image, int index) { return tarsk_segm_del(handle_, image, index) != 0; }

// The result tells CountWindowsImpl::ApplyCountRegion whether to announce changed output to the
// views.
bool SegmentationRun::Region(PackedDib* image, int left, int top, int right, int bottom) {
  return tarsk_segm_roi(handle_, image, left, top, right, bottom) != 0;
}

bool SegmentationRun::Global(PackedDib* image, const std::array<int, 4>& s) {
  return tarsk_segm_global(handle_, image, s[0], s[1], s[2], s[3]) != 0;
}

bool SegmentationRun::Histograms(bool hsv, float* arrays[3], int proposal[3]) {
  return (hsv ? tarsk_segm_histogram_hsv(handle_, arrays, proposal) : tarsk_segm_histogram_rgb(handle_, arrays, proposal)) != 0;
}

// The positions are a contract: UseSettings reads scene, os, withholes and border from the same
// indexes, and a change of order must be made in both.
std::array<int, 4> SegmentationEngine::GlobalSettings() const {
  return {settings_.scene, settings_.os, settings_.withholes, settings_.border};
}

std::array<int, 2> SegmentationEngine::LabelSettings() const { return {settings_.label, settings_.labeltype}; }

// Changes only the stored settings; a run already started gets new global values through its own
// Global call.
void SegmentationEngine::UseSettings(const std::array<int, 4>& global, const std::array<int, 2>& label) {
  settings_.scene = global[0], settings_.os = global[1], settings_.withholes = global[2], settings_.border = global[3];
  settings_.label = label[0], settings_.labeltype = label[1];
}

std::unique_ptr<core::CountRun> SegmentationEngine::Start(PackedDib* image, const std::array<int, 4>& s) {
  if (!image) return nullptr;
  const int handle = tarsk_segm_init(image, s[0], s[1], s[2], s[3]);
  // A zero handle means the library did not start. No run is made then, so the destructor does not
  // get a zero handle from here, and callers must test for null.
  if (!handle) return nullptr;
  return std::make_unique<SegmentationRun>(handle, int(image->biHeight));
}

}  // namespace count
