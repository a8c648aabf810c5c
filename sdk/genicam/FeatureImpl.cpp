// The GenICam feature camera backend: the typed feature access every operation goes
// through, frame hand-over and the feature word.
#include "sdk/genicam/FeatureImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"

namespace cti {

using genicam::FeatureKind;
using genicam::FeatureNode;
using genicam::PortAccess;

namespace {

// Falls back to the plain decimal number when NanoTimeToUtc cannot convert the value, so the log
// line still shows it.
std::string UtcText(uint64_t ns) {
  std::tm t{};
  unsigned ms = 0, us = 0, rest = 0;
  char b[64];
  if (!NanoTimeToUtc(ns, t, ms, us, rest)) {
    std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(ns));
    return b;
  }
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as "202401". The uint16_t casts
  // match %hu and limit each of the nine fields to five digits, so the text fits b.
  std::snprintf(b, sizeof b, "%04hu%02hu%02huT%02hu:%02hu:%02hu.%03hu.%03hu.%03hu", uint16_t(t.tm_year + 1900),
                uint16_t(t.tm_mon + 1), uint16_t(t.tm_mday), uint16_t(t.tm_hour), uint16_t(t.tm_min),
                uint16_t(t.tm_sec), uint16_t(ms), uint16_t(us), uint16_t(rest));
  return b;
}


}  // namespace

// backend points into this same object, at its Cam part, so it carries no ownership.
FeatureImpl::FeatureImpl(const DeviceModel* model, CameraConfig* config) : Cam(model, &resolution), PlBase(model, config) {
  PlBase::backend = static_cast<Cam*>(this);
}

FeatureImpl::~FeatureImpl() = default;

void FeatureImpl::SetSerial(const std::string& sn) {
  // The serial number field is fixed; a longer DeviceID is cut to fit.
  const size_t n = std::min(std::strlen(sn.c_str()), sizeof serialNumber - 1);
  std::memcpy(serialNumber, sn.c_str(), n);
  serialNumber[n] = 0;
  serialLength = uint32_t(n);
}

// The aliasing constructor shares ownership with a.hold but points at the description, so the
// caller's pointer keeps it alive after the Access is gone. Null without a camera or description.
std::shared_ptr<genicam::TLCamXml> FeatureImpl::RemoteXml() const {
  Access a;
  if (!TakeXml(a)) return nullptr;
  return std::shared_ptr<genicam::TLCamXml>(a.hold, const_cast<genicam::TLCamXml*>(a.xml));
}

// By default a write ends at the camera's description, and its result is handed back unchanged.
HRESULT FeatureImpl::MirrorIntegral(std::string_view, uint64_t, uint64_t, HRESULT first) { return first; }
HRESULT FeatureImpl::MirrorEnum(std::string_view, std::string_view, HRESULT first) { return first; }

// ---- feature access ----

HRESULT FeatureImpl::WriteIntegralFeature(std::string_view name, uint64_t value, uint64_t offset) {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  const FeatureNode* n = a.xml->Find(name);
  if (!n) {
    if (LogDebugOn()) LogPrint("%s: notimpl, %.*s", "TLWriteIntegral", int(name.size()), name.data());
    return E_NOTIMPL;
  }
  // The camera is written first, and only a success is mirrored; the mirror's result then replaces
  // hr.
  const HRESULT hr = genicam::WriteIntegral(a.write, *n, value, offset);
  if (hr < 0) return hr;
  return MirrorIntegral(name, value, offset, hr);
}

HRESULT FeatureImpl::WriteBoolFeature(std::string_view name, bool on) {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  const FeatureNode* n = a.xml->Find(name);
  if (!n) {
    if (LogDebugOn()) LogPrint("%s: notimpl, %.*s", "TLWriteBool", int(name.size()), name.data());
    return E_NOTIMPL;
  }
  if (n->kind != FeatureKind::Boolean) {
    if (LogDebugOn()) LogPrint("%s: invalidarg, %s", "TLWriteBool", n->name.c_str());
    return E_INVALIDARG;
  }
  // The description decides which numbers stand for on and off, so they need not be 1 and 0.
  // Unlike integer and enumeration writes, this one is not mirrored.
  return genicam::WriteIntegral(a.write, *n, on ? n->onValue : n->offValue);
}

HRESULT FeatureImpl::WriteDataFeature(std::string_view name, const void* data, uint32_t length) {
  return WriteBlock(name, 0, data, length);
}

