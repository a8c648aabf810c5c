// Frame alignment and live stacking of the image processing library, over OpenCV.
//
// Frames are the capture engine's: bottom-up rows padded to 4 bytes, three samples a pixel
// (blue, green, red) of 8 or 16 bits.
#pragma once

extern "C" {

// Aligns a 24-bit frame to the reference (same width and height) by a translation found by
// phase correlation of the grey pictures, in place. 0 on success; negative when the
// correlation is too weak to trust (the frame is left as it was) or for bad arguments.
int tarsk_matcher(void* frame, const void* reference, int width, int height);

// The same for the frames of a focus series, which move by a small fraction of the frame at
// most: a shift of more than an eighth of the width or the height is taken for a false match
// (a periodic specimen also matches itself a whole period away) and refused with -4, the frame
// left as it was.
int tarsk_matcher_focus(void* frame, const void* reference, int width, int height);

// Status reports of a live stacker, on the thread that added the frame:
//   kind 0: a stack was written into the frame (stackedFrame non-zero);
//   kind 1: the frame failed the alignment check (planets: weak correlation);
//   kind 2: no stars were found (deep sky);
//   kind 3: the stars did not match the reference stars (deep sky).
// stacked: frames in the stack now; added: frames handed in since start; skipped: frames that
// could not be stacked since start.
typedef void (*GraventaLiveStackStatus)(void* context, int stacked, int added, int skipped, int kind,
                                        int stackedFrame);

enum { GRAVENTA_STACK_ADDITIVE = 1, GRAVENTA_STACK_AVERAGE = 2 };
enum { GRAVENTA_STACK_PLANET = 1, GRAVENTA_STACK_DEEPSKY = 2 };

// A stopped stacker of the last 10 frames with alignment on; null for an unknown mode or type.
void* graventa_livestack_new(int mode, int type, GraventaLiveStackStatus status, void* context);
int graventa_livestack_setalign(void* stacker, int on);
// Frames kept in the stack, 1..99; a smaller number drops the oldest at once.
int graventa_livestack_setnum(void* stacker, int frames);
// Start empties the stack; the next frame becomes the reference.
int graventa_livestack_start(void* stacker);
int graventa_livestack_stop(void* stacker);
// Waits for a running add.
void graventa_livestack_delete(void* stacker);
// Stacks the frame and writes the sum (additive, saturated) or the average of the last frames
// into it. A frame that cannot be stacked, or any frame while stopped, is left as it came.
// 0 when the frame was stacked, negative otherwise.
int graventa_livestack_add(void* stacker, void* pixels, int width, int height, int bitsPerSample);
}
