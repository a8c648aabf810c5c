// Static description of one kind of device, as callers of the library read it.
//
// The layouts below are part of the C interface (64-bit, little-endian, natural alignment):
// hosts read DeviceModel through the model queries, so fields never move.
#pragma once

#include <cstddef>
#include <cstdint>

struct ICam;
class CameraConfig;
struct DeviceModel;
struct ModelSlot;

// Capability bits of DeviceModel::flag. Bits 60 to 63 are never used.
constexpr uint64_t FLAG_CMOS = 1ull << 0;
constexpr uint64_t FLAG_CCD_PROGRESSIVE = 1ull << 1;
constexpr uint64_t FLAG_CCD_INTERLACED = 1ull << 2;
constexpr uint64_t FLAG_ROI_HARDWARE = 1ull << 3;
constexpr uint64_t FLAG_MONO = 1ull << 4;
constexpr uint64_t FLAG_BINSKIP = 1ull << 5;
constexpr uint64_t FLAG_USB30 = 1ull << 6;
constexpr uint64_t FLAG_TEC_ONOFF = 1ull << 7;
constexpr uint64_t FLAG_USB30_OVER_USB20 = 1ull << 8;
constexpr uint64_t FLAG_ST4 = 1ull << 9;
constexpr uint64_t FLAG_TEMPERATURE = 1ull << 10;
constexpr uint64_t FLAG_HIGH_FULLWELL = 1ull << 11;
constexpr uint64_t FLAG_RAW10 = 1ull << 12;
constexpr uint64_t FLAG_RAW12 = 1ull << 13;
constexpr uint64_t FLAG_RAW14 = 1ull << 14;
constexpr uint64_t FLAG_RAW16 = 1ull << 15;
constexpr uint64_t FLAG_FAN = 1ull << 16;
constexpr uint64_t FLAG_TEC = 1ull << 17;
constexpr uint64_t FLAG_ISP = 1ull << 18;
constexpr uint64_t FLAG_TRIGGER_SOFTWARE = 1ull << 19;
constexpr uint64_t FLAG_TRIGGER_EXTERNAL = 1ull << 20;
constexpr uint64_t FLAG_TRIGGER_SINGLE = 1ull << 21;
constexpr uint64_t FLAG_BLACKLEVEL = 1ull << 22;
constexpr uint64_t FLAG_AUTOFOCUS = 1ull << 23;
constexpr uint64_t FLAG_BIT24 = 1ull << 24;
constexpr uint64_t FLAG_DDR = 1ull << 25;
constexpr uint64_t FLAG_CG = 1ull << 26;
constexpr uint64_t FLAG_YUV411 = 1ull << 27;
constexpr uint64_t FLAG_VUYY = 1ull << 28;
constexpr uint64_t FLAG_YUV444 = 1ull << 29;
constexpr uint64_t FLAG_RGB888 = 1ull << 30;
constexpr uint64_t FLAG_RAW8 = 1ull << 31;
constexpr uint64_t FLAG_GMCY8 = 1ull << 32;
constexpr uint64_t FLAG_GMCY12 = 1ull << 33;
constexpr uint64_t FLAG_UYVY = 1ull << 34;
constexpr uint64_t FLAG_CGHDR = 1ull << 35;
constexpr uint64_t FLAG_GLOBAL_SHUTTER = 1ull << 36;
constexpr uint64_t FLAG_FOCUSMOTOR = 1ull << 37;
constexpr uint64_t FLAG_PRECISE_FRAMERATE = 1ull << 38;
constexpr uint64_t FLAG_HEAT = 1ull << 39;
constexpr uint64_t FLAG_LOW_NOISE = 1ull << 40;
constexpr uint64_t FLAG_LEVELRANGE_HARDWARE = 1ull << 41;
constexpr uint64_t FLAG_EVENT_HARDWARE = 1ull << 42;
constexpr uint64_t FLAG_LIGHTSOURCE = 1ull << 43;
constexpr uint64_t FLAG_FILTERWHEEL = 1ull << 44;
constexpr uint64_t FLAG_GIGE_CLASS1 = 1ull << 45;
constexpr uint64_t FLAG_GIGE_CLASS2 = 1ull << 46;
constexpr uint64_t FLAG_GIGE_CLASS3 = 1ull << 47;
constexpr uint64_t FLAG_GIGE_CLASS4 = 1ull << 48;
constexpr uint64_t FLAG_FOCUSER = 1ull << 49;
constexpr uint64_t FLAG_ACCESSORY = 1ull << 50;
constexpr uint64_t FLAG_GENICAM_CL = 1ull << 51;
constexpr uint64_t FLAG_GENICAM = 1ull << 52;
constexpr uint64_t FLAG_RAW12PACK = 1ull << 53;
constexpr uint64_t FLAG_SELF_TRIGGER = 1ull << 54;
constexpr uint64_t FLAG_RAW11 = 1ull << 55;
constexpr uint64_t FLAG_BRENIX = 1ull << 56;
constexpr uint64_t FLAG_RAW10PACK = 1ull << 57;
constexpr uint64_t FLAG_USB32 = 1ull << 58;
constexpr uint64_t FLAG_USB32_OVER_USB30 = 1ull << 59;

