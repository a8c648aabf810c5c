// Mirror and rotation of finished output images (rows padded to 4 bytes).
#pragma once

#include <cstdint>

#include "sdk/pipeline/Pipeline.h"

template <typename T>
void PlMirror(uint8_t direction, int width, int height, T* image, int channels, bool useIpp);
template <typename T>
void PlFlipRows(int width, int height, T* image, int channels);
template <typename T>
void PlRotate90(T* image, T* work, int width, int height, int channels);
template <typename T>
void PlRotate270(T* image, T* work, int width, int height, int channels);
template <typename T>
void PlRotate180(T* image, int width, int height, int channels);

// Makes sure rotateBuffer holds any frame of the pipeline or the model in either
// orientation; false when it could not be allocated.
template <typename T>
bool PlRotateBuffer(Pipeline<T>& pl);

// Rotation by the first of the flags 0x8, 0x10, 0x20 that is set. The image buffer must hold
// the rotated image (stride of a row of height pixels, times width rows). Returns the
// rotation applied (0, 90, 180 or 270); frames larger than the work buffer are not rotated.
template <typename T>
int PlRotateStep(Pipeline<T>& pl, T* image, int width, int height);

inline void PlMirror8(uint8_t d, int w, int h, uint8_t* img, int ch, bool ipp) { PlMirror<uint8_t>(d, w, h, img, ch, ipp); }
inline void PlMirror16(uint8_t d, int w, int h, uint16_t* img, int ch, bool ipp) { PlMirror<uint16_t>(d, w, h, img, ch, ipp); }
inline void PlFlipRows8(int w, int h, uint8_t* img, int ch) { PlFlipRows<uint8_t>(w, h, img, ch); }
inline void PlFlipRows16(int w, int h, uint16_t* img, int ch) { PlFlipRows<uint16_t>(w, h, img, ch); }
inline void PlRotate90_8(uint8_t* img, uint8_t* work, int w, int h, int ch) { PlRotate90<uint8_t>(img, work, w, h, ch); }
inline void PlRotate270_8(uint8_t* img, uint8_t* work, int w, int h, int ch) { PlRotate270<uint8_t>(img, work, w, h, ch); }
inline void PlRotate90_16(uint16_t* img, uint16_t* work, int w, int h, int ch) { PlRotate90<uint16_t>(img, work, w, h, ch); }
inline void PlRotate270_16(uint16_t* img, uint16_t* work, int w, int h, int ch) { PlRotate270<uint16_t>(img, work, w, h, ch); }
inline void PlRotate180_8(uint8_t* img, int w, int h, int ch) { PlRotate180<uint8_t>(img, w, h, ch); }
inline void PlRotate180_16(uint16_t* img, int w, int h, int ch) { PlRotate180<uint16_t>(img, w, h, ch); }
inline bool PlRotateBuffer8(Pipeline8& pl) { return PlRotateBuffer(pl); }
inline bool PlRotateBuffer16(Pipeline16& pl) { return PlRotateBuffer(pl); }
