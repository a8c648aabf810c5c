// The camera-side image processor: switches, colour matrix, white-balance gains, measuring
// windows, tone table, and the denoise weights model classes send to it.
#include <cmath>
#include <vector>

#include "sdk/base/CameraConfig.h"
#include "sdk/usb/IspMatrix.h"
#include "sdk/usb/SonyCmos.h"
#include "sdk/usb/UsbLog.h"

namespace {

constexpr uint16_t kRegIspOn = 0xF200;
constexpr uint16_t kRegBayer = 0xF400;
constexpr uint16_t kRegDemosaic = 0xF600;
constexpr uint16_t kRegMatrixOn = 0xF800;
constexpr uint16_t kRegGammaOn = 0xFA00;
constexpr uint16_t kRegWbOn = 0xFC00;
constexpr uint16_t kRegMatrix = 0x6000;  // nine coefficients, step 0x200
constexpr uint16_t kRegWbGain = 0xD400;  // three gains, step 0x200
constexpr uint8_t kRequestUpload = 0xD9;
constexpr uint32_t kGammaChunkEntries = 1024;

// Can only turn a switch on; IspEn is the one that also writes 0.
HRESULT WriteSwitch(CUsb* usb, const char* name, uint16_t reg) {
  USB_LOG(LogClassDebug, "%s = %s", name, "true");
  return usb->WriteRegister(reg, 1);
}

// Four (register, value) pairs of a measuring window; bulk on devices that take it.
HRESULT WriteWindow(CUsb* usb, const uint16_t regs[4], uint16_t x, uint16_t width, uint16_t y, uint16_t height) {
  // The registers run x, y, width, height while the arguments run x, width, y, height, so regs[1]
  // takes y. Horizontal values go out divided by four and vertical ones whole: x 640 and width 320
  // become 160 and 80.
  const uint16_t pairs[8] = {regs[0], uint16_t(x >> 2), regs[1], y, regs[2], uint16_t(width >> 2), regs[3], height};
  // The bulk call counts pairs (4), the table call counts words (8), for the same array.
  if (usb->DeviceLevel() > 50) return usb->bWriteRegBulk(pairs, 4);
  return usb->CUsb::WriteRegTable(pairs, 8);
}

}  // namespace

HRESULT CUsb::IspEn(int on) {
  USB_LOG(LogClassDebug, "%s = %s", "IspEn", on ? "true" : "false");
  return WriteRegister(kRegIspOn, on ? 1 : 0);
}
HRESULT CUsb::IspEnMatrix() { return WriteSwitch(this, "IspEnMatrix", kRegMatrixOn); }
HRESULT CUsb::IspEnGamma() { return WriteSwitch(this, "IspEnGamma", kRegGammaOn); }
HRESULT CUsb::IspEnWB() { return WriteSwitch(this, "IspEnWB", kRegWbOn); }

HRESULT CUsb::IspSetDebayer(uint16_t mode) {
  USB_LOG(LogClassDebug, "%s = %d", "IspSetDebayer", int(mode));
  return WriteRegister(kRegDemosaic, mode);
}

HRESULT CUsb::IspSetBayer(uint16_t order) {
  USB_LOG(LogClassDebug, "%s = %d", "IspSetBayer", int(order));
  return WriteRegister(kRegBayer, order);
}

// Builds nine interleaved (register, word) pairs, the last at 0x7000, and sends them as one table.
// The converted words are kept in v as well, so that the trace can show them beside the doubles
// they came from.
HRESULT CUsb::IspSetMatrix(const double m[9]) {
  if (!m) return E_POINTER;
  uint16_t table[18];
  int16_t v[9];
  for (int i = 0; i < 9; ++i) {
    v[i] = IspMatrixWord(m[i]);
    table[2 * i] = uint16_t(kRegMatrix + 0x200 * i);
    table[2 * i + 1] = uint16_t(v[i]);
  }
  if (LogTraceOn()) {
    LogPrint("%s: %f, %f, %f, %f, %f, %f, %f, %f, %f", "IspSetMatrix", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7],
             m[8]);
    LogPrint("%s: %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd", "IspSetMatrix", v[0], v[1], v[2], v[3], v[4], v[5], v[6],
             v[7], v[8]);
  } else {
    USB_LOG(LogClassDebug, "%s", "IspSetMatrix");
  }
  // The qualified name picks CUsb's own table writer even when the object's class has another.
  return CUsb::WriteRegTable(table, 18);
}

HRESULT CUsb::IspSetWB(const int g[3]) {
  if (!g) return E_POINTER;
  if (LogTraceOn())
    LogPrint("%s: %d, %d, %d", "IspSetWB", g[0], g[1], g[2]);
  else
    USB_LOG(LogClassDebug, "%s", "IspSetWB");
  // Each gain keeps only its low 16 bits; the registers are 0xD400, 0xD600 and 0xD800.
  const uint16_t table[6] = {kRegWbGain, uint16_t(g[0]), uint16_t(kRegWbGain + 0x200), uint16_t(g[1]),
                             uint16_t(kRegWbGain + 0x400), uint16_t(g[2])};
  return CUsb::WriteRegTable(table, 6);
}

HRESULT CUsb::IspSetBB(const short l[3]) {
  if (l) USB_LOG(LogClassDebug, "%s: %hu, %hu, %hu", "IspSetBB", uint16_t(l[0]), uint16_t(l[1]), uint16_t(l[2]));
  return E_NOTIMPL;
}

HRESULT CUsb::IspSetABBRect(unsigned short x, unsigned short width, unsigned short y, unsigned short height) {
  USB_LOG(LogClassDebug, "%s: %hu, %hu, %hu, %hu", "IspSetABBRect", x, width, y, height);
  return E_NOTIMPL;
}

