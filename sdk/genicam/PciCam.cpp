/*
 * Turns an opened card into a camera record. The constructor fills the list entry's id, fetches
 * the zipped XML description through the card's registers, parses it and looks up a model for it.
 * Each step needs the one before, and a failure ends the sequence with the fields set so far, so
 * model stays null unless all succeed. The two access functions wrap the card's port methods for
 * code that works on a generic port.
 */
#include "sdk/genicam/PciCam.h"

#include <cstdio>
#include <cstring>

#include "platform/win/Utf.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/CtiCam.h"
#include "sdk/genicam/TextField.h"
#include "sdk/genicam/Unzip.h"

namespace pci {

namespace {

// Most significant byte first: six zero bytes, then 0x01 and 0xD0 give 0x1D0.
uint64_t Be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// One read of exactly n bytes: a failure, or a count that differs, stops the description.
bool ReadExact(PciBase& card, uint64_t address, uint8_t* buffer, uint32_t n, uint32_t timeoutMs) {
  // Goes in as the wanted count and comes back as the delivered one, which ReadPort may have
  // lowered.
  uint32_t got = n;
  const HRESULT hr = card.ReadPort(address, buffer, &got, timeoutMs);
  if (hr < 0) {
    if (LogErrorOn()) {
      LogPrint("%s: hr = 0x%08x", "ReadPort", unsigned(hr));
      LogPrint("%s: hr = 0x%08x", "readxml", unsigned(hr));
    }
    return false;
  }
  if (got != n) {
    if (LogErrorOn()) LogPrint("%s: bad length", "readxml");
    return false;
  }
  return true;
}

}  // namespace

PciCam::PciCam(std::shared_ptr<PciBase> c) : card(std::move(c)) {
  if (LogDebugOn()) LogPrint("%s: id = %s", "PciCam", card->name().c_str());
  char id[80];
  std::snprintf(id, sizeof id, "|%s", card->name().c_str());
  // Set before anything can fail, so a camera without a description still has its id.
  genicam::CopyToField(entry.id, 64, win::Utf8ToUtf16(id));
  const std::string text = readxml();
  if (text.empty()) return;
  auto xml = std::make_shared<genicam::TLCamXml>(text, ReadAccess());
  if (xml->status() < 0) return;
  // Stored only once parsed without error, and kept even if no model is found below.
  description = std::move(xml);
  // Two cameras of one model share the record made for the first, under the key it is
  // stored by; a full table leaves the camera without a model.
  model = cti::ModelForDescription(*description);
  if (!model) {
    if (LogErrorOn()) LogPrint("%s: no model, id = %s", "PciCam", card->name().c_str());
    return;
  }
  entry.model = model;
  genicam::CopyToField(entry.displayname, 64, model->name ? model->name : u"");
  if (LogDebugOn()) LogPrint("%s: ok, id = %s", "PciCam", card->name().c_str());
}

PciCam::~PciCam() {
  if (LogDebugOn()) LogPrint("%s: id = %s", "~PciCam", card->name().c_str());
  // The description's port access holds a bare pointer to the card, so it is let go while the card
  // still exists.
  description.reset();
}

genicam::PortAccess PciCam::ReadAccess() const {
  // The callable does not keep the card alive; whoever stores it must not use it after the card is
  // gone.
  PciBase* c = card.get();
  return [c](uint64_t address, uint8_t* buffer, size_t* count) -> HRESULT {
    if (*count > kMaxReadBytes) return E_INVALIDARG;
    uint32_t n = uint32_t(*count);
    const HRESULT hr = c->ReadPort(address, buffer, &n, kProbeTimeoutMs);
    if (hr >= 0) *count = n;
    return hr;
  };
}

genicam::PortAccess PciCam::WriteAccess() const {
  PciBase* c = card.get();
  return [c](uint64_t address, uint8_t* buffer, size_t* count) -> HRESULT {
    if (*count > kMaxWriteBytes) return E_INVALIDARG;
    return c->WritePort(address, buffer, uint32_t(*count));
  };
}

std::string PciCam::readxml() {
  uint8_t b[64];
  if (!ReadExact(*card, kManifestRegister, b, 8, kProbeTimeoutMs)) return {};
  // Register addresses are 32-bit: the upper halves are dropped.
  const uint64_t manifest = Be64(b);
  if (LogDebugOn()) LogPrint("%s: manifest = 0x%llx", "readxml", static_cast<unsigned long long>(manifest));
  // The first 8 bytes at the manifest address are skipped and one 64-byte entry is read. Its
  // address field is at 8 and its size field at 16.
  if (!ReadExact(*card, uint32_t(manifest) + 8ull, b, 64, kProbeTimeoutMs)) return {};
  const uint64_t addr = Be64(b + 8), size = Be64(b + 16);
  if (LogDebugOn())
    LogPrint("%s: addr = 0x%llx, size = %llu", "readxml", static_cast<unsigned long long>(addr),
             static_cast<unsigned long long>(size));
  // Checked before the allocation, because the size comes straight from the device.
  if (size == 0 || size > kMaxDescriptionBytes) return {};
  std::string bytes(size_t(size), '\0');
  for (uint64_t k = 0; k < size; k += kDescriptionPiece) {
    // The last piece takes the remainder: 2500 bytes are read as 1024, 1024 and 452.
    const uint32_t n = uint32_t(std::min<uint64_t>(kDescriptionPiece, size - k));
    if (!ReadExact(*card, uint32_t(addr) + k, reinterpret_cast<uint8_t*>(bytes.data()) + k, n, kPieceTimeoutMs))
      return {};
  }
  std::string text;
  // Drops whatever a failed unzip may have left, so callers see either a full text or an empty
  // one.
  if (!genicam::unzip(bytes, text)) text.clear();
  return text;
}

}  // namespace pci
