// The open camera as the camera pane and every camera section see it. The pane owns the one
// instance; sections read it through a pointer, so they always see the current camera.
#pragma once

#include "app/engine/HarvexDevice.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct TrelvoSource;

// The public part of the camera library's model record (name pointer, 64-bit flags, speed,
// preview and still counts, ...), copied as the camera hands it out.
struct CameraModelCopy {
  static constexpr size_t kSize = 176;
  uint8_t bytes[kSize];

  uint32_t Word(size_t offset) const {
    uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  }
  uint32_t Lo() const { return Word(8); }
  uint32_t Hi() const { return Word(12); }
  uint64_t Flags() const { return uint64_t(Hi()) << 32 | Lo(); }
  uint32_t PreviewCount() const { return Word(20); }
  uint32_t StillCount() const { return Word(24); }
};

enum BackendKind : int32_t { kBackendNone = 0, kBackendSdk = 1, kBackendHarvex = 2, kBackendEngine = 3, kBackendFile = 4 };

// Activity bits (stored) and event bits (passed with on = 0 only).
enum : uint32_t {
  kActivityRecording = 0x1,
  kEventSourceStarted = 0x2,
  kActivityStillCapture = 0x4,
  kActivityTimeLapse = 0x8,
  kActivityBroadcasting = 0x10,
  kEventPropertyDialog1 = 0x20,
  kEventCameraWindowGone = 0x40,
  kEventTrigger = 0x80,
  kEventPropertyDialog2 = 0x100,
  kActivityLiveStacking = 0x200,
  kActivityLiveStitching = 0x400,
  kActivityFocusStacking = 0x800,
  kActivitySizeChangePending = 0x1000,
};

// Engine family and variant bits.
enum : uint32_t {
  kFamilyFbs = 0x1,
  kFamilyHis = 0x2,
  kFamilyHisGen2 = 0x4,
  kFamilySam = 0x8,
  kFamilyHisGen10 = 0x10,
  kFamilyHisGen11 = 0x20,
  kFamilyLens40 = 0x40,
  kFamilyLens60 = 0x80,
  kFamilyMakerUsb = 0x100,
  kFamilyLens80 = 0x200,
};

struct CameraControlState {
  int32_t backendKind = kBackendNone;
  TrelvoSource* engineHandle = nullptr;
  void* camera = nullptr;  // ICam* for kind 1, the harvex camera handle for kind 2
  uint32_t activityFlags = 0;
  int32_t colorMode = 1;
  HarvexDeviceRecord harvexDevice{};
  CameraModelCopy model{};
  uint32_t familyFlags = 0;
  uint8_t formatType = 1;
  uint8_t previousFormatType = 1;
};