HRESULT CUsb::IspSetAWBRect(unsigned short x, unsigned short width, unsigned short y, unsigned short height) {
  USB_LOG(LogClassError, "%s = %hu, %hu, %hu, %hu", "IspSetAWBRect", x, width, y, height);
  static const uint16_t kRegs[4] = {0x3200, 0x3400, 0x3600, 0x3800};
  return WriteWindow(this, kRegs, x, width, y, height);
}

HRESULT CUsb::IspSetAERect(unsigned short x, unsigned short width, unsigned short y, unsigned short height) {
  USB_LOG(LogClassDebug, "%s: %hu, %hu, %hu, %hu", "IspSetAERect", x, width, y, height);
  static const uint16_t kRegs[4] = {0x7200, 0x7400, 0x7600, 0x7800};
  return WriteWindow(this, kRegs, x, width, y, height);
}

// Expects 1 << bitDepth entries in table and uploads them in requests of 2048 bytes. A failed
// request ends the upload, with the earlier chunks already sent.
HRESULT CUsb::IspSetGamma(const unsigned short* table, unsigned bitDepth) {
  if (!table) return E_POINTER;
  if (bitDepth > 16) return E_INVALIDARG;
  const uint32_t n = 1u << bitDepth;
  USB_LOG(LogClassDebug, "%s: bitdepth = %u, n = %u", "IspSetGamma", bitDepth, n);
  // Held across the loop so that no other holder of the device gets a request in between two
  // chunks.
  std::lock_guard lk(DeviceLock());
  uint32_t chunk = 0;
  do {
    const uint32_t first = chunk * kGammaChunkEntries;
    // Below 16 bits the index moves 512 per chunk, so 12 bits use 0x2200, 0x2400, 0x2600 and
    // 0x2800. At 16 bits it moves by one, and the 64 chunks use 0x2200 to 0x223F.
    const uint16_t index = uint16_t(0x2200 + (bitDepth == 16 ? chunk : first / 2));
    // The device takes whole chunks; the caller's table may be shorter than one.
    std::vector<uint8_t> bytes(kGammaChunkEntries * 2, 0);
    // Entries go low byte first. With 8 bits only 256 entries are copied and the other 768 of the
    // chunk stay zero.
    for (uint32_t i = 0; i < kGammaChunkEntries && first + i < n; ++i) {
      bytes[2 * i] = uint8_t(table[first + i]);
      bytes[2 * i + 1] = uint8_t(table[first + i] >> 8);
    }
    HRESULT hr = VenReq({kUsbOut, kRequestUpload, 0, index}, bytes.data(), uint32_t(bytes.size()), nullptr, true);
    if (FAILED(hr)) return hr;
    ++chunk;
  } while (chunk * kGammaChunkEntries < n);
  return S_OK;
}

// An ispenable of 1 or -1 forces the processor on or off. Any other value turns it off only for
// raw without raw2, and a null config_ leaves it on. The gamma switch, Bayer order and demosaic
// mode are written in either case, and the first failure skips the rest.
HRESULT CSonyCmos::IspEnableAll(uint16_t bayerOrder, uint16_t demosaicMode) {
  const int32_t mode = config_ ? config_->ispenable : 0;
  bool on = true;
  if (mode == 1)
    on = true;
  else if (mode == -1)
    on = false;
  else
    on = !(config_ && config_->raw && !config_->raw2);
  std::lock_guard lk(DeviceLock());
  HRESULT hr = IspEn(on ? 1 : 0);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = IspEnGamma())) return hr;
  if (FAILED(hr = IspSetBayer(bayerOrder))) return hr;
  return IspSetDebayer(demosaicMode);
}

// Level 0 sets just the first weight of each table and returns 8; higher levels fill both tables
// and return 0, which is also the answer to a null table.
uint16_t CalcDenoiseKernel(uint8_t level, int16_t rangeTable[64], int16_t spatialTable[25]) {
  if (!rangeTable || !spatialTable) return 0;
  if (level == 0) {
    rangeTable[0] = 15;
    spatialTable[0] = 15;
    return 8;
  }
  static const struct {
    uint8_t upTo;
    double c, s;
  } kWidths[] = {{10, 1, 1}, {20, 2, 1}, {30, 4, 1}, {40, 4, 2}, {50, 6, 2},
                 {60, 8, 2}, {70, 10, 3}, {80, 20, 4}, {90, 35, 8}, {255, 40, 14}};
  double c = 40, s = 14;
  // The first row whose upper bound reaches the level wins: level 20 takes the second row, level
  // 21 the third. The last bound, 255, catches every remaining uint8_t value.
  for (const auto& w : kWidths) {
    if (level <= w.upTo) {
      c = w.c;
      s = w.s;
      break;
    }
  }
  // Gaussian weights scaled to 15 and cut to whole numbers. Level 25 has c = 4 and s = 1, so
  // rangeTable[4] is 15 * exp(-0.5) = 9.1, stored as 9, and spatialTable[6] is 15 * exp(-1) = 5.5,
  // stored as 5. The spatial peak sits at index 0, not in the middle of the 5 by 5 table.
  for (int i = 0; i < 64; ++i) rangeTable[i] = int16_t(15.0 * std::exp(-double(i * i) / (2 * c * c)));
  for (int j = 0; j < 5; ++j)
    for (int k = 0; k < 5; ++k) spatialTable[5 * j + k] = int16_t(15.0 * std::exp(-double(j * j + k * k) / (2 * s * s)));
  return 0;
}
