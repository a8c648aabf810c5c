// Camera exports with checks or conversions of their own, the pull calls, the handle-less
// services and the host calls on a camera (ExportsChecked.cpp, HostInfo.cpp,
// FirmwareExports.cpp).
#pragma once

#include "sdk/include/ICam.h"

// Declares the C entry points that a host calls with an ICam handle, along with calls that need no
// handle, such as the model lookup, the colour conversions and the calls that name a device by id.
// Frames reach the host by two routes: a pull start registers a window message or an event
// callback and the host then fetches images into its own buffer, while a push start registers a
// data callback. SelfTrigger is only named here because the declarations use pointers to it; code
// that touches its fields needs the full definition.
struct SelfTrigger;

NEMBRA_EXPORT HRESULT Nembra_Stop(ICam* h);
// Returns nothing, so a host cannot learn from it whether the handle was open. A closed handle
// counts as not open, and calls that go through OnCamera then answer it with E_INVALIDARG.
NEMBRA_EXPORT void Nembra_Close(ICam* h);
// The close of Nembra_Close, for the library's own use: an export called from inside the library
// may bind to another copy of it in the host.
void CloseCamera(ICam* h);
NEMBRA_EXPORT HRESULT Nembra_Pause(ICam* h, int pause);
NEMBRA_EXPORT HRESULT Nembra_Snap(ICam* h, unsigned resolution);
NEMBRA_EXPORT HRESULT Nembra_SnapN(ICam* h, unsigned resolution, unsigned count);
NEMBRA_EXPORT HRESULT Nembra_SnapR(ICam* h, unsigned resolution, unsigned count);
// info is an untyped pointer, so the compiler accepts a block of the wrong version. The sizes in
// ExportsCommon.h differ: 40 bytes for V3 and 104 for V4, so a V3-sized block given to a V4 call
// is 64 bytes short.
NEMBRA_EXPORT HRESULT Nembra_TriggerSync(ICam* h, unsigned waitMs, void* buffer, int bits, int rowPitch, void* info);
NEMBRA_EXPORT HRESULT Nembra_TriggerSyncV4(ICam* h, unsigned waitMs, void* buffer, int bits, int rowPitch, void* info);
NEMBRA_EXPORT HRESULT Nembra_WaitImageV3(ICam* h, unsigned waitMs, void* buffer, int still, int bits, int rowPitch,
                                         void* info);
NEMBRA_EXPORT HRESULT Nembra_WaitImageV4(ICam* h, unsigned waitMs, void* buffer, int still, int bits, int rowPitch,
                                         void* info);
NEMBRA_EXPORT HRESULT Nembra_StartPullModeWithWndMsg(ICam* h, HWND window, unsigned message);
NEMBRA_EXPORT HRESULT Nembra_StartPullModeWithCallback(ICam* h, PEVENT_CALLBACK callback, void* ctx);
NEMBRA_EXPORT HRESULT DllStartPullModeWithCallback(ICam* h, PEVENT_CALLBACK callback, void* ctx);
NEMBRA_EXPORT HRESULT DllStartPullModeWithCallbackExt(ICam* h, PEVENT_CALLBACK_EX callback, void* ctx);
// The version in a push start's name is not the version of its callback type: V2 and V3 both take
// PDATA_CALLBACK_V2, and V4 takes PDATA_CALLBACK_V3. Choose the callback by the parameter type.
NEMBRA_EXPORT HRESULT Nembra_StartPushMode(ICam* h, PDATA_CALLBACK_V1 callback, void* ctx);
NEMBRA_EXPORT HRESULT Nembra_StartPushModeV2(ICam* h, PDATA_CALLBACK_V2 callback, void* ctx);
// ctx belongs to the data callback and eventCtx to the event callback. Both are plain void
// pointers, so swapping them still compiles.
NEMBRA_EXPORT HRESULT Nembra_StartPushModeV3(ICam* h, PDATA_CALLBACK_V2 callback, void* ctx, PEVENT_CALLBACK event,
                                             void* eventCtx);
NEMBRA_EXPORT HRESULT Nembra_StartPushModeV4(ICam* h, PDATA_CALLBACK_V3 callback, void* ctx, PEVENT_CALLBACK event,
                                             void* eventCtx);