// Groups of bits that the library tests together.
constexpr uint64_t FLAGS_SENSOR = FLAG_CMOS | FLAG_CCD_PROGRESSIVE | FLAG_CCD_INTERLACED;
constexpr uint64_t FLAGS_ACCESSORY = FLAG_FILTERWHEEL | FLAG_FOCUSER | FLAG_ACCESSORY;
constexpr uint64_t FLAGS_NETWORK = FLAG_GIGE_CLASS1 | FLAG_GIGE_CLASS2 | FLAG_GIGE_CLASS3 | FLAG_GIGE_CLASS4;
constexpr uint64_t FLAGS_FRAME_GRABBER = FLAG_GENICAM_CL | FLAG_GENICAM;
constexpr uint64_t FLAGS_STREAM_ENGINE = FLAGS_NETWORK | FLAGS_FRAME_GRABBER;
constexpr uint64_t FLAGS_NEW_USB_PROTOCOL = FLAG_USB32 | FLAG_USB32_OVER_USB30;
constexpr uint64_t FLAGS_USB3 = FLAG_USB30 | FLAG_USB32 | FLAG_USB32_OVER_USB30;
constexpr uint64_t FLAGS_THREE_BYTES = FLAG_YUV444 | FLAG_RGB888;
// RAW11 samples are 16-bit words like the other deep formats, so it belongs here.
constexpr uint64_t FLAGS_TWO_BYTES = FLAG_RAW10 | FLAG_RAW12 | FLAG_RAW14 | FLAG_RAW16 | FLAG_YUV411 |
                                     FLAG_VUYY | FLAG_GMCY12 | FLAG_UYVY | FLAG_RAW12PACK | FLAG_RAW11 |
                                     FLAG_RAW10PACK;
constexpr uint64_t FLAGS_12BIT = FLAG_RAW12 | FLAG_GMCY12 | FLAG_RAW12PACK;
constexpr uint64_t FLAGS_10BIT = FLAG_RAW10 | FLAG_RAW10PACK;

constexpr bool IsAccessory(uint64_t flag) { return (flag & FLAGS_ACCESSORY) != 0; }

// Pixel-format bits in the order the image settings scan them, with their format codes.
struct PixelFormatFlag {
  uint64_t flag;
  uint8_t code;
};
inline constexpr PixelFormatFlag kPixelFormatFlags[] = {
    {FLAG_RAW8, 0},    {FLAG_RAW10, 1},  {FLAG_RAW11, 13}, {FLAG_RAW12, 2},   {FLAG_RAW12PACK, 12},
    {FLAG_RAW10PACK, 19}, {FLAG_RAW14, 3}, {FLAG_RAW16, 4}, {FLAG_YUV411, 5}, {FLAG_VUYY, 6},
    {FLAG_YUV444, 7},  {FLAG_RGB888, 8}, {FLAG_GMCY8, 9},  {FLAG_GMCY12, 10}, {FLAG_UYVY, 11},
};

// Mosaic codes of DeviceModel::bayer.
constexpr uint8_t BAYER_GBRG = 0;
constexpr uint8_t BAYER_RGGB = 1;
constexpr uint8_t BAYER_BGGR = 2;
constexpr uint8_t BAYER_GRBG = 3;
constexpr uint8_t BAYER_MONO = 4;

constexpr unsigned kMaxResolutions = 16;

struct ResolutionEntry {
  uint32_t width;
  uint32_t height;
  uint32_t rate;         // nominal frames per second, carried only
  uint32_t numerator;    // effective pixel size / sensor pixel size
  uint32_t denominator;
};
static_assert(sizeof(ResolutionEntry) == 20);

struct ExposureRangeEntry {
  uint32_t min;
  uint32_t max;
  uint32_t def;
};
static_assert(sizeof(ExposureRangeEntry) == 12);

struct ResolutionSize {
  uint32_t width;
  uint32_t height;
};
static_assert(sizeof(ResolutionSize) == 8);

// Builds the camera object of a table row. Ownership of the configuration passes to the
// new object; the model pointer stays owned by the table.
typedef ICam* (*ModelFactory)(const char16_t* path, CameraConfig* config, const DeviceModel* model);

