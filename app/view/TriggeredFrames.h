// Frames a trigger run asked for: the engine's frame callback saves them in the background when
// they go to disk (or are raw), and the view's new-frame message counts them, captures them when
// they go to a new window, and hands each to the trigger section.
#pragma once

#include <atomic>
#include <cstdint>

class CScopeFrame;
class CScopeView;
class LiveFrameSink;

// Step 1 of the engine's frame callback (engine thread, inside the sink's latch): true when the
// frame was one a trigger run expected (saved when it goes to disk or is raw).
bool GrabTriggeredFrame(LiveFrameSink& sink);

// The view's new-frame message (2124) for a frame of the source; true when the message is done
// with (a frame of an earlier capture's queue, or the marker that ends that queue).
bool OnTriggeredFrameMessage(CScopeView* view, CScopeFrame* frame, uintptr_t wParam, intptr_t lParam);

// The running number of triggered frames saved under numbered names; a counted run restarts it
// at the configured start.
std::atomic<uint32_t>& TriggerSequenceCounter();
