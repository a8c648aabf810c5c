/*
 * Gathers the capture settings from the pane, the profile and the process's tables into one
 * read-only copy for other threads.
 */
#include "app/view/CaptureSnapshot.h"

#include "app/core/Profile.h"
#include "app/shell/Magnification.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ViewEnv.h"

std::shared_ptr<const CaptureSnapshot> TakeCaptureSnapshot() {
  auto s = std::make_shared<CaptureSnapshot>();
  s->files = TheCaptureFileSettings();
  s->format = PaneCaptureFormat();
  // Without a profile these four fields keep the defaults of the struct.
  if (const Profile* p = Env().profile) {
    s->bmpAllowed = p->GetInt("Auto", "BMP", 0) != 0;
    s->dpi = p->GetInt("Settings", "CaptureDPI", 0);
    s->fitsStretch = p->GetInt("Settings", "FitsStretch", 1) != 0;
    s->timestampList = p->GetInt("Timestamp", "Txt", 0) != 0;
  }
  GetCurrentCalibrationValue(s->calibration);
  // A copy of the table, so later edits to the process's own do not reach this snapshot.
  s->metadata = std::make_shared<const MetadataTable>(TheMetadataTable());
  return s;
}

std::shared_ptr<const CaptureSnapshot> DefaultCaptureSnapshot() {
  auto s = std::make_shared<CaptureSnapshot>();
  s->metadata = std::make_shared<const MetadataTable>(Env().astronomy);
  return s;
}
