// The capture engine: live sources (SDK cameras through the camera library loaded by name,
// video files, SER files), their frame threads, drawing, grabbing, stills and frame hooks.
//
// Every call comes from the user-interface thread unless it says otherwise. The engine talks to
// windows only by posting the messages of its initialisation record; the record's callbacks and
// the frame hooks run on the source's frame thread. The frame and demosaic callbacks get the
// context the source was opened with, so each reaches what its own window gave it.
//
// Device families that do not exist here (the engine's own fbs/his/sam devices and their
// dialogs) answer "not available":
// a negative result, null or 0.
#pragma once

#include "platform/win/WinTypes.h"

#include <cstddef>
#include <cstdint>

typedef void* HWND;
// A drawing target: a QPainter* on this platform.
typedef void* HDC;

extern "C" {

struct TrelvoSource;  // opaque source handle

// Callbacks of the initialisation record. context: the source's own, given at its open.
typedef void (*TrelvoFrameCallback)(void* context);
typedef int (*TrelvoWaitCallback)(intptr_t context);
typedef int (*TrelvoDemosaicCallback)(unsigned fourcc, int width, int height, const void* input, void* output,
                                      unsigned char bitDepth, void* context);
typedef void* (*TrelvoResolutionKeysCallback)(void* camera);

// Initialisation record: the fields of the 32-bit layout in order, pointers at their natural width.
struct TrelvoInit {
  void* registryRoot;              // the store holding the engine's own key (reg::Registry*); null: defaults
  const char16_t* company;
  const char16_t* product;
  const char16_t* version;
  const char16_t* cameraLibrary;   // file name (or path) of the camera library
  const char16_t* secondLibrary;
  uint32_t msgFrameEvent;          // 1128
  uint32_t msgEngineEvent;         // 1131
  uint32_t msgRecordState;         // 1126
  uint32_t msgDfcProgress;         // 1127
  uint32_t msgFfcProgress;         // 1137
  uint32_t msgFrameReady;          // 2124
  uint32_t msgCaptureDone;         // 2125
  uint32_t msg2138;                // 2138
  uint32_t msgDeviceList;          // 1164
  uint32_t astronomy;
  uint32_t secondLibraryEnabled;
  uint32_t gigeEnabled;
  uint32_t reserved;
  uint32_t uvcEnabled;
  HWND notifyWindow;
  uint32_t direct2d;
  uint32_t rgbGainMode;
  uint32_t enumByName;
  uint32_t uvcSample;
  TrelvoFrameCallback onFrame;
  TrelvoWaitCallback onWait;
  TrelvoDemosaicCallback onDemosaic;
  TrelvoResolutionKeysCallback onResolutionKeys;
};

// The source record of a device open (the frame's first five source fields).
struct TrelvoSourceRecord {
  const char16_t* id;
  const char16_t* name;
  int32_t kind;     // 1 SDK camera, 2 second library, 3 engine family, 4 video file, 5 broadcast, 6 URL
  int32_t subKind;  // kind 3: 1 fbs, 2 his, 3 sam
  const void* model;
};

// Device list entry of trelvo_enum_device; the list ends with a null id.
struct TrelvoDeviceInfo {
  const char16_t* id;
  const char16_t* name;
  int32_t kind;
  int32_t value1;
  int32_t value2;
};

// 80-byte capability record: width at byte 4, height at 8, codec at 16 (0 = RGB).
struct TrelvoCapability {
  uint32_t index;
  uint32_t width;
  uint32_t height;
  uint32_t bits;
  uint32_t codec;
  uint32_t rest[15];
};
static_assert(sizeof(TrelvoCapability) == 80);

// Drawing record of trelvo_draw_gdi.
struct TrelvoDrawRecord {
  const RECT* destination;
  const RECT* destination2;
  const RECT* source;  // null: the whole frame
  int32_t sourceWidth;
  int32_t sourceHeight;
  int32_t zoomNumerator;
  int32_t zoomDenominator;
  int32_t flag;
};

struct TrelvoGreyStats {
  uint64_t sum;
  double mean;
  double deviation;
};

// Capture formats of trelvo_put_capture, trelvo_can_grab and trelvo_grab.
enum { TRELVO_CAPTURE_RGB24 = 0, TRELVO_CAPTURE_RAW = 1, TRELVO_CAPTURE_RGB48 = 2 };

// The raw image (RAW grabs and stills): a packed DIB, BITMAPINFOHEADER then rows.
// - biCompression: the mosaic's four-character code ("RGGB", "GRBG", "GBRG", "BGGR"; "YYYY" for
//   grey) naming the 2x2 cell as the stored rows lie, from the first stored row on;
// - one sample a pixel: 8 bits, or 16 bits little-endian above 8 bits;
// - rows bottom-up, each padded to 4 bytes;
// - biBitCount: 3 x the sample depth (24 for 8 bits; 30, 36, 42 or 48 above).
inline uint64_t TrelvoRawStride(int width, int depth) {
  return (uint64_t(width > 0 ? width : 0) * (depth > 8 ? 2 : 1) + 3) & ~uint64_t(3);
}
// The sample depth of a raw image by its bit count.
inline int TrelvoRawDepth(int bitCount) { return bitCount / 3; }

// Frame hook: pixels are bottom-up rows padded to 4 bytes, 3 samples a pixel (8 or 16 bits).
typedef void (*TrelvoFrameHook)(void* context, void* pixels, int width, int height, int bitsPerSample);
// Family histogram hook (same form as the camera's raw-frame hook).
typedef void (*TrelvoHistHook)(const void* raw, const void* info, unsigned format, void* context);

// Life.
int trelvo_init(const TrelvoInit* init);
void trelvo_fini();
void* trelvo_malloc(size_t size);
int trelvo_enum_name();
TrelvoDeviceInfo* trelvo_enum_device();
void trelvo_free_dsvi(TrelvoDeviceInfo* list);
int trelvo_usb3_sam(const char16_t* id);
int trelvo_factorymode(int enable);
unsigned trelvo_get_framerate();
int trelvo_set_framerate(unsigned rate);

// Sources. context is handed back with every frame and demosaic callback of the source, until
// trelvo_free returns; null is handed back as it is.
TrelvoSource* trelvo_file(HWND frame, HWND view, int interp, const char16_t* path, void* context = nullptr);
TrelvoSource* trelvo_device(HWND frame, HWND view, int interp, const TrelvoSourceRecord* record,
                            void* context = nullptr);
int trelvo_start(TrelvoSource* s, int frontEnd, int backEnd, int triggerMode);
int trelvo_stop(TrelvoSource* s, int code);
void trelvo_free(TrelvoSource* s);
void* trelvo_get_interface(TrelvoSource* s, const IID* iid);
const TrelvoSourceRecord* trelvo_info(TrelvoSource* s);
int trelvo_get_state(TrelvoSource* s);
int trelvo_put_state(TrelvoSource* s, int state);
int trelvo_fpreviewing(TrelvoSource* s);
int trelvo_frecording(TrelvoSource* s);
int trelvo_fbroadcasting(TrelvoSource* s);
int trelvo_fsource(TrelvoSource* s);
int trelvo_get_property(TrelvoSource* s, char16_t* frameCount, char16_t* frameRate);

// Sizes and formats.
int trelvo_video_size(TrelvoSource* s, int* width, int* height);
int trelvo_still_size(TrelvoSource* s, int* width, int* height);
int trelvo_has_still(TrelvoSource* s);
int trelvo_get_capability(TrelvoSource* s, TrelvoCapability** records);
int trelvo_get_still_capability(TrelvoSource* s, TrelvoCapability** records);
void trelvo_free_capability(TrelvoCapability* records);
int trelvo_put_size(TrelvoSource* s, int width, int height);
int trelvo_put_esize(TrelvoSource* s, unsigned index, int still);
int trelvo_put_hardwarebin(TrelvoSource* s, int x, int y);
int trelvo_put_roi(TrelvoSource* s, const RECT* roi);
int trelvo_get_roi(TrelvoSource* s, RECT* roi);
int trelvo_put_capture(TrelvoSource* s, int format);
int trelvo_en_isp(TrelvoSource* s);
unsigned trelvo_get_fourcc(TrelvoSource* s);
int trelvo_put_codec(TrelvoSource* s, unsigned codec);
int trelvo_put_interp(TrelvoSource* s, int interp);
int trelvo_put_trigger(TrelvoSource* s, int mode, int runState);
int trelvo_control_framerate(TrelvoSource* s, int on);

// Image modes.
int trelvo_get_flip(TrelvoSource* s);
int trelvo_put_flip(TrelvoSource* s, int value, int axis);
int trelvo_get_chrome(TrelvoSource* s);
int trelvo_put_chrome(TrelvoSource* s, int mono);
int trelvo_get_negative(TrelvoSource* s);
int trelvo_put_negative(TrelvoSource* s, int on);

// Engine device families.
int trelvo_get_fbs(TrelvoSource* s, int property, int32_t* value);
int trelvo_put_fbs(TrelvoSource* s, int property, int32_t value);
int trelvo_get_his(TrelvoSource* s, int property, int32_t* value);
int trelvo_put_his(TrelvoSource* s, int property, int32_t value);
int trelvo_range_his(TrelvoSource* s, int property, int32_t* minimum, int32_t* maximum, int32_t* def);
int trelvo_get_sam(TrelvoSource* s, int property, int32_t* value);
int trelvo_put_sam(TrelvoSource* s, int property, int32_t value);
int trelvo_range_sam(TrelvoSource* s, int property, int32_t* minimum, int32_t* maximum, int32_t* def);
int trelvo_hist_sam(TrelvoSource* s, TrelvoHistHook hook, void* context);
int trelvo_dialog(TrelvoSource* s, int which);

// Dark-field and flat-field correction of engine devices.
int trelvo_dfc_once(TrelvoSource* s, int frames);
int trelvo_ffc_once(TrelvoSource* s, int frames);
int trelvo_dfc_enable(TrelvoSource* s, int on);
int trelvo_ffc_enable(TrelvoSource* s, int on);
int trelvo_has_dfc(TrelvoSource* s);
int trelvo_has_ffc(TrelvoSource* s);
int trelvo_is_dfc(TrelvoSource* s);
int trelvo_is_ffc(TrelvoSource* s);
int trelvo_dfc_import(TrelvoSource* s, const char16_t* path);
int trelvo_ffc_import(TrelvoSource* s, const char16_t* path);
int trelvo_dfc_export(TrelvoSource* s, const char16_t* path);
int trelvo_ffc_export(TrelvoSource* s, const char16_t* path);

// Drawing and frames.
int trelvo_draw_gdi(TrelvoSource* s, HDC dc, const TrelvoDrawRecord* record, const void* overlay);
int trelvo_draw_buffered(TrelvoSource* s);
// Attach (on 1) or detach (on 0) a hook called for every frame before it is shown. No hook call
// starts after a detach returns.
int trelvo_frame_pre(TrelvoSource* s, int on, TrelvoFrameHook hook, void* context);
// A hook after the frame is shown; counters (may be null) receive the frame number.
int trelvo_frame_inout(TrelvoSource* s, TrelvoFrameHook hook, void* context, uint32_t* counters);
int trelvo_can_grab(TrelvoSource* s, int format);
int trelvo_can_grab_still(TrelvoSource* s, int format);
// Copies the current frame into dib (BITMAPINFOHEADER then rows) with the crop edges given;
// info (112 bytes) may be null. Returns the bytes written, negative on failure.
int trelvo_grab(TrelvoSource* s, void* dib, void* info, size_t bytes, int format, int still, int left, int top,
                int right, int bottom);
// The size of the frame a grab copies now: the live frame on hand, or the last still. It can
// differ from trelvo_video_size while a new size or a turn takes effect. 0 without a frame.
int trelvo_frame_size(TrelvoSource* s, int still, int* width, int* height);
int trelvo_grab_still(TrelvoSource* s, int raw, int purpose);
int trelvo_get_pixel(TrelvoSource* s, int x, int y, uint16_t rgb[3]);
int trelvo_get_pt(TrelvoSource* s, int x, int y, uint16_t rgb[3]);
// The current frame's pixels at count points (image coordinates, y from the top) as red, green,
// blue triples into samples (room for count triples), read under the frame lock; points
// outside the frame are skipped. Returns the number of triples written, the frame's full scale
// (255, or the top of its 16-bit samples) and its number; negative without a frame.
int trelvo_get_pixels(TrelvoSource* s, const POINT* points, int count, uint16_t* samples, int* fullScale,
                      uint64_t* frameValue);
// Grey statistics (sum, mean, standard deviation of 0.299 R + 0.587 G + 0.114 B) over a rectangle
// of image coordinates (right and bottom exclusive, clipped to the image): of the live frame,
// or of DIB pixels (bottom-up rows padded to 4 bytes; 8 bits through a 256-entry palette or as
// grey, 24, 32 or 48 bits). 0 on success, negative for an empty rectangle or a bad image.
int trelvo_get_greycalibration(TrelvoSource* s, TrelvoGreyStats* stats, const RECT* rect);
int trelvo_greycalibration(TrelvoGreyStats* stats, const void* pixels, int bitsPerPixel, int width, int height,
                           const RECT* rect, const void* palette);

// Recording, playback and broadcasting. A recording writes the shown frames (overlays burned
// in) as video in the codec of the recording options (MPEG-4 unless chosen otherwise), or a SER file for a ".ser" name (the raw samples when the source has
// them); a limit reached or a failed write ends it and posts the record-state message
// (wParam 1) to the view once the file is complete. record_astro takes the time limit in seconds and the frame
// limit (0: none); record_micro names the file itself in the record folder.
int trelvo_record_astro(TrelvoSource* s, const char16_t* path, int timeLimit, int frameLimit);
int trelvo_record_micro(TrelvoSource* s, int quick, int* showRename);
int trelvo_stop_record(TrelvoSource* s);
// The recording options dialog (the video codec); 1 when the user kept a choice, 0 cancelled.
int trelvo_record_options(TrelvoSource* s, HWND parent);
int trelvo_record_file_options(TrelvoSource* s, HWND parent);
int trelvo_record_dir_options(TrelvoSource* s, HWND parent);
int trelvo_record_dir(HWND parent, char16_t* buffer);
const char16_t* trelvo_filepath(TrelvoSource* s);
// KiB written so far (or of the last recording).
int64_t trelvo_filesize(TrelvoSource* s);
// Start of the recording in milliseconds of the process's clock (win::DefaultClock).
uint64_t trelvo_get_capstarttime(TrelvoSource* s);
unsigned trelvo_get_timelimit(TrelvoSource* s);
unsigned trelvo_get_framelimit(TrelvoSource* s);
unsigned trelvo_get_framecount(TrelvoSource* s);
// Frames the recording running (or the last one) could not take: its writer was behind.
unsigned trelvo_get_dropped(TrelvoSource* s);
// Frames the recording running has taken that its writer has not written yet.
unsigned trelvo_get_record_waiting(TrelvoSource* s);
// A video file the caller fills with 24-bit bottom-up frames of the size given; frameRate -1
// takes 25; quality 1..100: Motion JPEG of that quality, negative: uncompressed (lossless).
void* trelvo_avi_open(const char16_t* path, int width, int height, int frameRate, int quality, int mono);
int trelvo_avi_write(void* avi, const void* bits);
void trelvo_avi_close(void* avi);
int trelvo_get_speed(TrelvoSource* s, int* speed);
int trelvo_put_speed(TrelvoSource* s, int speed);
int trelvo_step(TrelvoSource* s);
int64_t trelvo_get_pos(TrelvoSource* s);
int trelvo_put_pos(TrelvoSource* s, int64_t position);
int trelvo_get_seek(TrelvoSource* s, int64_t* duration, int64_t* current);
// Asks for the UDP address to receive a broadcast at; 1 with it in buffer (2048 characters),
// 0 cancelled. A source of kind 5 with that address as its id receives the broadcast.
int trelvo_open_broadcat(HWND parent, char16_t* buffer);
// Broadcasting sends the shown frames as an MPEG transport stream to the UDP address the
// engine's dialog asks for: 0 broadcasting (or cancelled: then trelvo_fbroadcasting stays 0),
// negative when it cannot start (the user has been told).
int trelvo_start_broadcast(TrelvoSource* s);
int trelvo_stop_broadcast(TrelvoSource* s);

// Watermark, markers, scale bar and diagnosis.
// Watermark: a packed 32-bit bitmap (40-byte header, premultiplied B, G, R, A), or the path of
// an ASCII drawing exchange file (".dxf") drawn at width x height (the live size; 0: the video
// size), its bounding box centred. calibration: the live image's pixels per metre, which gives
// the drawing its true size in the unit of its $INSUNITS; 0 (or a unitless drawing): one
// drawing unit a pixel. E_INVALIDARG for a file it cannot use (binary or other drawing files);
// neither path nor bitmap removes the watermark.
int trelvo_set_water(TrelvoSource* s, const char16_t* path, const void* bitmap, int width, int height,
                     double calibration);
int trelvo_water_can(TrelvoSource* s);
// Moves by (*dx, *dy) and gives back the offset after the move.
int trelvo_water_move(TrelvoSource* s, int* dx, int* dy);
// Turns by angle (thousandths of a degree) and returns the angle after the turn.
int trelvo_water_rotate(TrelvoSource* s, int angle);
int trelvo_water_movedlg(TrelvoSource* s, HWND parent);
int trelvo_water_rotatedlg(TrelvoSource* s, HWND parent);
int trelvo_markergeo_can(TrelvoSource* s);
// Moves the marker; returns its offset after the move, x in the low 16 bits, y in the high.
int trelvo_markergeo_move(TrelvoSource* s, int dx, int dy);
// Marker geometry (40-byte record) and text overlay (48-byte record), burned into frames.
int trelvo_put_markergeo(TrelvoSource* s, const void* record40);
int trelvo_put_markertxt(TrelvoSource* s, const void* record48);
int trelvo_set_scale(TrelvoSource* s, int previewLength, const char16_t* previewText, int stillLength,
                     const char16_t* stillText, const char16_t* objective);
int trelvo_set_tick(TrelvoSource* s, int spacing);
int trelvo_diagnose(TrelvoSource* s, HWND parent);
int trelvo_fdialog(TrelvoSource* s);

// Marker module.
int marker_init(void* root, const char16_t* company, const char16_t* product);
void marker_fini();
// The geometry record is 40 bytes (type, colour, flags, four sizes, x, y, rotation).
int marker_get_geo(void* record40);
int marker_set_geo(const void* record40);
int marker_get_txt(void* record48);
int marker_set_txt(const void* record48);
int marker_get_captureafter();
void marker_set_captureafter(int on);
// Image operations on 24-bit bottom-up DIB pixels (rows padded to 4 bytes).
void marker_grey(void* pixels, int width, int height);
void marker_negative(void* pixels, int width, int height);
void marker_flip(void* pixels, int width, int height, int axis);

}  // extern "C"