NEMBRA_EXPORT HRESULT Nembra_AAF(ICam* h, unsigned action, int value, void* out);
NEMBRA_EXPORT HRESULT Nembra_put_AutoExpoEnable(ICam* h, int enable);
NEMBRA_EXPORT HRESULT Nembra_put_Demosaic(ICam* h, PDEMOSAIC_CALLBACK callback, void* ctx);
NEMBRA_EXPORT HRESULT Nembra_put_Process(ICam* h, PPROCESS_CALLBACK callback, void* ctx);
NEMBRA_EXPORT HRESULT Nembra_put_LEDState(ICam* h, unsigned short index, unsigned short state, unsigned short period);
NEMBRA_EXPORT HRESULT Nembra_put_Option(ICam* h, unsigned option, int value);
NEMBRA_EXPORT HRESULT Nembra_get_Option(ICam* h, unsigned option, int* value);
NEMBRA_EXPORT HRESULT Nembra_put_ProcessMode(ICam* h, int mode);
NEMBRA_EXPORT HRESULT Nembra_get_ProcessMode(ICam* h, int* mode);
NEMBRA_EXPORT HRESULT Nembra_put_SelfTrigger(ICam* h, const SelfTrigger* trigger);
NEMBRA_EXPORT HRESULT Nembra_get_SelfTrigger(ICam* h, SelfTrigger* trigger);
NEMBRA_EXPORT HRESULT Nembra_get_RawFormat(ICam* h, unsigned* fourCC, unsigned* bitsPerPixel);
NEMBRA_EXPORT const DeviceModel* Nembra_query_Model(ICam* h);
NEMBRA_EXPORT HRESULT Nembra_rwc_Flash(ICam* h, unsigned action, unsigned address, unsigned length, void* buffer);
NEMBRA_EXPORT HRESULT DllRdEEPROM(ICam* h, unsigned address, unsigned char* buffer, unsigned length);
NEMBRA_EXPORT HRESULT DllWrEEPROM(ICam* h, unsigned address, const unsigned char* data, unsigned length);
NEMBRA_EXPORT HRESULT DllSetHwEvent(ICam* h, unsigned type, int on);
NEMBRA_EXPORT HRESULT DllReadPtr(ICam* h, const char* name, unsigned argument, void* out);
// The length stands before the data here, while DllWrEEPROM takes the data first. DllReadPtr
// passes no length at all, so its caller must know how large the named item is.
NEMBRA_EXPORT HRESULT DllWritePtr(ICam* h, const char* name, unsigned length, const void* data);
NEMBRA_EXPORT const char16_t* Nembra_Version();
NEMBRA_EXPORT const DeviceModel* Nembra_get_Model(unsigned short vendor, unsigned short product);
// Both levels are const: a host can walk the table but can change neither its pointers nor the
// models through it.
NEMBRA_EXPORT const DeviceModel* const* Nembra_all_Model();
NEMBRA_EXPORT const char* Nembra_get_PixelFormatName(int code);
NEMBRA_EXPORT HRESULT Nembra_Gain2TempTint(const int gain[3], int* temperature, int* tint);
// gain[3] is a bare pointer to the compiler, so the caller must supply room for three ints. The
// result is a plain int, where the opposite conversion above returns an HRESULT.
NEMBRA_EXPORT int Nembra_TempTint2Gain(int temperature, int tint, int gain[3]);
NEMBRA_EXPORT HRESULT Nembra_FfcFile(const void** frames, unsigned count, unsigned width, unsigned height,
                                     unsigned bayerFourCC, unsigned bits, const char* path);
NEMBRA_EXPORT HRESULT Nembra_Update(const char16_t* id, const char16_t* path, PPROGRESS_CALLBACK callback,
                                    void* context);
NEMBRA_EXPORT HRESULT DllWriteFlashBlock(ICam* h, int noVerify, unsigned zone, const void* data, unsigned length,
                                         unsigned address, unsigned blockLength);

