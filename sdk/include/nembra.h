/* nembra: the camera library's C interface.
 *
 * Every function the library exports, with the records, constants and callback types they
 * use. A host includes this header and links with -lnembra (pkg-config --cflags --libs nembra).
 * The header is C99 and C++ alike.
 *
 * Conventions:
 *  - Results are HRESULT values: 0 (NEMBRA_S_OK) or another non-negative value is success, a
 *    negative value an error (NEMBRA_E_...).
 *  - Wide texts (device ids, names, paths) are UTF-16 in nembra_char16 units, null-terminated.
 *  - A camera is reached through its handle (HNembra) from Nembra_Open until Nembra_Close. A
 *    handle that is not open (closed, or never given out) is refused with NEMBRA_E_INVALIDARG,
 *    as a null one is. No handle value is given out twice in a process, so a closed handle
 *    stays refused after any number of later opens and never reaches another camera.
 *  - Cameras still open when the process ends (main returns or exit is called) are stopped and
 *    closed before the process's static objects are destroyed.
 *  - Calls that change a camera's state wait for one another: two threads may call them on one
 *    camera at once. Nembra_Stop and Nembra_Close may be called from the camera's own callbacks:
 *    the stream halts at once and the rest completes once the callback has returned (a device
 *    so closed can be opened again at once).
 *  - Each Dll... function is another name of the Nembra_... function of the same operation
 *    where one exists; both stay exported.
 *  - Records are little-endian with natural alignment (64-bit); their sizes are fixed.
 */
#ifndef NEMBRA_H
#define NEMBRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* C linkage keeps the exported names unmangled, so a library built as C++ links with C hosts and
   can be looked up by plain name. It also rules out overloading, which is why variants of one
   operation carry suffixes such as V2 or Ext. */
#define NEMBRA_API extern "C"
/* In C++ char16_t is a type of its own, so u"" literals fit without a cast, while wchar_t strings
   do not convert. On Linux wchar_t is 4 bytes, so casting an L"" literal would give wrong text. */
typedef char16_t nembra_char16;
#else
#define NEMBRA_API extern
typedef uint_least16_t nembra_char16; /* the type of C11 u"" literals */
#endif

/* ---- basic types ---- */

typedef int32_t NembraResult;
/* The struct is declared but not defined here, so a host can hold and compare handles but cannot
   look inside one or copy the camera. It also makes the compiler reject other pointer types passed
   as a handle. */
typedef struct NembraCam* HNembra; /* camera handle */

#define NEMBRA_S_OK ((NembraResult)0)
/* A success that is not zero: code that tests hr == 0 takes it for a failure. Test with
   NEMBRA_SUCCEEDED or NEMBRA_FAILED unless the difference between 0 and 1 matters. */
#define NEMBRA_S_FALSE ((NembraResult)1)
/* The error constants are written as unsigned bit patterns and cast to the signed 32-bit type,
   which sets the sign: 0x80004001 becomes -2147467263. Compare a result with the constant, not
   with the bare hex number widened to 64 bits, which stays positive and would not match. */
#define NEMBRA_E_NOTIMPL ((NembraResult)0x80004001u)
#define NEMBRA_E_NOINTERFACE ((NembraResult)0x80004002u)
#define NEMBRA_E_POINTER ((NembraResult)0x80004003u)
#define NEMBRA_E_ABORT ((NembraResult)0x80004004u)
#define NEMBRA_E_FAIL ((NembraResult)0x80004005u)
#define NEMBRA_E_UNEXPECTED ((NembraResult)0x8000FFFFu)
#define NEMBRA_E_PENDING ((NembraResult)0x8000000Au)
#define NEMBRA_E_ACCESSDENIED ((NembraResult)0x80070005u)
#define NEMBRA_E_HANDLE ((NembraResult)0x80070006u)
#define NEMBRA_E_OUTOFMEMORY ((NembraResult)0x8007000Eu)
#define NEMBRA_E_INVALIDARG ((NembraResult)0x80070057u)
#define NEMBRA_E_WRONG_THREAD ((NembraResult)0x8001010Eu)
#define NEMBRA_E_TIMEOUT ((NembraResult)0x8001011Fu)
/* The cast is what makes the test work on a value held in an unsigned variable: 0x80070057 as
   unsigned is above zero, but after the cast it is -2147024809 and counts as an error. */
#define NEMBRA_SUCCEEDED(hr) ((NembraResult)(hr) >= 0)
#define NEMBRA_FAILED(hr) ((NembraResult)(hr) < 0)

/* Holds two corners, while the ROI calls take x, y, width and height. An area at x = 100 that is
   50 wide has left = 100 and right = 150 if right is taken as left plus width. The members are
   signed, unlike the unsigned ROI arguments. */
typedef struct NembraRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} NembraRect;

#pragma pack(push, 2)
/* The members add up to 40 bytes with no gaps, so the 2-byte packing changes no offset. What it
   does change is the alignment of the struct, which drops to 2, so the header may lie at an
   address that is not a multiple of 4. */
typedef struct NembraBitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} NembraBitmapInfoHeader;
#pragma pack(pop)

/* ---- frames ---- */

/* Frame information of every frame (112 bytes). The V2, V3 and V4 pulls write its first 24,
 * 40 and 104 bytes. */
typedef struct NembraFrameInfo {
  /* Size rows and buffers from these two rather than from the chosen resolution: a quarter turn
     swaps them, so a 1920 x 1080 resolution can arrive as 1080 x 1920. */
  uint32_t width; /* delivered frame, after binning and rotation */
  uint32_t height;
  uint32_t flag; /* NEMBRA_FRAMEINFO_FLAG_... */
  /* Lost frames show as gaps. Take the difference in unsigned 32-bit arithmetic, seq minus the
     previous seq: the step from 0xFFFFFFFF to 0 still gives 1, where a plain greater-than test
     would fail. */
  uint32_t seq;  /* device frame sequence number */
  uint64_t timestamp; /* microseconds */
  /* Occupies bytes 24 to 43. A V3 pull stops at byte 40, so it fills the first 16 of these 20
     bytes and leaves the last 4 as the caller had them. */
  uint8_t stream1[20];
  /* At offset 44, just beyond what a V3 pull writes. After a V2 or V3 pull this and the members
     below it hold whatever was there before, so clear the record first or do not read them. */
  uint32_t luminance;
  uint64_t framevalue;
  uint8_t stream2[16];
  /* Nanoseconds here but microseconds in timestamp: a span of 10 ms is 10000000 between gpsStart
     and gpsEnd and 10000 between two timestamps. Convert before comparing durations. */
  uint64_t gpsStart; /* ns */
  uint64_t gpsEnd;   /* ns */
  /* Fixed point keeps the full precision in 32 bits: -122500000 means 122.5 degrees west, and the
     extreme of 180000000 is well inside the int32_t range. Divide by 1e6 as a double, since a
     float cannot hold nine digits. */
  int32_t longitude; /* 1e-6 degree, negative west */
  int32_t latitude;  /* 1e-6 degree, negative south */
  int32_t altitude;  /* mm */
  uint16_t satellites;
  /* Pads the record from 102 to 112 bytes. A V4 pull ends at 104 and so covers the first two of
     these bytes. New members have to be taken out of this space to keep the size and the offsets
     above unchanged. */
  uint8_t reserved[10];
} NembraFrameInfo;

/* The leading 24 bytes, as push callbacks of kind 2 receive them. */
typedef struct NembraFrameInfoV2 {
  /* These members must stay the same in type and order as the start of NembraFrameInfo, because
     the two share one layout for 24 bytes. A pointer to this shorter record must not be read as
     the full one: the bytes from 24 on do not belong to it. */
  uint32_t width;
  uint32_t height;
  uint32_t flag;
  uint32_t seq;
  uint64_t timestamp;
} NembraFrameInfoV2;

/* These are bits to be combined and tested with &: a flag word of 0x0043 carries SEQ, TIMESTAMP
   and GPS. A comparison with == fails as soon as a second bit is set. */
