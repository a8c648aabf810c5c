#include "sdk/base/DeviceModel.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Frame buffer bytes for a maxwidth x maxheight frame. Computed wide and saturated, so a
// device that reports an absurd size gets a buffer size that fails to allocate instead of
// one that wrapped around and is too small.
uint32_t FrameSizeFor(uint64_t flag, uint32_t width, uint32_t height) {
  const uint64_t a = uint64_t{width} * height;
  uint64_t size;
  if (flag & FLAGS_THREE_BYTES)
    size = (a + 8192) * 3;
  else if (flag & FLAGS_TWO_BYTES)
    size = 2 * a + 16384;
  else
    size = a + 8192;
  return static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()));
}

uint8_t BitDepthFor(uint64_t flag, bool hdr) {
  if (hdr || (flag & FLAG_RAW16)) return 16;
  if (flag & FLAG_RAW14) return 14;
  if (flag & FLAGS_12BIT) return 12;
  if (flag & FLAG_RAW11) return 11;
  if (flag & FLAGS_10BIT) return 10;
  return 8;
}

}  // namespace

void DeviceModel::Complete(ModelSlot& slot, bool hdr) {
  DeviceModel& m = slot.model;
  if (!IsAccessory(m.flag)) {
    // Device descriptions can claim more than the 16 places of res; never copy past them.
    const uint32_t n = m.restable ? std::min(m.preview, kMaxResolutions) : 0;
    for (uint32_t i = 0; i < n; ++i) {
      m.res[i] = {m.restable[i].width, m.restable[i].height};
      m.maxwidth = std::max(m.maxwidth, m.restable[i].width);
      m.maxheight = std::max(m.maxheight, m.restable[i].height);
    }
    if (m.framesize == 0) m.framesize = FrameSizeFor(m.flag, m.maxwidth, m.maxheight);
    m.maxbitdepth = BitDepthFor(m.flag, hdr);
  }

  if (m.flag & FLAG_DDR) m.flag |= FLAG_BIT24;
  if (!hdr && (m.flag & FLAG_CGHDR)) m.flag |= FLAG_CG;
  if (m.flag & (FLAG_CCD_PROGRESSIVE | FLAG_CCD_INTERLACED)) m.flag |= FLAG_GLOBAL_SHUTTER;

  // With bin-or-skip every reduced resolution keeps a bin and a skip table. A record
  // without resolutions has no tables (and must not wrap around to 2^32 - 1).
  m.defectnum = (m.flag & FLAG_BINSKIP) && m.preview > 0 ? 2 * m.preview - 1 : m.preview;

  LegacyModel& l = slot.legacy;
  l.name = m.name;
  l.flag = static_cast<uint32_t>(m.flag);
  l.maxspeed = m.maxspeed;
  l.preview = m.preview;
  l.still = m.still;
  std::memcpy(l.res, m.res, sizeof(l.res));
}
