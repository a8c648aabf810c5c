// The second camera library's entry points: one table, bound by name at start-up (the
// library's prefix, "_" and the entry's name). An entry the library lacks stays null; what
// needs it is not offered and it is never called.
#pragma once

#include "app/engine/HarvexDevice.h"
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <string>

// A decoded frame of push mode (24-bit bottom-up rows, 40-byte header); both null at the end.
typedef void (*HarvexFrameCallback)(const void* pixels, const BITMAPINFOHEADER* header, void* context);
// A parameter the camera changed by itself (number, value).
typedef void (*HarvexEventCallback)(int32_t parameter, int32_t value, void* context);
// A still of Capture: the image bytes, their size and the 40-byte header.
typedef void (*HarvexStillCallback)(const void* bytes, uint32_t size, const void* header, intptr_t context);

struct HarvexEntries {
  using Prefix = const char* (*)();
  using Open = void* (*)(const char* path);  // UTF-8; a leading "*" opens a video file
  using PriFlag = HRESULT (*)(uint32_t value, uint32_t mask);
  using StartPushMode = HRESULT (*)(void* handle, HarvexFrameCallback frames, HarvexEventCallback events,
                                    void* context);
  using Call = HRESULT (*)(void* handle);                  // Stop, Step
  using GetCount = HRESULT (*)(void* handle, int64_t* n);  // get_Duration, get_Pos (frames)
  using GetDevice = HarvexDeviceRecord (*)(void* camera);
  using GetPara = int32_t (*)(void* camera, int32_t parameter, int32_t* value);
  using PutPara = int32_t (*)(void* camera, int32_t parameter, int32_t value);
  using GetFlag = int32_t (*)(void* camera, int32_t* value);
  using PutFlag = int32_t (*)(void* camera, int32_t value);
  using GetSize = int32_t (*)(void* camera, int32_t* width, int32_t* height);
  using GetSizeById = int32_t (*)(const HarvexDeviceRecord* device, int32_t index, int32_t* width, int32_t* height);
  using GetCodec = int32_t (*)(const HarvexDeviceRecord* device, int32_t* codes);  // 64 codes out → count
  using Capture = HRESULT (*)(void* camera, int still, HarvexStillCallback callback, intptr_t context);
  using Dfc = HRESULT (*)(void* camera, void* image, int width, int height);

  Prefix prefix = nullptr;
  Open open = nullptr;
  PriFlag priFlag = nullptr;
  StartPushMode startPushMode = nullptr;
  Call stop = nullptr, step = nullptr;
  GetCount getDuration = nullptr, getPos = nullptr;
  GetDevice getDevice = nullptr;
  GetPara getPara = nullptr;
  PutPara putPara = nullptr;
  GetFlag getChrome = nullptr, getHFlip = nullptr, getVFlip = nullptr, getNegative = nullptr;
  PutFlag putChrome = nullptr, putHFlip = nullptr, putVFlip = nullptr, putNegative = nullptr;
  GetSize getSize = nullptr, getCapSize = nullptr;
  GetSizeById getSizeById = nullptr;
  GetCodec getCodec = nullptr;
  Capture capture = nullptr;
  Dfc dfc = nullptr;

  // The table: f(name, member) for every prefixed entry.
  template <class E, class F>
  static void ForEach(E& e, F&& f) {
    f("Open", e.open), f("PriFlag", e.priFlag), f("StartPushMode", e.startPushMode), f("Stop", e.stop);
    f("get_Chrome", e.getChrome), f("get_Duration", e.getDuration), f("get_HFlip", e.getHFlip);
    f("get_Device", e.getDevice), f("get_Negative", e.getNegative), f("get_Para", e.getPara);
    f("get_Size", e.getSize), f("get_CapSize", e.getCapSize), f("get_VFlip", e.getVFlip);
    f("put_Chrome", e.putChrome), f("put_VFlip", e.putVFlip), f("put_HFlip", e.putHFlip);
    f("put_Negative", e.putNegative), f("put_Para", e.putPara), f("get_Pos", e.getPos), f("Capture", e.capture);
    f("get_Codec", e.getCodec), f("Dfc", e.dfc), f("Step", e.step), f("get_Size_ById", e.getSizeById);
  }
  static constexpr int kCount = 24;

  // Binds DllPrefix and every entry under prefix + "_" + name from an opened library.
  void Bind(void* library, const std::string& libraryPrefix);
  // The entry of that name (without the prefix), null when absent or unknown.
  void* Entry(const char* name) const;
};