#define NEMBRA_FRAMEINFO_FLAG_SEQ 0x0001u
#define NEMBRA_FRAMEINFO_FLAG_TIMESTAMP 0x0002u
#define NEMBRA_FRAMEINFO_FLAG_GPS 0x0040u
#define NEMBRA_FRAMEINFO_FLAG_VALUE 0x0080u
#define NEMBRA_FRAMEINFO_FLAG_SNAP 0x8000u
/* The length up to and including timestamp, which equals sizeof(NembraFrameInfoV2). The three
   lengths are part of the binary interface: a host may pass a buffer of just this size, so writing
   more would overrun it. */
#define NEMBRA_FRAMEINFO_V2_BYTES 24u
#define NEMBRA_FRAMEINFO_V3_BYTES 40u
/* Ends two bytes after satellites (offset 100, two bytes long), which rounds the length to a
   multiple of 8. All the GPS members lie inside it. */
#define NEMBRA_FRAMEINFO_V4_BYTES 104u

/* Events of the pull-mode and push-mode callbacks. */
#define NEMBRA_EVENT_EXPOSURE 0x0001u
/* Event codes are plain numbers, not bits, although they are written in hex. STILLIMAGE (5) shares
   bits with both EXPOSURE (1) and IMAGE (4), so testing with & would confuse them; use a switch or
   ==. */
#define NEMBRA_EVENT_TEMPTINT 0x0002u
#define NEMBRA_EVENT_CHROME 0x0003u
#define NEMBRA_EVENT_IMAGE 0x0004u
#define NEMBRA_EVENT_STILLIMAGE 0x0005u
#define NEMBRA_EVENT_WBGAIN 0x0006u
#define NEMBRA_EVENT_BLACK 0x0008u
#define NEMBRA_EVENT_FFC 0x0009u
#define NEMBRA_EVENT_DFC 0x000Au
#define NEMBRA_EVENT_FPNC 0x000Fu
#define NEMBRA_EVENT_ERROR 0x0080u
#define NEMBRA_EVENT_DISCONNECTED 0x0081u
#define NEMBRA_EVENT_NOFRAMETIMEOUT 0x0082u
#define NEMBRA_EVENT_FOCUSPOS 0x0084u
#define NEMBRA_EVENT_GRAB_SPECIAL 0x0085u

/* ---- devices and models ---- */

#define NEMBRA_MAX_DEVICES 128u
/* Sets the length of the res arrays inside the model records, at 8 bytes per entry. Changing it
   shifts the members behind res and alters the 424-byte size, which breaks hosts already built
   against this header. */
#define NEMBRA_MAX_RESOLUTIONS 16u

/* The ratio tells how much binning or skipping enlarges a pixel. With numerator 2, denominator 1
   and a sensor pixel of 4.0 micrometres, the effective pixel is 8.0. Multiply before dividing when
   working in integers, or ratios such as 3/2 lose their fraction. */
typedef struct NembraResolutionEntry {
  uint32_t width;
  uint32_t height;
  uint32_t rate;        /* nominal frames per second */
  uint32_t numerator;   /* effective pixel size / sensor pixel size */
  uint32_t denominator;
} NembraResolutionEntry;

/* The member order min, max, def is the same as the argument order of Nembra_get_ExpTimeRange, but
   not that of the AutoExpoRange calls, which start with the maximum. */
typedef struct NembraExposureRange {
  uint32_t min;
  uint32_t max;
  uint32_t def;
} NembraExposureRange;

typedef struct NembraResolution {
  uint32_t width;
  uint32_t height;
} NembraResolution;

/* A model's record (424 bytes), owned by the library. */
typedef struct NembraModel {
  /* A pointer into the library's own data, as are cls, restable and expotable below. A host must
     not free or change them, and a byte copy of the record still depends on the library staying
     loaded. */
  const nembra_char16* name;
  uint64_t flag; /* NEMBRA_FLAG_... */
  uint32_t maxspeed;
  /* Loop up to this number and not up to NEMBRA_MAX_RESOLUTIONS: with preview = 3, only res[0] to
     res[2] have meaning. */
  uint32_t preview; /* valid entries of res */
  uint32_t still;   /* entries usable for still capture */
  uint32_t maxfanspeed;
  uint32_t ioctrol; /* number of I/O lines */
  float xpixsz;     /* micrometres */
  float ypixsz;
  NembraResolution res[NEMBRA_MAX_RESOLUTIONS];
  /* Fills bytes 172 to 175. Together with pid and variant it brings cls to offset 184, a multiple
     of 8, so there is no hidden padding in front of the pointers. */
  uint32_t reserved0;
  uint16_t pid[3];
  uint16_t variant;
  const char* cls;
  /* Given as a bare pointer with no length beside it, as is expotable, so take the number of
     entries from elsewhere before indexing. */
  const NembraResolutionEntry* restable;
  const NembraExposureRange* expotable;
  uint32_t defectnum;
  uint32_t maxwidth;
  uint32_t maxheight;
  uint32_t framesize;
  int32_t usbblocksize;
  uint32_t autoexpostep;
  uint32_t lowpowertime;
  uint8_t defres;
  uint8_t defpixelformat;
  uint8_t bayer; /* NEMBRA_BAYER_... */
  uint8_t curve;
  uint8_t deflownoise;
  uint8_t defhighfullwell;
  uint8_t deflowpower;
  uint8_t deftec;
  uint8_t defskip;
  uint8_t defblacklevelauto;
  uint8_t fanoffatclose;
  uint8_t lutcontrast;
  int8_t rawoffset;
  uint8_t field;
  uint8_t ispbitdepth;
  uint8_t maxbitdepth;
  uint8_t defdenoise;
  uint8_t maxdenoise;
  uint8_t defcg;
  uint8_t defspeed;
  uint8_t defAntiShutter;
  uint8_t defReadoutMode;
  uint8_t deftriggercancelmode;
  uint8_t defCDS;
  uint8_t deflane;
  /* Keeps the run of single bytes even in length, so that roin starts at offset 262. A new
     one-byte setting can take this place without moving anything else. */
  uint8_t reserved1;
  uint16_t roin;
  uint16_t defusm;
  uint16_t maxusm;
  uint16_t deffanspeed;
  uint16_t deftecvoltagemax;
  uint16_t defHdrK;
  uint16_t defHdrB;
  uint16_t defHdrThreshold;
  uint16_t defblacklevel;
  uint16_t minvoltagebias;
  uint16_t maxvoltagebias;
  uint16_t voltagebiasdef;
  /* Brings deftectarget to offset 288, so the 32-bit members that follow are aligned without
     hidden padding. */
  uint16_t reserved2;
  /* The three temperatures share one scale: -100 stands for -10.0 degrees. They are signed because
     targets below zero are normal for a cooled sensor, so keep them out of unsigned arithmetic. */
  int32_t deftectarget; /* tenths of a degree Celsius */
  int32_t mintectarget;
  int32_t maxtectarget;
  uint32_t tecvoltagerange;
  double colormatrix[9];
  /* Fixed point with 8 fraction bits: 384 is a gain of 1.5 and 128 a gain of 0.5. Apply as value *
     gain / 256, in a type wide enough for the product: 65535 * 384 is still within 32 bits. */
  uint32_t wbgain[3]; /* red, green, blue; 256 = 1.0 */
  /* In percent, so 100 leaves the signal as it is and 250 amplifies it 2.5 times. The 16-bit type
     caps the scale at 65535, about 655 times. */
  uint16_t mingain;   /* percent */
  uint16_t maxgain;
  uint16_t defgain;
  uint16_t maxlightsource;
  uint16_t maxheat;
  uint16_t defheat;
  /* A 32-bit count of microseconds reaches 4294967295, about 71.6 minutes. Multiplying such a
     value, for example to get nanoseconds, needs 64-bit arithmetic. */
  uint32_t minexpotime; /* microseconds */
  uint32_t maxexpotime;
  uint32_t defexpotime;
  /* Ends at byte 418; the compiler then pads the record to 424 because its pointers and doubles
     need 8-byte alignment. Up to 6 bytes could be added here without changing the size. */
  uint16_t triggertimeout[3];
} NembraModel;

