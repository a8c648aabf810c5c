// Control interfaces of a UVC camera as the capture engine hands them out by identifier
// (trelvo_get_interface): the typed video amplifier and camera control, and the pair that
// takes a property number. The caller releases what it got. Flags: 1 automatic, 2 manual.
// Exposure values are base-2 logarithms of seconds (-5 is 1/32 s).
#pragma once

#include "platform/win/WinTypes.h"

inline constexpr IID IID_ICameraControl = {0x2BA1785D, 0x4D1B, 0x44EF, {0x85, 0xE8, 0xC7, 0xF1, 0xD3, 0xF2, 0x01, 0x84}};
inline constexpr IID IID_IVideoProcAmp = {0x4050560E, 0x42A7, 0x413A, {0x85, 0xC2, 0x09, 0x26, 0x9A, 0x2D, 0x0F, 0x44}};
inline constexpr IID IID_IAMCameraControl = {0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr IID IID_IAMVideoProcAmp = {0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};

enum UvcControlFlags : long { kUvcAuto = 1, kUvcManual = 2 };
// Property numbers of the numbered pair.
enum : long { VideoProcAmp_Sharpness = 4, VideoProcAmp_WhiteBalance = 7, VideoProcAmp_Gain = 9,
              VideoProcAmp_PowerlineFrequency = 13, CameraControl_Exposure = 4, CameraControl_AutoExposurePriority = 19 };

class IVideoProcAmp {
 public:
  virtual HRESULT getRange_WhiteBalance(long* min, long* max, long* step, long* def, long* flags) = 0;
  // Colour temperature in kelvin; a device without the control answers not implemented.
  virtual HRESULT get_WhiteBalance(long*, long*) { return E_NOTIMPL; }
  virtual HRESULT put_WhiteBalance(long, long) { return E_NOTIMPL; }
  virtual HRESULT get_Gain(long* value, long* flags) = 0;
  virtual HRESULT put_Gain(long value, long flags) = 0;
  virtual HRESULT getRange_Gain(long* min, long* max, long* step, long* def, long* flags) = 0;
  virtual HRESULT get_Sharpness(long* value, long* flags) = 0;
  virtual HRESULT put_Sharpness(long value, long flags) = 0;
  virtual HRESULT getRange_Sharpness(long* min, long* max, long* step, long* def, long* flags) = 0;
  virtual HRESULT get_PowerlineFrequency(long* value, long* flags) = 0;
  virtual HRESULT put_PowerlineFrequency(long value, long flags) = 0;
  virtual HRESULT getRange_PowerlineFrequency(long* min, long* max, long* step, long* def, long* flags) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IVideoProcAmp() = default;
};

class ICameraControl {
 public:
  virtual HRESULT get_Exposure(long* value, long* flags) = 0;
  virtual HRESULT put_Exposure(long value, long flags) = 0;
  virtual HRESULT getRange_Exposure(long* min, long* max, long* step, long* def, long* flags) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~ICameraControl() = default;
};

// The numbered pair (the same three operations for the amplifier and the camera control).
class IAMVideoProcAmp {
 public:
  virtual HRESULT GetRange(long property, long* min, long* max, long* step, long* def, long* flags) = 0;
  virtual HRESULT Set(long property, long value, long flags) = 0;
  virtual HRESULT Get(long property, long* value, long* flags) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IAMVideoProcAmp() = default;
};

class IAMCameraControl {
 public:
  virtual HRESULT GetRange(long property, long* min, long* max, long* step, long* def, long* flags) = 0;
  virtual HRESULT Set(long property, long value, long flags) = 0;
  virtual HRESULT Get(long property, long* value, long* flags) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IAMCameraControl() = default;
};
