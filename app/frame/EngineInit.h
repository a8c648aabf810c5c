// The record that starts the capture engine: identity, library names, the message numbers
// the engine posts, the interface switches and the frame's callbacks.
#pragma once

#include <QString>

#include <cstdint>

struct EngineInit {
  QString company, product, version;
  QString cameraLibrary, secondLibrary;
  uint32_t frameEventMsg = 1128, engineEventMsg = 1131, msg1126 = 1126, msg1127 = 1127, msg1137 = 1137;
  uint32_t frameReadyMsg = 2124, captureDoneMsg = 2125, msg2138 = 2138, deviceListMsg = 1164;
  bool astronomy = false, secondLibraryEnabled = false, gige = false, uvc = false, enumByName = false;
  void* notifyWindow = nullptr;
  bool accelerated2d = true;
  int rgbGainMode = 0;
  uint32_t uvcSample = 0;
  bool demosaicCallback = false;  // the machine switch asks for the frame's demosaic callback
};