/* The shorter record of the legacy enumeration (Nembra_Enum). */
typedef struct NembraLegacyModel {
  const nembra_char16* name;
  /* Bits 32 and up of NembraModel.flag are cut off. NEMBRA_FLAG_RAW8 (bit 31) still shows, but
     NEMBRA_FLAG_GMCY8 (bit 32) or NEMBRA_FLAG_HEAT (bit 39) never does; hosts that need those must
     use the newer enumeration. */
  uint32_t flag; /* low 32 bits of the model's flags */
  uint32_t maxspeed;
  uint32_t preview;
  uint32_t still;
  NembraResolution res[NEMBRA_MAX_RESOLUTIONS];
} NembraLegacyModel;

/* One entry of the device list (264 bytes); lists hold up to NEMBRA_MAX_DEVICES entries. */
typedef struct NembraDeviceEntry {
  /* 64 units including the terminator, so at most 63 UTF-16 units of text. Characters outside the
     basic plane take two units each. */
  nembra_char16 displayname[64];
  nembra_char16 id[64];
  const NembraModel* model;
} NembraDeviceEntry;

/* Has the same size and text offsets as NembraDeviceEntry, but model points to a different record.
   Casting between the two lists compiles and then misreads the model from the flag member on. */
typedef struct NembraLegacyDeviceEntry {
  nembra_char16 displayname[64];
  nembra_char16 id[64];
  const NembraLegacyModel* model;
} NembraLegacyDeviceEntry;

/* Zero is a real mosaic order and not "unknown", so a cleared record reads as GBRG. Grey sensors
   have their own value, NEMBRA_BAYER_MONO, which has to be checked before demosaicing. */
#define NEMBRA_BAYER_GBRG 0
#define NEMBRA_BAYER_RGGB 1
#define NEMBRA_BAYER_BGGR 2
#define NEMBRA_BAYER_GRBG 3
#define NEMBRA_BAYER_MONO 4

/* Capability bits of NembraModel.flag. */
#define NEMBRA_FLAG_CMOS ((uint64_t)1 << 0)
/* The cast to uint64_t comes before the shift because shifting a plain int by 31 or more is
   undefined. Keep the result of a test in 64 bits or compare it with 0: stored in an int, flag &
   NEMBRA_FLAG_HEAT (bit 39) would become 0. */
#define NEMBRA_FLAG_CCD_PROGRESSIVE ((uint64_t)1 << 1)
#define NEMBRA_FLAG_CCD_INTERLACED ((uint64_t)1 << 2)
#define NEMBRA_FLAG_ROI_HARDWARE ((uint64_t)1 << 3)
#define NEMBRA_FLAG_MONO ((uint64_t)1 << 4)
#define NEMBRA_FLAG_BINSKIP ((uint64_t)1 << 5)
#define NEMBRA_FLAG_USB30 ((uint64_t)1 << 6)
#define NEMBRA_FLAG_TEC_ONOFF ((uint64_t)1 << 7)
#define NEMBRA_FLAG_USB30_OVER_USB20 ((uint64_t)1 << 8)
#define NEMBRA_FLAG_ST4 ((uint64_t)1 << 9)
#define NEMBRA_FLAG_TEMPERATURE ((uint64_t)1 << 10)
#define NEMBRA_FLAG_HIGH_FULLWELL ((uint64_t)1 << 11)
#define NEMBRA_FLAG_RAW10 ((uint64_t)1 << 12)
#define NEMBRA_FLAG_RAW12 ((uint64_t)1 << 13)
#define NEMBRA_FLAG_RAW14 ((uint64_t)1 << 14)
#define NEMBRA_FLAG_RAW16 ((uint64_t)1 << 15)
#define NEMBRA_FLAG_FAN ((uint64_t)1 << 16)
#define NEMBRA_FLAG_TEC ((uint64_t)1 << 17)
#define NEMBRA_FLAG_ISP ((uint64_t)1 << 18)
#define NEMBRA_FLAG_TRIGGER_SOFTWARE ((uint64_t)1 << 19)
#define NEMBRA_FLAG_TRIGGER_EXTERNAL ((uint64_t)1 << 20)
#define NEMBRA_FLAG_TRIGGER_SINGLE ((uint64_t)1 << 21)
#define NEMBRA_FLAG_BLACKLEVEL ((uint64_t)1 << 22)
#define NEMBRA_FLAG_AUTOFOCUS ((uint64_t)1 << 23)
#define NEMBRA_FLAG_BIT24 ((uint64_t)1 << 24)
#define NEMBRA_FLAG_DDR ((uint64_t)1 << 25)
#define NEMBRA_FLAG_CG ((uint64_t)1 << 26)
#define NEMBRA_FLAG_YUV411 ((uint64_t)1 << 27)
#define NEMBRA_FLAG_VUYY ((uint64_t)1 << 28)
#define NEMBRA_FLAG_YUV444 ((uint64_t)1 << 29)
#define NEMBRA_FLAG_RGB888 ((uint64_t)1 << 30)
#define NEMBRA_FLAG_RAW8 ((uint64_t)1 << 31)
#define NEMBRA_FLAG_GMCY8 ((uint64_t)1 << 32)
#define NEMBRA_FLAG_GMCY12 ((uint64_t)1 << 33)
#define NEMBRA_FLAG_UYVY ((uint64_t)1 << 34)
#define NEMBRA_FLAG_CGHDR ((uint64_t)1 << 35)
#define NEMBRA_FLAG_GLOBAL_SHUTTER ((uint64_t)1 << 36)
#define NEMBRA_FLAG_FOCUSMOTOR ((uint64_t)1 << 37)
#define NEMBRA_FLAG_PRECISE_FRAMERATE ((uint64_t)1 << 38)
#define NEMBRA_FLAG_HEAT ((uint64_t)1 << 39)
#define NEMBRA_FLAG_LOW_NOISE ((uint64_t)1 << 40)
#define NEMBRA_FLAG_LEVELRANGE_HARDWARE ((uint64_t)1 << 41)
#define NEMBRA_FLAG_EVENT_HARDWARE ((uint64_t)1 << 42)
#define NEMBRA_FLAG_LIGHTSOURCE ((uint64_t)1 << 43)
#define NEMBRA_FLAG_FILTERWHEEL ((uint64_t)1 << 44)
#define NEMBRA_FLAG_GIGE_CLASS1 ((uint64_t)1 << 45)
#define NEMBRA_FLAG_GIGE_CLASS2 ((uint64_t)1 << 46)
#define NEMBRA_FLAG_GIGE_CLASS3 ((uint64_t)1 << 47)
#define NEMBRA_FLAG_GIGE_CLASS4 ((uint64_t)1 << 48)
#define NEMBRA_FLAG_FOCUSER ((uint64_t)1 << 49)
#define NEMBRA_FLAG_ACCESSORY ((uint64_t)1 << 50)
#define NEMBRA_FLAG_GENICAM_CL ((uint64_t)1 << 51)
#define NEMBRA_FLAG_GENICAM ((uint64_t)1 << 52)
#define NEMBRA_FLAG_RAW12PACK ((uint64_t)1 << 53)
#define NEMBRA_FLAG_SELF_TRIGGER ((uint64_t)1 << 54)
#define NEMBRA_FLAG_RAW11 ((uint64_t)1 << 55)
#define NEMBRA_FLAG_BRENIX ((uint64_t)1 << 56)
#define NEMBRA_FLAG_RAW10PACK ((uint64_t)1 << 57)
#define NEMBRA_FLAG_USB32 ((uint64_t)1 << 58)
#define NEMBRA_FLAG_USB32_OVER_USB30 ((uint64_t)1 << 59)

/* ---- records of the camera operations ---- */

typedef struct NembraSelfTrigger {
  uint32_t x, y, width, height; /* sensing area */
  uint32_t threshold[2];
  /* Closing bracket of the record's single 32-bit time; the 16-bit members behind it start at
     offset 28. */
  uint32_t expoTime; /* microseconds */
  uint16_t gain;
  uint16_t count[2];
  /* Rounds the record from 34 to 36 bytes, a multiple of its 4-byte alignment, so the tail is a
     named member and can be cleared like the others. */
  uint8_t reserved[2];
} NembraSelfTrigger;

