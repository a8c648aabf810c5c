#include "app/view/CaptureSnapshot.h"

#include <mutex>

#include "app/core/Profile.h"
#include "app/shell/Magnification.h"
#include "app/view/ViewEnv.h"

namespace {

struct SnapshotSlot {
  std::mutex mu;
  std::shared_ptr<const CaptureSnapshot> current;
};
// Never destroyed: a save worker may still read it at exit.
SnapshotSlot& TheSnapshotSlot() {
  static SnapshotSlot& slot = *new SnapshotSlot;
  return slot;
}

}  // namespace

void PublishCaptureSnapshot() {
  auto s = std::make_shared<CaptureSnapshot>();
  s->files = TheCaptureFileSettings();
  if (const Profile* p = Env().profile) {
    s->bmpAllowed = p->GetInt("Auto", "BMP", 0) != 0;
    s->dpi = p->GetInt("Settings", "CaptureDPI", 0);
    s->fitsStretch = p->GetInt("Settings", "FitsStretch", 1) != 0;
    s->timestampList = p->GetInt("Timestamp", "Txt", 0) != 0;
  }
  GetCurrentCalibrationValue(s->calibration);
  s->metadata = std::make_shared<const MetadataTable>(TheMetadataTable());
  SnapshotSlot& slot = TheSnapshotSlot();
  std::lock_guard lock(slot.mu);
  slot.current = std::move(s);
}

std::shared_ptr<const CaptureSnapshot> CurrentCaptureSnapshot() {
  SnapshotSlot& slot = TheSnapshotSlot();
  std::lock_guard lock(slot.mu);
  if (!slot.current) {
    // Nothing taken yet: the defaults, with an empty table of this edition.
    auto s = std::make_shared<CaptureSnapshot>();
    s->metadata = std::make_shared<const MetadataTable>(Env().astronomy);
    slot.current = std::move(s);
  }
  return slot.current;
}
