// A picture larger than any frame that the fake engine's frames can be cut from, as a camera
// sees a slide while the stage moves: coloured discs of varied sizes on a shaded ground with a
// fine grain, nowhere repeating, so that frames cut at nearby places overlap recognisably.
#pragma once

#include <cstdint>

namespace trelvo {

class FakeEngine;

// Blue, green and red of the scene at (x, y), y counted from the top; any coordinates.
void PanScenePixel(int x, int y, uint8_t bgr[3]);
// Delivers one frame (the engine's size) cut from the scene with its top-left corner at
// (left, top) to every started fake source, on the calling thread. Returns how many got it.
int PushPanFrame(FakeEngine& engine, int left, int top);

}  // namespace trelvo
