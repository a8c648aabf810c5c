// The GigE backend's entry points for the library: start and shut-down of the manager and
// the opener of a network camera by its id.
#include "platform/win/Utf.h"
#include "sdk/api/BackendStart.h"
#include "sdk/gige/GConfig.h"
#include "sdk/gige/GImpl.h"
#include "sdk/gige/GMngr.h"

HRESULT gige_init(const char* options, HotplugCallable hotplug) { return gige::gige_init(options, std::move(hotplug)); }

bool gige_destroy() {
  if (!gige::TheManager()) return false;
  gige::gige_fini();
  return true;
}

ICam* new_gcam(const char16_t* id, const char16_t* options) {
  using namespace gige;
  GMngr* m = TheManager();
  if (!m || !id) return nullptr;
  const std::string sid = win::Utf16ToUtf8(id);
  std::shared_ptr<GCam> ch = m->FindCamera(sid);
  if (!ch) return nullptr;
  const GDeviceInfo& info = ch->info();
  GLog(kOptLogInfo, "%s: sid = %s, oem = %s, model = %s", "new_gcam", info.sid.c_str(), info.oem.c_str(),
       info.model.c_str());
  ImplG* impl = MakeImplG(std::move(ch), options);
  ICam* cam = impl ? impl->cam() : nullptr;
  GLog(kOptLogInfo, "%s: h = %p", "new_gcam", static_cast<void*>(cam));
  return cam;
}
