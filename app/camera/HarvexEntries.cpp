#include "app/camera/HarvexEntries.h"

#include "app/shell/LibraryBinding.h"

namespace {
template <class T>
T As(const HarvexApi& api, const char* name) {
  return reinterpret_cast<T>(api.Entry(name));
}
}  // namespace

HarvexEntries HarvexEntries::From(const HarvexApi& api) {
  HarvexEntries e;
  e.getDevice = As<GetDevice>(api, "get_Device");
  e.getPara = As<GetPara>(api, "get_Para");
  e.putPara = As<PutPara>(api, "put_Para");
  e.getChrome = As<GetFlag>(api, "get_Chrome");
  e.getHFlip = As<GetFlag>(api, "get_HFlip");
  e.getVFlip = As<GetFlag>(api, "get_VFlip");
  e.getNegative = As<GetFlag>(api, "get_Negative");
  e.putChrome = As<PutFlag>(api, "put_Chrome");
  e.putHFlip = As<PutFlag>(api, "put_HFlip");
  e.putVFlip = As<PutFlag>(api, "put_VFlip");
  e.putNegative = As<PutFlag>(api, "put_Negative");
  e.getSize = As<GetSize>(api, "get_Size");
  e.getCapSize = As<GetSize>(api, "get_CapSize");
  e.getSizeById = As<GetSizeById>(api, "get_Size_ById");
  e.getCodec = As<GetCodec>(api, "get_Codec");
  e.open = As<Open>(api, "Open");
  e.startPushMode = As<StartPushMode>(api, "StartPushMode");
  e.step = As<Control>(api, "Step");
  e.stop = As<Control>(api, "Stop");
  e.getDuration = As<GetCount>(api, "get_Duration");
  e.getPos = As<GetCount>(api, "get_Pos");
  return e;
}