struct DeviceModel {
  const char16_t* name;        // display name, static
  uint64_t flag;               // FLAG_... bits
  uint32_t maxspeed;           // 0: no speed setting
  uint32_t preview;            // valid entries of restable, at most 16
  uint32_t still;              // entries usable for still capture
  uint32_t maxfanspeed;
  uint32_t ioctrol;            // number of I/O lines
  float xpixsz;                // micrometres
  float ypixsz;
  ResolutionSize res[kMaxResolutions];  // completed from restable
  uint32_t reserved0;
  uint16_t pid[3];             // USB product ids; 0 places may lie between used ones
  uint16_t variant;
  const char* cls;             // internal class name
  const ResolutionEntry* restable;
  const ExposureRangeEntry* expotable;  // null: min/max/defexpotime apply to every resolution
  uint32_t defectnum;          // completed
  uint32_t maxwidth;           // completed
  uint32_t maxheight;          // completed
  uint32_t framesize;          // completed when 0
  int32_t usbblocksize;        // completed for USB rows when 0
  uint32_t autoexpostep;
  uint32_t lowpowertime;
  uint8_t defres;
  uint8_t defpixelformat;
  uint8_t bayer;               // BAYER_...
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
  uint8_t ispbitdepth;         // 0: maxbitdepth
  uint8_t maxbitdepth;         // completed
  uint8_t defdenoise;
  uint8_t maxdenoise;
  uint8_t defcg;
  uint8_t defspeed;
  uint8_t defAntiShutter;
  uint8_t defReadoutMode;
  uint8_t deftriggercancelmode;
  uint8_t defCDS;
  uint8_t deflane;
  uint8_t reserved1;
  uint16_t roin;
  uint16_t defusm;
  uint16_t maxusm;
  uint16_t deffanspeed;
  uint16_t deftecvoltagemax;
  uint16_t defHdrK;
  uint16_t defHdrB;
  uint16_t defHdrThreshold;
  uint16_t defblacklevel;      // 8-bit units
  uint16_t minvoltagebias;
  uint16_t maxvoltagebias;     // 0: no bias-voltage setting
  uint16_t voltagebiasdef;
  uint16_t reserved2;
  int32_t deftectarget;        // tenths of a degree Celsius
  int32_t mintectarget;
  int32_t maxtectarget;
  uint32_t tecvoltagerange;    // low 16 bits lowest, high 16 bits highest
  double colormatrix[9];       // row by row
  uint32_t wbgain[3];          // red, green, blue; 256 = 1.0
  uint16_t mingain;            // percent
  uint16_t maxgain;
  uint16_t defgain;
  uint16_t maxlightsource;
  uint16_t maxheat;
  uint16_t defheat;
  uint32_t minexpotime;        // microseconds
  uint32_t maxexpotime;
  uint32_t defexpotime;
  uint16_t triggertimeout[3];

  // Fills in what follows from the other fields of slot.model (sizes, buffer size, bit depth,
  // derived flag bits, defect-table count) and the slot's legacy copy. hdr: the device lists
  // one of the high/low HDR pixel formats.
  static void Complete(ModelSlot& slot, bool hdr);
};
static_assert(sizeof(DeviceModel) == 424);
static_assert(offsetof(DeviceModel, res) == 44);
static_assert(offsetof(DeviceModel, pid) == 176);
static_assert(offsetof(DeviceModel, cls) == 184);
static_assert(offsetof(DeviceModel, defectnum) == 208);
static_assert(offsetof(DeviceModel, usbblocksize) == 224);
static_assert(offsetof(DeviceModel, defres) == 236);
static_assert(offsetof(DeviceModel, deflane) == 260);
static_assert(offsetof(DeviceModel, roin) == 262);
static_assert(offsetof(DeviceModel, deftectarget) == 288);
static_assert(offsetof(DeviceModel, colormatrix) == 304);
static_assert(offsetof(DeviceModel, wbgain) == 376);
static_assert(offsetof(DeviceModel, mingain) == 388);
static_assert(offsetof(DeviceModel, minexpotime) == 400);
static_assert(offsetof(DeviceModel, triggertimeout) == 412);

// Any of the bits set in the model's flag word (false without a model).
inline bool HasFlag(const DeviceModel* m, uint64_t bits) { return m && (m->flag & bits) != 0; }
// The model has a range of analogue gain to set.
inline bool GainRange(const DeviceModel* m) { return m->mingain < m->maxgain; }

// The shorter copy of the first fields that older enumeration callers receive.
struct LegacyModel {
  const char16_t* name;
  uint32_t flag;  // low 32 bits of DeviceModel::flag
  uint32_t maxspeed;
  uint32_t preview;
  uint32_t still;
  ResolutionSize res[kMaxResolutions];
};
static_assert(sizeof(LegacyModel) == 152);
static_assert(offsetof(LegacyModel, res) == 24);

// One unit of the model table. Records built at run time (network and frame-grabber
// devices) use the same unit with a null factory.
struct ModelSlot {
  ModelFactory factory;
  DeviceModel model;
  LegacyModel legacy;
};
static_assert(sizeof(ModelSlot) == 584);
static_assert(offsetof(ModelSlot, model) == 8);
static_assert(offsetof(ModelSlot, legacy) == 432);
