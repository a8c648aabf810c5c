// The record of an automatic capture: owned by the video window, filled by the capture wizard.
#pragma once

#include <cstdint>

struct AutoCaptureSettings {
  uint8_t avi = 0;
  uint8_t mjpg = 0;
  uint8_t numberingOn = 0;
  int32_t everyFrame = 0;
  int32_t countLimit = 1;
  int32_t interval = 6;     // seconds
  int32_t imageCount = 100;
  int32_t startNumber = 1;
  int32_t quality = 100;
  int32_t frameRate = 5;
  char16_t path[260] = {};  // image folder or AVI file
};
