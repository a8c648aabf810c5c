// Open-time initialisation of a camera object and the capability report it writes to the log.
#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/Io.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"

// ---- open-time initialisation ----

HRESULT BaseImpl::FirstOpen() {
  // hropen decides whether the setup below runs and goes to the log. The value handed back at the
  // end comes from ConfigureLink instead.
  const HRESULT hropen = DeferredOpen();
  if (LogDebugOn()) LogPrint("%s: hropen = 0x%08x", "FirstOpen", unsigned(hropen));
  // Setup needs three things: no service mode, an open that did not fail, and settings_ present.
  // If one is missing, control goes straight to the link step.
  if (!PrivateFlagSet(ServiceMode) && hropen >= 0 && settings_) {
    settings_->PlbFirstOpen1();
    // The report runs between the two PlbFirstOpen steps, before the store is loaded and before
    // ROI and I/O values are restored.
    log();
    if (!IsAccessory()) {
      const bool store = config_ && config_->HasStore();
      if (store) {
        // The store is initialised before the first value is read from it, here and later in
        // RestoreIo.
        config_->init_eeprom(this);
        // The test above keeps still - 1 from wrapping when still is 0. With still = 3 the
        // accepted indexes are 0 to 2, and the current stillResolution_ is passed as the fallback.
        if (model_->still > 1)
          stillResolution_ = uint8_t(config_->GetUIntRange("StillSize", stillResolution_, 0, model_->still - 1));
      }
      settings_->PlbFirstOpen2();
      RestoreRoi();
      // RestoreRoi runs with or without a store, while I/O restore needs one. It comes last, once
      // both PlbFirstOpen steps are done.
      if (store) RestoreIo();
    }
  }
  return backend_ ? backend_->ConfigureLink() : S_OK;
}

// ---- capability report ----

#define REPORT(fmt, ...) LogPrint("%s: " fmt, "log" __VA_OPT__(, ) __VA_ARGS__)