/* Lens information of the auto-focus engine (48 bytes). */
typedef struct NembraLensInfo {
  uint16_t id;
  uint8_t engine2[2];
  uint16_t focalLongest;
  uint16_t focalCurrent;
  uint16_t focalShortest;
  uint16_t motorRange;
  uint16_t motorPosition;
  uint16_t zero;
  uint8_t engine16[32];
} NembraLensInfo;

/* Nine bytes of members, but 12 in size: three bytes of padding follow statusByte. Compare two
   states member by member, since memcmp would also compare the padding. */
typedef struct NembraAfState {
  uint32_t mode;
  uint32_t status;
  uint8_t statusByte; /* 1 once the aperture stops are known */
} NembraAfState;

/* The focus-motor record (28 bytes). */
typedef struct NembraFocusMotor {
  uint8_t data[28];
} NembraFocusMotor;

/* ---- callbacks: each gets back the context pointer given with it ---- */

typedef void (*NEMBRA_HOTPLUG)(void* ctx);
/* The event code comes first and the context last. The signature carries no camera handle, so a
   host with several cameras has to tell them apart through ctx. */
typedef void (*NEMBRA_EVENT_CALLBACK)(unsigned event, void* ctx);
typedef void (*NEMBRA_EVENT_CALLBACK_EX)(unsigned event, const void* data, unsigned length, void* ctx);
/* Carries no value, as does the chrome callback: it tells that something changed, and the host
   reads the present state with the matching get call. */
typedef void (*NEMBRA_EXPO_CALLBACK)(void* ctx);
typedef void (*NEMBRA_CHROME_CALLBACK)(void* ctx);
typedef void (*NEMBRA_TEMPTINT_CALLBACK)(int temperature, int tint, void* ctx);
/* An array parameter is really a pointer, so sizeof(gain) in the callback yields the pointer's
   size and not 12. Copy the three elements one by one or with an explicit length. */
typedef void (*NEMBRA_WHITEBALANCE_CALLBACK)(const int gain[3], void* ctx);
typedef void (*NEMBRA_BLACKBALANCE_CALLBACK)(const unsigned short level[3], void* ctx);
/* 256-bin histograms of luminance, red, green and blue. */
typedef void (*NEMBRA_HISTOGRAM_CALLBACK)(const float* histY, const float* histR, const float* histG,
                                          const float* histB, void* ctx);
/* Raw histogram of every frame: 2^bits counts (grey) or three such arrays (red, green, blue),
 * the format word (bits 0-7 the bit depth, bit 15 monochrome) and the context. */
typedef void (*NEMBRA_HISTOGRAM_CALLBACKV2)(const unsigned* histogram, unsigned format, void* ctx);
/* Input and output are separate pointers and the input is const, so the callback writes its result
   to output. bitDepth tells how wide the samples are and has to be respected in both buffers. */
typedef void (*NEMBRA_DEMOSAIC_CALLBACK)(unsigned fourCC, int width, int height, const void* input, void* output,
                                         unsigned char bitDepth, void* ctx);
/* Gets one writable data pointer, so changes are made in place, unlike the demosaic callback with
   its separate output. */
typedef void (*NEMBRA_PROCESS_CALLBACK)(char code, int still, unsigned fourCC, int width, int height, void* data,
                                        unsigned pixelFormat, void* ctx);
typedef void (*NEMBRA_PROGRESS_CALLBACK)(int progress, void* ctx);
/* Push-mode delivery (snap is 1 for a still or snapped frame). */
typedef void (*NEMBRA_DATA_CALLBACK_V1)(const void* data, const NembraBitmapInfoHeader* header, int snap, void* ctx);
/* Used by Nembra_StartPushModeV2 and also by Nembra_StartPushModeV3; the full record comes with
   the next type, used by Nembra_StartPushModeV4. The version numbers of callback and start call do
   not match. */
typedef void (*NEMBRA_DATA_CALLBACK_V2)(const void* data, const NembraFrameInfoV2* info, int snap, void* ctx);
typedef void (*NEMBRA_DATA_CALLBACK_V3)(const void* data, const NembraFrameInfo* info, int snap, void* ctx);

/* ---- the library ---- */

NEMBRA_API int DllAfStep(void);
NEMBRA_API void DllAppName(const char *name);
/* Works on image data handed in by the caller and needs no camera, so it is not the twin of
   Nembra_AwbOnce, which takes a handle and a callback. */
NEMBRA_API int32_t DllAwbOnce(void *data, int width, int height, int left, int top, int right, int bottom,
                              int bitDepth);
NEMBRA_API const nembra_char16 *DllCamName(void);
NEMBRA_API const nembra_char16 *DllCompany(void);
NEMBRA_API void DllDumpStack(const nembra_char16 *id, nembra_char16 **buffers);
/* No list length is passed, so the array must have room for NEMBRA_MAX_DEVICES entries: 128 * 264
   = 33792 bytes, which may be much for a small thread stack. The return value is an unsigned count
   and not a result code. */
NEMBRA_API unsigned int DllEnumCamera(NembraDeviceEntry *list);
NEMBRA_API unsigned int DllEnumV2(NembraDeviceEntry *list);
NEMBRA_API NembraResult DllGetDefAE(unsigned int *time, unsigned short *gain);
NEMBRA_API NembraResult DllGigeEnable(NEMBRA_HOTPLUG callback, void *ctx);
NEMBRA_API NembraResult DllGigeReadId(const nembra_char16 *id, const char *field, unsigned int length,
                                      void *out);
NEMBRA_API NembraResult DllGigeWriteId(const nembra_char16 *id, const char *field, unsigned int length,
                                       const void *data);
/* The producer list comes first here but last in Nembra_CtiEnable. Swapping one name for the other
   means reordering the arguments. */
NEMBRA_API NembraResult DllInitCti(const nembra_char16 *const *producers, NEMBRA_HOTPLUG callback, void *ctx);
NEMBRA_API NembraResult DllInitPci(NEMBRA_HOTPLUG callback, void *ctx);
NEMBRA_API const char *DllLensName(int lensId);
NEMBRA_API const nembra_char16 *DllMmgrName(void);
NEMBRA_API HNembra DllOpen(const nembra_char16 *id);
/* The name puts the product first, but the parameters take the vendor id first. Both are uint16_t
   pointers, so the compiler does not notice a swap. */
NEMBRA_API int DllParseToPidVid(const nembra_char16 *path, uint16_t *vendorId, uint16_t *productId);
NEMBRA_API const char *DllPrefix(void);
NEMBRA_API NembraResult DllReplug(const nembra_char16 *id);
NEMBRA_API int DllST4Connect(int connect);
NEMBRA_API int DllST4PlusGuide(unsigned int direction, unsigned int duration);
NEMBRA_API int DllST4PlusGuideState(void);
/* Narrow text, while Nembra_Version returns UTF-16; the two are not interchangeable in a host
   without converting the text. */
NEMBRA_API const char *DllVersion(void);
NEMBRA_API NembraResult DllgetName(const nembra_char16 *id, char *name);
/* Returns the flag word itself. NEMBRA_FAILED must not be applied to it, since a word with bit 31
   set would look like an error. */
NEMBRA_API uint32_t DllgetPrivateFlag(void);
NEMBRA_API uint8_t Dlllog(uint32_t level, const char *format, ...);
NEMBRA_API uint8_t Dlllogstr(uint32_t level, const char *text);
NEMBRA_API NembraResult DllputName(const nembra_char16 *id, const char *name);
NEMBRA_API NembraResult DllputPrivateFlag(uint32_t value, uint32_t bits);
NEMBRA_API NembraResult Nembra_CtiEnable(NEMBRA_HOTPLUG callback, void *ctx,
                                         const nembra_char16 *const *producers);
NEMBRA_API NembraResult Nembra_Enable(const nembra_char16 *id, int enable);
NEMBRA_API unsigned int Nembra_Enum(NembraLegacyDeviceEntry *list);
NEMBRA_API unsigned int Nembra_EnumV2(NembraDeviceEntry *list);
NEMBRA_API unsigned int Nembra_EnumWithName(NembraDeviceEntry *list);
/* frames is an array of count pointers, one per frame, not one joined block of pixels. The path is
   narrow text, while the handle-based Nembra_FfcExport and Nembra_FfcImport take UTF-16 paths. */