// Host functions.
NEMBRA_EXPORT const char16_t* DllCamName();
NEMBRA_EXPORT const char16_t* DllMmgrName();
NEMBRA_EXPORT const char16_t* DllCompany();
// Takes a text from the host, while the three calls above return one. The text is char here and
// char16_t there.
NEMBRA_EXPORT void DllAppName(const char* name);
NEMBRA_EXPORT HRESULT DllGetDefAE(unsigned* time, unsigned short* gain);
NEMBRA_EXPORT int DllAfStep();
NEMBRA_EXPORT HRESULT DllRwcFlash(ICam* h, unsigned action, unsigned address, unsigned length, void* buffer);
// index comes before value and both are unsigned short, so a call with the two swapped compiles
// without a warning.
NEMBRA_EXPORT HRESULT DllVenReq(ICam* h, unsigned char scramble, unsigned char request, unsigned char direction,
                                unsigned short index, unsigned short value, void* buffer, unsigned length,
                                unsigned* bytesReturned);
NEMBRA_EXPORT HRESULT DllResetDefect(ICam* h);
NEMBRA_EXPORT HRESULT DllIspEnable(ICam* h, int on);
NEMBRA_EXPORT HRESULT HandleST4PlusGuide(ICam* h, unsigned direction, unsigned duration);
NEMBRA_EXPORT HRESULT HandleST4PlusGuideState(ICam* h);
NEMBRA_EXPORT HRESULT Nembra_PullImage(ICam* h, void* buffer, int bits, int* width, int* height);
NEMBRA_EXPORT HRESULT Nembra_PullStillImage(ICam* h, void* buffer, int bits, int* width, int* height);
NEMBRA_EXPORT HRESULT Nembra_PullImageWithRowPitch(ICam* h, void* buffer, int bits, int rowPitch, int* width,
                                                   int* height);
NEMBRA_EXPORT HRESULT Nembra_PullStillImageWithRowPitch(ICam* h, void* buffer, int bits, int rowPitch, int* width,
                                                        int* height);
NEMBRA_EXPORT HRESULT Nembra_PullImageV2(ICam* h, void* buffer, int bits, void* info);
NEMBRA_EXPORT HRESULT Nembra_PullStillImageV2(ICam* h, void* buffer, int bits, void* info);
NEMBRA_EXPORT HRESULT Nembra_PullImageWithRowPitchV2(ICam* h, void* buffer, int bits, int rowPitch, void* info);
NEMBRA_EXPORT HRESULT DllPullImageWithRowPitchV2(ICam* h, void* buffer, int bits, int rowPitch, void* info);
NEMBRA_EXPORT HRESULT Nembra_PullStillImageWithRowPitchV2(ICam* h, void* buffer, int bits, int rowPitch, void* info);
// From V3 on, still is an argument instead of a separate PullStill function. It is the first of
// three adjacent ints, before bits and rowPitch, so their order needs care when an older call is
// moved over.
NEMBRA_EXPORT HRESULT Nembra_PullImageV3(ICam* h, void* buffer, int still, int bits, int rowPitch, void* info);
NEMBRA_EXPORT HRESULT DllPullImageV3(ICam* h, void* buffer, int still, int bits, int rowPitch, void* info);
NEMBRA_EXPORT HRESULT Nembra_PullImageV4(ICam* h, void* buffer, int still, int bits, int rowPitch, void* info);
NEMBRA_EXPORT HRESULT DllPullImageV4(ICam* h, void* buffer, int still, int bits, int rowPitch, void* info);
NEMBRA_EXPORT HRESULT DllPullImageExt(ICam* h, void* buffer, int still, int bits, int rowPitch, FrameInfo* info);
// Has no result, so bad arguments cannot be reported to the caller.
NEMBRA_EXPORT void Nembra_deBayer(unsigned fourCC, int width, int height, const void* input, void* output,
                                  unsigned char bits);
NEMBRA_EXPORT void Nembra_deBayerV2(unsigned fourCC, int width, int height, const void* input, void* output,
                                    unsigned char bits, unsigned char outputBits);
NEMBRA_EXPORT HRESULT DllGigeWriteId(const char16_t* id, const char* field, unsigned length, const void* data);
NEMBRA_EXPORT HRESULT DllGigeReadId(const char16_t* id, const char* field, unsigned length, void* out);