// Takes the description and port as arguments, so it also works on one other than the camera's. A
// missing feature gives E_NOTIMPL; a feature of another kind or an unknown entry gives
// E_INVALIDARG.
HRESULT FeatureImpl::WriteEnumOn(const genicam::TLXml& xml, const PortAccess& write, std::string_view name,
                             std::string_view entry) {
  const FeatureNode* n = xml.Find(name);
  if (!n) {
    if (LogDebugOn()) LogPrint("%s: notimpl, %.*s", "TLWriteEnum", int(name.size()), name.data());
    return E_NOTIMPL;
  }
  if (n->kind != FeatureKind::Enumeration) {
    if (LogDebugOn()) LogPrint("%s: invalidarg, %s", "TLWriteEnum", n->name.c_str());
    return E_INVALIDARG;
  }
  for (size_t i = 0; i < n->entryNames.size(); ++i)
    if (n->entryNames[i] == entry) return genicam::WriteIntegral(write, *n, uint32_t(n->entryValues[i]));
  if (LogDebugOn())
    LogPrint("%s: invalidarg, %s, %.*s", "TLWriteEnum", n->name.c_str(), int(entry.size()), entry.data());
  return E_INVALIDARG;
}

HRESULT FeatureImpl::TLWriteEnum(std::string_view name, std::string_view entry) {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  const HRESULT hr = WriteEnumOn(*a.xml, a.write, name, entry);
  if (hr < 0) return hr;
  // The mirror gets the entry's name rather than its number, so an override can look it up in a
  // description that numbers it differently.
  return MirrorEnum(name, entry, hr);
}

HRESULT FeatureImpl::TLWriteCommand(std::string_view name) {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  return genicam::TLWriteCommand(a.write, a.xml, name);
}

HRESULT FeatureImpl::ReadIntegralFeature(std::string_view name, uint32_t* out, uint64_t offset) {
  if (!out) return E_POINTER;
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  return genicam::TLReadIntegral(a.read, a.xml, name, out, offset);
}


void FeatureImpl::FrameDone(FrontBuffer* b) {
  // n keeps this frame's own count, so the log lines below agree even if frames_ moves on.
  const uint32_t n = ++frames_;
  if (LogVerboseOn()) {
    const FrameInfo& fi = b->frame.info;
    const auto ts = static_cast<unsigned long long>(fi.timestamp);
    // The first matching flag decides the line: a frame with both 0x40 and 0x80 logs only its GPS
    // data. Positions are scaled integers, so longitude 12345678 prints as 12.345678 and altitude
    // 1500 as 1.500. Frames with none of these flags are logged once per hundred.
    if (fi.flag & 0x40) {
      LogPrint("%s: %u, seq = %u, ts = %llu, utcstart = %s, utcend = %s, longitude = %.6f, latitude = %.6f, "
               "altitude = %.3f, satellite = %hu",
               "onframe", n, fi.seq, ts, UtcText(fi.gpsStart).c_str(), UtcText(fi.gpsEnd).c_str(),
               fi.longitude / 1000000.0, fi.latitude / 1000000.0, fi.altitude / 1000.0, fi.satellites);
    } else if (fi.flag & 0x80) {
      LogPrint("%s: %u, seq = %u, ts = %llu, fv = %llu, lum = %u", "onframe", n, fi.seq, ts,
               static_cast<unsigned long long>(fi.framevalue), fi.luminance);
    } else if (fi.flag & 0x3) {
      LogPrint("%s: %u, seq = %u, ts = %llu", "onframe", n, fi.seq, ts);
    } else if (n % 100 == 0) {
      LogPrint("%s: %u", "onframe", n);
    }
  }
  // Stamping and automatic exposure both need the frame, so they run before releaseFront_ hands
  // the buffer on; b must not be touched after that. FeatureBackend::DropAll clears releaseFront_,
  // hence the test.
  StampExposure(b->frame);
  AutoExposureFrame(b->frame);
  if (releaseFront_) releaseFront_(b, true);
}


uint64_t FeatureImpl::GetFeatures() {
  const DeviceModel* m = Model();
  // A null model contributes no bits, and without a description only the model's bit can be set.
  uint64_t w = m && (m->flag & FLAG_BRENIX) ? kFeatureHardwareDpc : 0;
  if (auto x = RemoteXml()) w |= x->FeatureMask();
  return w;
}


}  // namespace cti
