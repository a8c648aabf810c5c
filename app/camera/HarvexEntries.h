// Typed view of the second camera library's device entries (bound by name at start-up). The
// device record comes back by value.
#pragma once

#include "app/camera/CameraControlState.h"
#include "platform/win/WinTypes.h"

#include <cstdint>

struct HarvexApi;

// A decoded video frame (pixels and their 40-byte header), on the library's thread; both null
// at the end of the video.
typedef void (*HarvexFrameCallback)(const void* pixels, const BITMAPINFOHEADER* header, void* context);

struct HarvexEntries {
  using GetDevice = HarvexDeviceRecord (*)(void* camera);
  using GetPara = int32_t (*)(void* camera, int32_t parameter, int32_t* value);
  using PutPara = int32_t (*)(void* camera, int32_t parameter, int32_t value);
  using GetFlag = int32_t (*)(void* camera, int32_t* value);
  using PutFlag = int32_t (*)(void* camera, int32_t value);
  using GetSize = int32_t (*)(void* camera, int32_t* width, int32_t* height);
  using GetSizeById = int32_t (*)(const HarvexDeviceRecord* device, int32_t index, int32_t* width, int32_t* height);

  GetDevice getDevice = nullptr;
  GetPara getPara = nullptr;
  PutPara putPara = nullptr;
  GetFlag getChrome = nullptr, getHFlip = nullptr, getVFlip = nullptr, getNegative = nullptr;
  PutFlag putChrome = nullptr, putHFlip = nullptr, putVFlip = nullptr, putNegative = nullptr;
  GetSize getSize = nullptr, getCapSize = nullptr;
  GetSizeById getSizeById = nullptr;
  using GetCodec = int32_t (*)(const HarvexDeviceRecord* device, int32_t* codes);
  GetCodec getCodec = nullptr;

  // Video files: the path as UTF-8 (a leading "*" marks a file), one frame per Step.
  using Open = void* (*)(const char* path);
  using StartPushMode = HRESULT (*)(void* video, HarvexFrameCallback callback, const void* reserved, void* context);
  using Control = HRESULT (*)(void* video);
  using GetCount = HRESULT (*)(void* video, int64_t* frames);
  Open open = nullptr;
  StartPushMode startPushMode = nullptr;
  Control step = nullptr, stop = nullptr;
  GetCount getDuration = nullptr, getPos = nullptr;

  static HarvexEntries From(const HarvexApi& api);
};