NEMBRA_API NembraResult Nembra_FfcFile(const void **frames, unsigned int count, unsigned int width,
                                       unsigned int height, unsigned int bayerFourCC, unsigned int bits,
                                       const char *path);
NEMBRA_API NembraResult Nembra_Gain2TempTint(const int *gain, int *temperature, int *tint);
NEMBRA_API NembraResult Nembra_GigeEnable(NEMBRA_HOTPLUG callback, void *ctx);
NEMBRA_API NembraResult Nembra_GigeEnableV2(NEMBRA_HOTPLUG callback, void *ctx, const char *options);
/* Returns a handle and not a result, so there is no error code to examine here. Each handle
   obtained is given back with Nembra_Close. */
NEMBRA_API HNembra Nembra_Open(const nembra_char16 *id);
NEMBRA_API HNembra Nembra_OpenByIndex(unsigned int index);
NEMBRA_API NembraResult Nembra_PciEnable(NEMBRA_HOTPLUG callback, void *ctx);
NEMBRA_API NembraResult Nembra_Replug(const nembra_char16 *id);
NEMBRA_API int Nembra_TempTint2Gain(int temperature, int tint, int *gain);
NEMBRA_API NembraResult Nembra_Update(const nembra_char16 *id, const nembra_char16 *path,
                                      NEMBRA_PROGRESS_CALLBACK callback, void *context);
NEMBRA_API const nembra_char16 *Nembra_Version(void);
/* Gives an array of pointers to records and not an array of records, so step through the pointers.
   Both const levels mean the host may change neither the array nor the models. */
NEMBRA_API const NembraModel *const *Nembra_all_Model(void);
NEMBRA_API double Nembra_calc_ClarityFactor(const void *image, int bits, unsigned int width,
                                            unsigned int height);
NEMBRA_API double Nembra_calc_ClarityFactorV2(const void *image, int bits, unsigned int width,
                                              unsigned int height, unsigned int x, unsigned int y,
                                              unsigned int rectWidth, unsigned int rectHeight);
NEMBRA_API void Nembra_deBayer(unsigned int fourCC, int width, int height, const void *input, void *output,
                               unsigned char bits);
/* Unlike Nembra_deBayer, it takes the depth of the output apart from that of the input, so 12-bit
   samples can become 8-bit ones in one pass. The output buffer has to be sized for outputBits. */
NEMBRA_API void Nembra_deBayerV2(unsigned int fourCC, int width, int height, const void *input, void *output,
                                 unsigned char bits, unsigned char outputBits);
NEMBRA_API const NembraModel *Nembra_get_Model(unsigned short vendor, unsigned short product);
NEMBRA_API NembraResult Nembra_get_Name(const nembra_char16 *id, char *name);
NEMBRA_API const char *Nembra_get_PixelFormatName(int code);
/* Returns a uint8_t, which is never negative, so NEMBRA_FAILED is false for whatever it returns.
   Ready-made text belongs in Nembra_log_str, where no format is applied. */
NEMBRA_API uint8_t Nembra_log(uint32_t level, const char *format, ...);
NEMBRA_API NembraResult Nembra_log_File(const nembra_char16 *path);
NEMBRA_API NembraResult Nembra_log_Level(uint32_t level);
NEMBRA_API uint8_t Nembra_log_str(uint32_t level, const char *text);
NEMBRA_API NembraResult Nembra_put_Name(const nembra_char16 *id, const char *name);

/* ---- camera operations: the handle comes first ---- */

NEMBRA_API NembraResult DllIspEnable(HNembra h, int on);
/* The handle is refused by value and not followed blindly: closed ones never come into use again,
   so a stale handle in these calls yields NEMBRA_E_INVALIDARG and does not act on a camera opened
   later. */
NEMBRA_API NembraResult DllPullImageExt(HNembra h, void *buffer, int still, int bits, int rowPitch,
                                        NembraFrameInfo *info);
/* info is a void pointer, so the compiler does not check its size. It needs
   NEMBRA_FRAMEINFO_V3_BYTES here and NEMBRA_FRAMEINFO_V4_BYTES for the V4 call; a full
   NembraFrameInfo is large enough for both. */
NEMBRA_API NembraResult DllPullImageV3(HNembra h, void *buffer, int still, int bits, int rowPitch,
                                       void *info);
NEMBRA_API NembraResult DllPullImageV4(HNembra h, void *buffer, int still, int bits, int rowPitch,
                                       void *info);
NEMBRA_API NembraResult DllPullImageWithRowPitchV2(HNembra h, void *buffer, int bits, int rowPitch,
                                                   void *info);
/* The buffer comes before its length here, whereas DllRwcFlash takes the length before the buffer. */
NEMBRA_API NembraResult DllRdEEPROM(HNembra h, unsigned int address, unsigned char *buffer,
                                    unsigned int length);
NEMBRA_API NembraResult DllReadPtr(HNembra h, const char *name, unsigned int argument, void *out);
NEMBRA_API NembraResult DllResetDefect(HNembra h);
NEMBRA_API NembraResult DllRwcFlash(HNembra h, unsigned int action, unsigned int address, unsigned int length,
                                    void *buffer);