// Writes one line per capability. Facts come from two bit sets: cap() tests the model's flag word,
// has() tests the backend's feature word. The "def" figures are read from the model entry, so they
// show defaults and not current settings. Without debug logging it returns before querying the
// device.
void BaseImpl::log() {
  if (!LogDebugOn() || IsAccessory()) return;
  const DeviceModel& m = *model_;
  // Only the low 32 feature bits are kept, so has() takes bits 0 to 31. Without a backend the word
  // is 0 and every has() test is false.
  const uint64_t feat = backend_ ? (backend_->GetFeatures() & 0xFFFFFFFFull) : 0;
  auto cap = [&](unsigned bit) { return ((m.flag >> bit) & 1) != 0; };
  auto has = [&](unsigned bit) { return ((feat >> bit) & 1) != 0; };
  auto sup = [&](unsigned bit) { return has(bit) ? "support" : "na"; };

  REPORT("sensor = %s", cap(4) ? "mono" : "color");
  REPORT("preview = %u, still = %u", m.preview, m.still);
  // The revision travels in the return value, which is why no output buffer is passed.
  REPORT("revision = %d", backend_ ? int(backend_->GetNamedValue("revision", nullptr, 0)) : int(E_NOTIMPL));
  {
    char sn[64] = {};
    if (settings_ && SUCCEEDED(settings_->CopySerialNumber(sn))) {
      // Forcing the last byte to zero keeps %s inside the array even if the text filled it.
      sn[63] = 0;
      REPORT("sn = %s", sn);
    }
  }
  {
    char date[64] = {};
    if (SUCCEEDED(ReadPtr("productiondate", date, 0))) {
      date[63] = 0;
      REPORT("production date = %s", date);
    }
  }
  {
    char ver[16] = {};
    HRESULT hr = ReadPtr("hwversion", ver, 0);
    ver[15] = 0;
    if (SUCCEEDED(hr)) REPORT("hwver = %s", ver);
    else REPORT("hwver, hr = 0x%08x", unsigned(hr));
    // The buffer is shared by three queries. Clearing it stops text from the previous one showing
    // up in the next line.
    std::memset(ver, 0, sizeof ver);
    hr = ReadPtr("fwversion", ver, 0);
    ver[15] = 0;
    if (SUCCEEDED(hr)) REPORT("fwver = %s", ver);
    else REPORT("fwver, hr = 0x%08x", unsigned(hr));
    std::memset(ver, 0, sizeof ver);
    hr = ReadPtr("fpgaversion", ver, 0);
    ver[15] = 0;
    if (SUCCEEDED(hr)) REPORT("fpgaver = %s", ver);
    else REPORT("fpgaver, hr = 0x%08x", unsigned(hr));
  }
  // has(19) can be true only with a backend, so backend_ needs no test of its own inside.
  if (has(19)) {
    uint32_t oem = 0;
    const HRESULT hr = backend_->GetNamedValue("oemid", &oem, 0);
    if (SUCCEEDED(hr)) REPORT("oemid = %u", oem);
    else REPORT("oemid, hr = 0x%08x", unsigned(hr));
  }
  REPORT("res, def = %hhu", m.defres);
  REPORT("pixel format, def = %s", PixelFormatName(m.defpixelformat));
  REPORT("max bitdepth = %hhu", m.maxbitdepth);
  REPORT("autoexpostep = %u", m.autoexpostep);
  REPORT("brenix = %s", cap(56) ? "yes" : "no");
  // Bits 19 and 20 stand for software and external trigger, bit 21 picks the last word. With all
  // three set the line reads "trigger = software, external, single".
  const char* single = cap(21) ? "single" : "multiple";
  if (!cap(19) && !cap(20)) REPORT("trigger, na");
  else if (cap(19) && cap(20)) REPORT("trigger = software, external, %s", single);
  else if (cap(19)) REPORT("trigger = software, %s", single);
  else REPORT("trigger = external, %s", single);
  if (cap(19) || cap(20)) REPORT("loop trigger, %s", sup(6));
  if (cap(20)) {
    REPORT("ioctrol = %u", m.ioctrol);
    REPORT("triggermix, %s", sup(1));
    REPORT("uart, %s", sup(29));
  }
  REPORT("ddr = %s", cap(25) ? "yes" : "no");
  if (cap(38)) REPORT("precise frame rate");
  else REPORT("speed, max = %u, def = %hhu", m.maxspeed, m.defspeed);
  REPORT("roi = %s", cap(3) ? "hardware" : "software");
  REPORT("roin = %hu", m.roin);
  REPORT("isp = %s", cap(18) ? "hardware" : "software");
  // The figure is twice the entry count: a count of 3 is reported as 6, and no backend as 0.
  REPORT("isp offset = %hu", uint16_t(backend_ ? 2 * backend_->GetIspInfo().count : 0));
  // Hardware needs both cap(18) set and feature bit 2 clear. query_Value reports that same feature
  // bit as "usecpulut".
  REPORT("lut = %s", !cap(18) || has(2) ? "software" : "hardware");
  REPORT("usm = %s, def = %hu", has(3) ? "hardware" : "software", m.defusm);
  if (cap(22)) REPORT("black level, def = %hu", m.defblacklevel);
  else REPORT("black level, na");
  if (has(5)) REPORT("denoise, def = %hhu", m.defdenoise);
  else REPORT("denoise, na");
  // Bit 35 is tested first, so a model with both bits 35 and 26 is reported as cghdr. Both forms
  // print the same default, defcg.
  if (cap(35)) REPORT("cghdr, def = %hhu", m.defcg);
  else if (cap(26)) REPORT("cg, def = %hhu", m.defcg);
  else REPORT("cg, na");
  REPORT("reload, %s", has(0) ? "support" : "no");
  REPORT("loop trigger, %s", sup(6));
  REPORT("sequencer, %s", sup(28));
  REPORT("sequencer expotime precise, %s", sup(11));
  REPORT("hw percent, %s", sup(7));
  if (has(8)) REPORT("anti shutter, def = %hhu", m.defAntiShutter);
  else REPORT("anti shutter, na");
  REPORT("delay, %s", sup(9));
  REPORT("global reset, %s", sup(10));
  if (cap(40)) REPORT("low noise, def = %d", m.deflownoise ? 1 : 0);
  else REPORT("low noise, na");
  if (has(12)) REPORT("low power, def = %d", m.deflowpower ? 1 : 0);
  else REPORT("low power, na");
  if (has(13)) REPORT("readout, def = %hhu", m.defReadoutMode);
  else REPORT("readout, na");
  // These are the model's numbers. query_Value answers the defHdr names from settings_, so the two
  // can differ.
  if (has(14)) REPORT("hdrkb, def = %hu, %hu, %hu", m.defHdrK, m.defHdrB, m.defHdrThreshold);
  else REPORT("hdrkb, na");
  REPORT("hwdefect, %s", sup(16));
  REPORT("hwfpnc, %s", sup(15));
  REPORT("expo active mode, %s", sup(18));
  REPORT("mode seq timestamp, %s", has(23) || has(30) ? "support" : "na");
  REPORT("timed trigger, %s", sup(31));
  if (has(20)) REPORT("cds, def = %hhu", m.defCDS);
  else REPORT("cds, na");
  if (cap(11)) REPORT("chigh fullwellds, def = %d", m.defhighfullwell ? 1 : 0);
  else REPORT("high fullwell, na");
  REPORT("zero offset, %s", sup(22));
  REPORT("tail light, %s", sup(4));
  REPORT("reset seq timestamp, %s", sup(23));
  REPORT("trigger cancel mode, %s", sup(24));
  REPORT("mechanical shutter, %s", sup(25));
  REPORT("uptime, %s", sup(26));
  REPORT("bit range, %s", sup(27));
  {
    const ByteList lanes = backend_ ? backend_->GetLanes() : ByteList{};
    if (!lanes.count) {
      REPORT("lane, na");
    } else {
      std::string text;
      // At most 8 lanes are listed, whatever count says. Values 1, 2 and 4 give the text "1,2,4".
      for (unsigned i = 0; i < lanes.count && i < 8; ++i) {
        if (i) text += ',';
        text += std::to_string(unsigned(lanes.values[i]));
      }
      REPORT("lane, %s, def = %hhu", text.c_str(), m.deflane);
    }
  }
  if (cap(16)) REPORT("fan, max = %u, def = %hu", m.maxfanspeed, m.deffanspeed);
  else REPORT("fan, na");
  if (cap(17)) {
    REPORT("tec, def = %s", m.deftec ? "on" : "off");
    REPORT("tectarget, range = [%d, %d], def = %d", m.mintectarget, m.maxtectarget, m.deftectarget);
  } else {
    REPORT("tec, na");
  }
  if (cap(39)) REPORT("heat, max = %hu, def = %hu", m.maxheat, m.defheat);
  else REPORT("heat, na");

  if (!(m.flag & (FLAGS_NETWORK | FLAGS_FRAME_GRABBER))) {
    REPORT("2630 = %s", settings_ && settings_->DefectAtStart() ? "true" : "false");
    // The first matching bit wins, so the order matters: a model with bits 58 and 6 both set is
    // reported as USB3.2.
    const char* link = cap(58)   ? "USB3.2"
                       : cap(59) ? "USB3.2 over USB3.0"
                       : cap(6)  ? "USB3.0"
                       : cap(8)  ? "USB3.0 over USB2.0"
                                 : "USB2.0";
    REPORT("%s", link);
  } else if (m.flag & FLAGS_FRAME_GRABBER) {
    // The answer is the return value itself, and only exactly 1 leads on to the two text queries.
    if (backend_->GetNamedValue("ctipath", nullptr, 0) == 1) {
      char text[256] = {};
      if (SUCCEEDED(backend_->GetNamedValue("tltype", text, 0))) {
        text[255] = 0;
        REPORT("tltype = %s", text);
      }
      std::memset(text, 0, sizeof text);
      if (SUCCEEDED(backend_->GetNamedValue("vendor", text, 0))) {
        text[255] = 0;
        REPORT("vendor = %s", text);
      }
    }
  }
}

#undef REPORT
