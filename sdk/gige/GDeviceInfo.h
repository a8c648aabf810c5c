// The self-description a GigE camera sends in its discovery reply: wire codec, fix-ups and
// consistency checks, and the reader of the per-frame information trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr_in;
struct DeviceModel;

namespace gige {

struct GResName {
  std::string name;
  std::vector<uint32_t> hmin;
  std::vector<uint32_t> maxfps;
};

struct GResolution {
  uint32_t width = 0, height = 0, maxframerate = 0, ratioNum = 0, ratioDen = 0;
  std::vector<uint32_t> hmin;
  std::vector<GResName> names;  // version 5 and later
  uint32_t extra1 = 0, extra2 = 0;
  std::vector<uint32_t> maxfps;
  std::vector<uint8_t> formats;  // version 2 and later
};

struct GParam {
  uint32_t id = 0;
  int32_t min = 0, max = 0, def = 0;
};

struct GFrameInfoItem {
  uint16_t id = 0;
  int16_t offset = 0;
};

struct GDeviceInfo {
  uint8_t version = 0;
  std::string sid, sn, name, pdate;
  uint8_t mac[6] = {};
  uint8_t addrcfg = 0;
  uint8_t reserved[16] = {};
  std::string addr2, addr3;
  uint64_t flags = 0;
  uint32_t flags2 = 0;
  float xpixsz = 0, ypixsz = 0;
  uint8_t ioctrol = 0, bayer = 4, hsizecode = 0, defres = 0, deffmt = 0;
  uint16_t limits3[3] = {};
  double matrix[9] = {};
  uint16_t ctrlport = 0, streamport = 0;
  std::vector<uint32_t> flashzones;
  uint32_t eraseblock = 65536, eepromsize = 0;
  std::string model, oem, fwver, hwver, fpgaver;
  uint16_t roifactor[4] = {};
  uint16_t roimin[2] = {};
  std::vector<uint16_t> ispoffset;
  uint32_t vminmargin = 0, sensorclock = 0, vminmax = 0;
  uint32_t limits4[3] = {};
  uint32_t extrabytes = 0, aestep = 0;
  int64_t tsclock = 0;
  std::vector<GFrameInfoItem> frameinfo;
  std::vector<GResolution> resolutions;
  std::vector<GParam> params;
  std::vector<uint16_t> roinlimits;  // version 2+
  std::string text5;                 // version 2+
  std::vector<uint8_t> formats;      // version 3+
  std::vector<uint8_t> bytes6;       // version 4+
  std::vector<uint32_t> words7;      // version 5+
  uint8_t trailer[2] = {'X', 'W'};

  std::string ip;  // from the reply's sender

  const GParam* Param(uint32_t id) const;
  bool TrailerOk() const { return trailer[0] == 'X' || trailer[1] == 'W'; }
};

// Reads the identity part (fields 1 to 6) only. False when malformed.
bool ReadIdentity(const uint8_t* data, size_t len, GDeviceInfo& out);
// Reads the whole record by its version. False when malformed; out is then unspecified.
bool ReadDeviceInfo(const uint8_t* data, size_t len, GDeviceInfo& out);
// The camera side: the same field order written out (used by the simulated camera).
std::vector<uint8_t> WriteDeviceInfo(const GDeviceInfo& in);

// ip from the sender, sn from the mac when empty, sid "sn~ifindex" when empty.
void CompleteIdentity(GDeviceInfo& r, const sockaddr_in& sender, uint32_t ifindex);
// Completes the identity, applies the fix-ups and runs every check; false rejects the camera.
bool fix_camera(GDeviceInfo& r, const sockaddr_in& sender, uint32_t ifindex);
bool checkGResolution(const std::vector<GResolution>& res, uint32_t nfmt);
// Pixel formats a record offers: flag-table bits set in flags plus the extra format list.
uint32_t FormatCount(const GDeviceInfo& r);
bool FormatOffered(const GDeviceInfo& r, uint8_t code);

// The model table's record for the camera's model text, built and added on first sight of
// its model, name and resolutions. Null when the table has no free slot.
const DeviceModel* FindModelByName(const GDeviceInfo& r);

// Bytes of one frame-information item by id (0 for unknown ids).
uint32_t FrameInfoItemSize(uint16_t id);

// Frame information filled from a frame's trailer, by item id.
// The position block of frame-information item 13, this system's layout (little endian):
// u64 UTC start and u64 UTC end in nanoseconds since 1970, s32 longitude and s32 latitude in
// millionths of a degree, s32 altitude in millimetres, u16 number of satellites.
constexpr uint32_t kPositionBlockBytes = 30;
struct GPosition {
  uint64_t utcStart = 0, utcEnd = 0;
  int32_t longitude = 0, latitude = 0, altitude = 0;
  uint16_t satellites = 0;
};
// Reads a block of kPositionBlockBytes; false (nothing usable) for a block without a fix:
// no satellites, coordinates outside the globe or an end before the start.
bool ReadPositionBlock(const uint8_t* p, GPosition& out);

struct GFrameInfo {
  uint32_t flag = 0;
  uint32_t seq = 0;        // id 0, 0x1
  uint64_t timestamp = 0;  // id 1, 0x2 (divided by tsclock)
  uint32_t v2 = 0;         // 0x4
  uint16_t v3 = 0;         // 0x8
  uint16_t v4 = 0;         // 0x10
  uint32_t v5 = 0;         // 0x20
  uint32_t lum = 0;        // id 6, 0x80
  uint64_t fv = 0;         // id 7, 0x80
  uint32_t mean = 0;       // id 8
  uint32_t peak = 0;       // id 9
  uint32_t v10 = 0;        // 0x100
  uint64_t v11 = 0;        // 0x100
  uint32_t v12 = 0;        // 0x100
  GPosition pos;           // id 13, 0x40
};
// Reads every item whose value lies wholly inside the len bytes of frame data; items that would
// reach outside are skipped. Returns the number of items read.
int ReadFrameInfo(const GDeviceInfo& r, const uint8_t* frame, size_t len, GFrameInfo& out);

}  // namespace gige