NEMBRA_API NembraResult DllSetHwEvent(HNembra h, unsigned int type, int on);
NEMBRA_API NembraResult DllStartPullModeWithCallback(HNembra h, NEMBRA_EVENT_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult DllStartPullModeWithCallbackExt(HNembra h, NEMBRA_EVENT_CALLBACK_EX callback,
                                                        void *ctx);
/* The index comes before the value, the reverse of the order in a USB setup packet. Both are
   unsigned short, so arguments copied from a USB library call in their usual order compile and are
   swapped. */
NEMBRA_API NembraResult DllVenReq(HNembra h, unsigned char scramble, unsigned char request,
                                  unsigned char direction, unsigned short index, unsigned short value,
                                  void *buffer, unsigned int length, unsigned int *bytesReturned);
NEMBRA_API NembraResult DllWrEEPROM(HNembra h, unsigned int address, const unsigned char *data,
                                    unsigned int length);
/* noVerify is a negated switch: 0 asks for verification. length is the whole amount of data and
   blockLength the size of one block, so the two must not be exchanged. */
NEMBRA_API NembraResult DllWriteFlashBlock(HNembra h, int noVerify, unsigned int zone, const void *data,
                                           unsigned int length, unsigned int address,
                                           unsigned int blockLength);
NEMBRA_API NembraResult DllWritePtr(HNembra h, const char *name, unsigned int length, const void *data);
NEMBRA_API NembraResult HandleST4PlusGuide(HNembra h, unsigned int direction, unsigned int duration);
NEMBRA_API NembraResult HandleST4PlusGuideState(HNembra h);
NEMBRA_API NembraResult Nembra_AAF(HNembra h, unsigned int action, int value, void *out);
NEMBRA_API NembraResult Nembra_AbbOnce(HNembra h, NEMBRA_BLACKBALANCE_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult Nembra_AbbOnePush(HNembra h, NEMBRA_BLACKBALANCE_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult Nembra_AwbInit(HNembra h, NEMBRA_WHITEBALANCE_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult Nembra_AwbOnce(HNembra h, NEMBRA_TEMPTINT_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult Nembra_AwbOnePush(HNembra h, NEMBRA_TEMPTINT_CALLBACK callback, void *ctx);
/* Returns nothing, so a refused handle goes unreported. When it is called from one of the camera's
   callbacks, part of the work is still to come on return, so whatever ctx points to has to live
   until that callback has ended. */
NEMBRA_API void Nembra_Close(HNembra h);
NEMBRA_API NembraResult Nembra_DfcExport(HNembra h, const nembra_char16 *path);
NEMBRA_API NembraResult Nembra_DfcImport(HNembra h, const nembra_char16 *path);
NEMBRA_API NembraResult Nembra_DfcOnce(HNembra h);
NEMBRA_API NembraResult Nembra_DfcOnePush(HNembra h);
NEMBRA_API NembraResult Nembra_FfcExport(HNembra h, const nembra_char16 *path);
NEMBRA_API NembraResult Nembra_FfcImport(HNembra h, const nembra_char16 *path);
NEMBRA_API NembraResult Nembra_FfcOnce(HNembra h);
NEMBRA_API NembraResult Nembra_FfcOnePush(HNembra h);
NEMBRA_API NembraResult Nembra_Flush(HNembra h);
NEMBRA_API NembraResult Nembra_FpncExport(HNembra h, const nembra_char16 *path);
NEMBRA_API NembraResult Nembra_FpncImport(HNembra h, const nembra_char16 *path);
NEMBRA_API NembraResult Nembra_FpncOnce(HNembra h);
NEMBRA_API NembraResult Nembra_GetHistogram(HNembra h, NEMBRA_HISTOGRAM_CALLBACK callback, void *ctx);
/* The format word gives the size of the histogram: 0x800C is monochrome with 12 bits, one array of
   4096 counts; 0x000C is three arrays of 4096, 12288 counts in all. Reading three arrays for a
   grey camera would overrun the data. */
NEMBRA_API NembraResult Nembra_GetHistogramV2(HNembra h, NEMBRA_HISTOGRAM_CALLBACKV2 callback, void *ctx);
NEMBRA_API NembraResult Nembra_IoControl(HNembra h, unsigned int ioLine, unsigned int type, int outValue,
                                         int *inValue);
NEMBRA_API NembraResult Nembra_LevelRangeAuto(HNembra h);
NEMBRA_API NembraResult Nembra_Pause(HNembra h, int pause);
/* Gives back the frame size but no flag, sequence number or timestamp; use a variant with an info
   record to detect lost frames. */
NEMBRA_API NembraResult Nembra_PullImage(HNembra h, void *buffer, int bits, int *width, int *height);
NEMBRA_API NembraResult Nembra_PullImageV2(HNembra h, void *buffer, int bits, void *info);
NEMBRA_API NembraResult Nembra_PullImageV3(HNembra h, void *buffer, int still, int bits, int rowPitch,
                                           void *info);
NEMBRA_API NembraResult Nembra_PullImageV4(HNembra h, void *buffer, int still, int bits, int rowPitch,
                                           void *info);
NEMBRA_API NembraResult Nembra_PullImageWithRowPitch(HNembra h, void *buffer, int bits, int rowPitch,
                                                     int *width, int *height);
NEMBRA_API NembraResult Nembra_PullImageWithRowPitchV2(HNembra h, void *buffer, int bits, int rowPitch,
                                                       void *info);
NEMBRA_API NembraResult Nembra_PullStillImage(HNembra h, void *buffer, int bits, int *width, int *height);
NEMBRA_API NembraResult Nembra_PullStillImageV2(HNembra h, void *buffer, int bits, void *info);
NEMBRA_API NembraResult Nembra_PullStillImageWithRowPitch(HNembra h, void *buffer, int bits, int rowPitch,
                                                          int *width, int *height);
NEMBRA_API NembraResult Nembra_PullStillImageWithRowPitchV2(HNembra h, void *buffer, int bits, int rowPitch,
                                                            void *info);
NEMBRA_API NembraResult Nembra_ST4PlusGuide(HNembra h, unsigned int direction, unsigned int duration);
NEMBRA_API NembraResult Nembra_ST4PlusGuideState(HNembra h);
/* resolution is an index and not a size. Entries usable for still capture are counted by the still
   member of the model, separately from preview. */
NEMBRA_API NembraResult Nembra_Snap(HNembra h, unsigned int resolution);
NEMBRA_API NembraResult Nembra_SnapN(HNembra h, unsigned int resolution, unsigned int count);
NEMBRA_API NembraResult Nembra_SnapR(HNembra h, unsigned int resolution, unsigned int count);
NEMBRA_API NembraResult Nembra_StartPullModeWithCallback(HNembra h, NEMBRA_EVENT_CALLBACK callback,
                                                         void *ctx);
NEMBRA_API NembraResult Nembra_StartPullModeWithWndMsg(HNembra h, void *window, unsigned int message);
NEMBRA_API NembraResult Nembra_StartPushMode(HNembra h, NEMBRA_DATA_CALLBACK_V1 callback, void *ctx);
NEMBRA_API NembraResult Nembra_StartPushModeV2(HNembra h, NEMBRA_DATA_CALLBACK_V2 callback, void *ctx);
/* Takes the V2 data callback, which gets 24 bytes of frame information. What it adds to
   Nembra_StartPushModeV2 is the event callback, with a context of its own that may differ from
   ctx. */
NEMBRA_API NembraResult Nembra_StartPushModeV3(HNembra h, NEMBRA_DATA_CALLBACK_V2 callback, void *ctx,
                                               NEMBRA_EVENT_CALLBACK event, void *eventCtx);
NEMBRA_API NembraResult Nembra_StartPushModeV4(HNembra h, NEMBRA_DATA_CALLBACK_V3 callback, void *ctx,
                                               NEMBRA_EVENT_CALLBACK event, void *eventCtx);
/* From a camera callback it halts the stream but finishes after the callback returns. Do not free
   buffers or contexts the callback still uses right after this call; do so once the callback is
   over. */
NEMBRA_API NembraResult Nembra_Stop(HNembra h);
/* count is 16 bits wide, and C converts larger arguments silently: 65536 arrives as 0 and 65537 as
   1. Check the range before the call. */
NEMBRA_API NembraResult Nembra_Trigger(HNembra h, unsigned short count);
NEMBRA_API NembraResult Nembra_TriggerSync(HNembra h, unsigned int waitMs, void *buffer, int bits,
                                           int rowPitch, void *info);
NEMBRA_API NembraResult Nembra_TriggerSyncV4(HNembra h, unsigned int waitMs, void *buffer, int bits,
                                             int rowPitch, void *info);
/* The wait time stands right after the handle, so the remaining arguments are those of
   Nembra_PullImageV3 moved by one place. Since this call waits, keep it off a thread that must
   stay responsive. */
NEMBRA_API NembraResult Nembra_WaitImageV3(HNembra h, unsigned int waitMs, void *buffer, int still, int bits,
                                           int rowPitch, void *info);
NEMBRA_API NembraResult Nembra_WaitImageV4(HNembra h, unsigned int waitMs, void *buffer, int still, int bits,
                                           int rowPitch, void *info);
/* Takes a narrow path, unlike the FFC, DFC and FPNC file calls with their UTF-16 paths. */
NEMBRA_API NembraResult Nembra_export_Cfg(HNembra h, const char *path);
NEMBRA_API NembraResult Nembra_feed_Pipe(HNembra h, unsigned int pipe);
NEMBRA_API NembraResult Nembra_get_ABBAuxRect(HNembra h, NembraRect *rect);
NEMBRA_API NembraResult Nembra_get_AEAuxRect(HNembra h, NembraRect *rect);
NEMBRA_API NembraResult Nembra_get_AFRoi(HNembra h, unsigned int *x, unsigned int *y, unsigned int *width,
                                         unsigned int *height);
NEMBRA_API NembraResult Nembra_get_AFState(HNembra h, NembraAfState *state);
NEMBRA_API NembraResult Nembra_get_AWBAuxRect(HNembra h, NembraRect *rect);
NEMBRA_API NembraResult Nembra_get_AutoExpoEnable(HNembra h, int *enable);
/* The maximum comes before the minimum, for time as well as gain, the reverse of
   Nembra_get_ExpTimeRange and Nembra_get_ExpoAGainRange. A swap of the two compiles without a
   warning. */
NEMBRA_API NembraResult Nembra_get_AutoExpoRange(HNembra h, unsigned int *maxTime, unsigned int *minTime,
                                                 unsigned short *maxGain, unsigned short *minGain);
NEMBRA_API NembraResult Nembra_get_AutoExpoTarget(HNembra h, unsigned short *target);
NEMBRA_API NembraResult Nembra_get_Binning(HNembra h, const char **value, const char **method);
NEMBRA_API NembraResult Nembra_get_BinningMethod(HNembra h, unsigned int index, const char **method);
/* The number is the return value itself, and a refused handle shows up in the same place as a
   negative result. Check for a negative value before using it as a loop bound: converted to
   unsigned it would become a huge count. */
NEMBRA_API int Nembra_get_BinningNumber(HNembra h);
/* Hands out a pointer to a text rather than filling a buffer, so value is the address of a const
   char pointer. The host neither allocates nor changes the text. */
NEMBRA_API NembraResult Nembra_get_BinningValue(HNembra h, unsigned int index, const char **value);
NEMBRA_API NembraResult Nembra_get_BlackBalance(HNembra h, unsigned short *level);
NEMBRA_API NembraResult Nembra_get_Brightness(HNembra h, int *brightness);
NEMBRA_API NembraResult Nembra_get_Chrome(HNembra h, int *mono);
NEMBRA_API NembraResult Nembra_get_Contrast(HNembra h, int *contrast);
NEMBRA_API NembraResult Nembra_get_ExpTimeRange(HNembra h, unsigned int *minTime, unsigned int *maxTime,
                                                unsigned int *defTime);
NEMBRA_API NembraResult Nembra_get_ExpoAGain(HNembra h, unsigned short *gain);
NEMBRA_API NembraResult Nembra_get_ExpoAGainRange(HNembra h, unsigned short *minGain, unsigned short *maxGain,
                                                  unsigned short *defGain);
NEMBRA_API NembraResult Nembra_get_ExpoTime(HNembra h, unsigned int *time);
NEMBRA_API int Nembra_get_FanMaxSpeed(HNembra h);
NEMBRA_API int Nembra_get_Field(HNembra h);
NEMBRA_API NembraResult Nembra_get_FinalSize(HNembra h, int *width, int *height);
NEMBRA_API NembraResult Nembra_get_FocusMotor(HNembra h, NembraFocusMotor *motor);
/* No length goes with the buffer, so the call cannot adapt to a short one; the caller has to
   provide room for the whole text and its terminator. The same holds for the other version, date
   and serial number calls. */
NEMBRA_API NembraResult Nembra_get_FpgaVersion(HNembra h, char *buffer);
NEMBRA_API NembraResult Nembra_get_FrameRate(HNembra h, unsigned int *frames, unsigned int *time,
                                             unsigned int *totalFrames);
NEMBRA_API NembraResult Nembra_get_FwVersion(HNembra h, char *buffer);
NEMBRA_API NembraResult Nembra_get_Gamma(HNembra h, int *gamma);
NEMBRA_API NembraResult Nembra_get_HFlip(HNembra h, int *flip);
NEMBRA_API NembraResult Nembra_get_HZ(HNembra h, int *hz);
NEMBRA_API NembraResult Nembra_get_Hue(HNembra h, int *hue);
NEMBRA_API NembraResult Nembra_get_HwVersion(HNembra h, char *buffer);
NEMBRA_API NembraResult Nembra_get_LensInfo(HNembra h, NembraLensInfo *info);
NEMBRA_API NembraResult Nembra_get_LevelRange(HNembra h, unsigned short *low, unsigned short *high);
NEMBRA_API NembraResult Nembra_get_LevelRangeV2(HNembra h, unsigned short *mode, NembraRect *rect,
                                                unsigned short *low, unsigned short *high);
NEMBRA_API NembraResult Nembra_get_MaxAutoExpoTimeAGain(HNembra h, unsigned int *maxTime,
                                                        unsigned short *maxGain);
NEMBRA_API int Nembra_get_MaxBitDepth(HNembra h);
NEMBRA_API int Nembra_get_MaxSpeed(HNembra h);
NEMBRA_API NembraResult Nembra_get_MinAutoExpoTimeAGain(HNembra h, unsigned int *minTime,
                                                        unsigned short *minGain);
NEMBRA_API NembraResult Nembra_get_Mode(HNembra h, int *skip);
/* Has no output parameter, so the answer is the result value: success codes other than NEMBRA_S_OK
   matter here, and a test with NEMBRA_SUCCEEDED alone would lose the distinction between 0 and 1. */
NEMBRA_API NembraResult Nembra_get_MonoMode(HNembra h);
NEMBRA_API NembraResult Nembra_get_Negative(HNembra h, int *negative);
NEMBRA_API NembraResult Nembra_get_Option(HNembra h, unsigned int option, int *value);
NEMBRA_API NembraResult Nembra_get_PixelFormatSupport(HNembra h, int index, int *format);
NEMBRA_API NembraResult Nembra_get_PixelSize(HNembra h, unsigned int index, float *x, float *y);
NEMBRA_API NembraResult Nembra_get_ProcessMode(HNembra h, int *mode);
NEMBRA_API NembraResult Nembra_get_ProductionDate(HNembra h, char *buffer);
NEMBRA_API NembraResult Nembra_get_RawFormat(HNembra h, unsigned int *fourCC, unsigned int *bitsPerPixel);
NEMBRA_API NembraResult Nembra_get_RealExpoTime(HNembra h, unsigned int *time);
NEMBRA_API NembraResult Nembra_get_RealTime(HNembra h, int *mode);
NEMBRA_API NembraResult Nembra_get_Resolution(HNembra h, unsigned int index, int *width, int *height);
NEMBRA_API int Nembra_get_ResolutionNumber(HNembra h);
NEMBRA_API NembraResult Nembra_get_ResolutionRatio(HNembra h, unsigned int index, int *numerator,
                                                   int *denominator);
NEMBRA_API NembraResult Nembra_get_Revision(HNembra h, unsigned short *revision);
NEMBRA_API NembraResult Nembra_get_Roi(HNembra h, unsigned int *x, unsigned int *y, unsigned int *width,
                                       unsigned int *height);
NEMBRA_API NembraResult Nembra_get_RoiMode(HNembra h, int *mode, unsigned int *a, unsigned int *b);
NEMBRA_API NembraResult Nembra_get_Saturation(HNembra h, int *saturation);
NEMBRA_API NembraResult Nembra_get_SelfTrigger(HNembra h, NembraSelfTrigger *trigger);
NEMBRA_API NembraResult Nembra_get_SerialNumber(HNembra h, char *buffer);
NEMBRA_API NembraResult Nembra_get_Size(HNembra h, int *width, int *height);
NEMBRA_API NembraResult Nembra_get_Speed(HNembra h, unsigned short *speed);
NEMBRA_API NembraResult Nembra_get_StillResolution(HNembra h, unsigned int index, int *width, int *height);
NEMBRA_API int Nembra_get_StillResolutionNumber(HNembra h);
NEMBRA_API NembraResult Nembra_get_TempTint(HNembra h, int *temperature, int *tint);
NEMBRA_API NembraResult Nembra_get_Temperature(HNembra h, short *temperature);
NEMBRA_API NembraResult Nembra_get_VFlip(HNembra h, int *flip);
NEMBRA_API NembraResult Nembra_get_VignetAmountInt(HNembra h, int *amount);
NEMBRA_API NembraResult Nembra_get_VignetEnable(HNembra h, int *enable);
NEMBRA_API NembraResult Nembra_get_VignetMidPointInt(HNembra h, int *midPoint);
/* Works with int elements, while Nembra_put_InitWBGain takes unsigned short ones. An array made
   for one cannot be passed to the other; the elements have to be converted. */
NEMBRA_API NembraResult Nembra_get_WhiteBalanceGain(HNembra h, int *gain);
NEMBRA_API NembraResult Nembra_get_eSize(HNembra h, unsigned int *resolutionIndex);
NEMBRA_API NembraResult Nembra_put_ABBAuxRect(HNembra h, const NembraRect *rect);
NEMBRA_API NembraResult Nembra_put_AEAuxRect(HNembra h, const NembraRect *rect);
NEMBRA_API NembraResult Nembra_put_AFAperture(HNembra h, int aperture);
NEMBRA_API NembraResult Nembra_put_AFFMPos(HNembra h, int position);
NEMBRA_API NembraResult Nembra_put_AFMode(HNembra h, unsigned int mode, int a, int b, int c);
NEMBRA_API NembraResult Nembra_put_AFRoi(HNembra h, unsigned int x, unsigned int y, unsigned int width,
                                         unsigned int height);
NEMBRA_API NembraResult Nembra_put_AWBAuxRect(HNembra h, const NembraRect *rect);
NEMBRA_API NembraResult Nembra_put_AutoExpoEnable(HNembra h, int enable);
/* Plain values in the same order as the get call: maxTime, minTime, maxGain, minGain. Gains are
   16-bit, so larger numbers are cut to their low 16 bits before the library sees them. */
NEMBRA_API NembraResult Nembra_put_AutoExpoRange(HNembra h, unsigned int maxTime, unsigned int minTime,
                                                 unsigned short maxGain, unsigned short minGain);
NEMBRA_API NembraResult Nembra_put_AutoExpoTarget(HNembra h, unsigned short target);
NEMBRA_API NembraResult Nembra_put_Binning(HNembra h, const char *value, const char *method);
NEMBRA_API NembraResult Nembra_put_BlackBalance(HNembra h, const unsigned short *level);
NEMBRA_API NembraResult Nembra_put_Brightness(HNembra h, int brightness);
NEMBRA_API NembraResult Nembra_put_Chrome(HNembra h, int mono);
NEMBRA_API NembraResult Nembra_put_ChromeCallback(HNembra h, NEMBRA_CHROME_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult Nembra_put_ColorMatrix(HNembra h, const double *matrix);
NEMBRA_API NembraResult Nembra_put_Contrast(HNembra h, int contrast);
/* Two tables for two sample widths, 8 and 16 bits. Neither comes with a length, so a table that is
   too short cannot be detected by the call. */
NEMBRA_API NembraResult Nembra_put_Curve(HNembra h, const unsigned char *table8,
                                         const unsigned short *table16);
NEMBRA_API NembraResult Nembra_put_Demosaic(HNembra h, NEMBRA_DEMOSAIC_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult Nembra_put_ExpoAGain(HNembra h, unsigned short gain);
NEMBRA_API NembraResult Nembra_put_ExpoCallback(HNembra h, NEMBRA_EXPO_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult Nembra_put_ExpoTime(HNembra h, unsigned int time);
NEMBRA_API NembraResult Nembra_put_Gamma(HNembra h, int gamma);
NEMBRA_API NembraResult Nembra_put_HFlip(HNembra h, int flip);
NEMBRA_API NembraResult Nembra_put_HZ(HNembra h, int hz);
NEMBRA_API NembraResult Nembra_put_Hue(HNembra h, int hue);
NEMBRA_API NembraResult Nembra_put_InitWBGain(HNembra h, const unsigned short *gain);
NEMBRA_API NembraResult Nembra_put_LEDState(HNembra h, unsigned short index, unsigned short state,
                                            unsigned short period);
/* low and high are pointers to values, not single numbers, for the put call as well; passing the
   address of one unsigned short gives room for one element only. */
NEMBRA_API NembraResult Nembra_put_LevelRange(HNembra h, const unsigned short *low,
                                              const unsigned short *high);
NEMBRA_API NembraResult Nembra_put_LevelRangeV2(HNembra h, unsigned short mode, const NembraRect *rect,
                                                const unsigned short *low, const unsigned short *high);
NEMBRA_API NembraResult Nembra_put_Linear(HNembra h, const unsigned char *table8,
                                          const unsigned short *table16);
NEMBRA_API NembraResult Nembra_put_MaxAutoExpoTimeAGain(HNembra h, unsigned int maxTime,
                                                        unsigned short maxGain);
NEMBRA_API NembraResult Nembra_put_MinAutoExpoTimeAGain(HNembra h, unsigned int minTime,
                                                        unsigned short minGain);
NEMBRA_API NembraResult Nembra_put_Mode(HNembra h, int skip);
NEMBRA_API NembraResult Nembra_put_Negative(HNembra h, int negative);
NEMBRA_API NembraResult Nembra_put_Option(HNembra h, unsigned int option, int value);
NEMBRA_API NembraResult Nembra_put_Process(HNembra h, NEMBRA_PROCESS_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult Nembra_put_ProcessMode(HNembra h, int mode);
NEMBRA_API NembraResult Nembra_put_RealTime(HNembra h, int mode);
NEMBRA_API NembraResult Nembra_put_Roi(HNembra h, unsigned int x, unsigned int y, unsigned int width,
                                       unsigned int height);
NEMBRA_API NembraResult Nembra_put_RoiMode(HNembra h, int mode, unsigned int a, unsigned int b);
/* Four parallel arrays describe the areas: area i is x[i], y[i], width[i], height[i]. With count =
   2 all four arrays need at least two elements. */
NEMBRA_API NembraResult Nembra_put_RoiN(HNembra h, const unsigned int *x, const unsigned int *y,
                                        const unsigned int *width, const unsigned int *height,
                                        unsigned int count);
NEMBRA_API NembraResult Nembra_put_Saturation(HNembra h, int saturation);
NEMBRA_API NembraResult Nembra_put_SelfTrigger(HNembra h, const NembraSelfTrigger *trigger);
/* Selects by width and height, whereas Nembra_put_eSize selects by index. The arguments are
   unsigned here but the get call writes ints, so the variables need a conversion in between. */
NEMBRA_API NembraResult Nembra_put_Size(HNembra h, unsigned int width, unsigned int height);
NEMBRA_API NembraResult Nembra_put_Speed(HNembra h, unsigned short speed);
NEMBRA_API NembraResult Nembra_put_TempTint(HNembra h, int temperature, int tint);
NEMBRA_API NembraResult Nembra_put_TempTintInit(HNembra h, NEMBRA_TEMPTINT_CALLBACK callback, void *ctx);
NEMBRA_API NembraResult Nembra_put_Temperature(HNembra h, short temperature);
NEMBRA_API NembraResult Nembra_put_VFlip(HNembra h, int flip);
NEMBRA_API NembraResult Nembra_put_VignetAmountInt(HNembra h, int amount);
NEMBRA_API NembraResult Nembra_put_VignetEnable(HNembra h, int enable);
NEMBRA_API NembraResult Nembra_put_VignetMidPointInt(HNembra h, int midPoint);
NEMBRA_API NembraResult Nembra_put_WhiteBalanceGain(HNembra h, const int *gain);
NEMBRA_API NembraResult Nembra_put_XY(HNembra h, int x, int y);
NEMBRA_API NembraResult Nembra_put_eSize(HNembra h, unsigned int resolutionIndex);
/* Returns a library-owned record and must not be freed. The pointer type has no room for an error
   code, so a bad handle cannot be reported as NEMBRA_E_INVALIDARG here. */
NEMBRA_API const NembraModel *Nembra_query_Model(HNembra h);
NEMBRA_API NembraResult Nembra_query_Name(HNembra h, char *name);
NEMBRA_API NembraResult Nembra_read_EEPROM(HNembra h, unsigned int address, unsigned char *buffer,
                                           unsigned int length);
NEMBRA_API NembraResult Nembra_read_Pipe(HNembra h, unsigned int pipe, void *buffer, unsigned int length);
NEMBRA_API NembraResult Nembra_read_UART(HNembra h, unsigned char *buffer, unsigned int length);
/* One buffer serves all actions, which is why it is not const even when its content is only to be
   written to the device. The length stands before the buffer, the reverse of the EEPROM calls. */
NEMBRA_API NembraResult Nembra_rwc_Flash(HNembra h, unsigned int action, unsigned int address,
                                         unsigned int length, void *buffer);
NEMBRA_API NembraResult Nembra_set_Name(HNembra h, const char *name);
NEMBRA_API NembraResult Nembra_write_EEPROM(HNembra h, unsigned int address, const unsigned char *data,
                                            unsigned int length);
NEMBRA_API NembraResult Nembra_write_Pipe(HNembra h, unsigned int pipe, const void *data,
                                          unsigned int length);
/* There is no separate output for the number of bytes moved, unlike DllVenReq with its
   bytesReturned; the result value is all the caller learns. */
NEMBRA_API NembraResult Nembra_write_UART(HNembra h, const unsigned char *data, unsigned int length);

#endif /* NEMBRA_H */
