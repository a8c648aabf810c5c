// Live frame: the source's region, binning, flip and resolution changes and the read-outs of
// the open source that other windows use.
#include "app/view/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "platform/trelvo/Trelvo.h"
#include "sdk/api/ICam.h"

int CScopeFrame::LiveSourceKind() const {
  const TrelvoSourceRecord* r = liveSource_ ? trelvo_info(liveSource_) : nullptr;
  return r ? r->kind : 0;
}

int CScopeFrame::LiveSourceSubKind() const {
  const TrelvoSourceRecord* r = liveSource_ ? trelvo_info(liveSource_) : nullptr;
  return r ? r->subKind : 0;
}

ICam* CScopeFrame::LiveCamera() const {
  if (!liveSource_ || LiveSourceKind() != 1) return nullptr;
  return static_cast<ICam*>(trelvo_get_interface(liveSource_, nullptr));
}

void CScopeFrame::ReadCameraRegion() {
  ICam* cam = LiveCamera();
  unsigned x = 0, y = 0, w = 0, h = 0;
  if (cam && SUCCEEDED(cam->get_Roi(&x, &y, &w, &h)))
    UpdateRegionSizes(int32_t(w), int32_t(h), int32_t(x), int32_t(y));
  else
    ClearRegionSizes();
}

void CScopeFrame::RegisterSizeMessages() {}
