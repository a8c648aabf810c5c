// A camera answering on a PCIe card: its description read from the card's registers, its
// model record and its device-list entry ("|" and the card name).
#pragma once

#include <memory>
#include <string>

#include "sdk/api/DeviceList.h"
#include "sdk/genicam/PciBase.h"
#include "sdk/genicam/TLCamXml.h"

namespace pci {

// Manifest pointer register and the bounds of a description read from a card.
inline constexpr uint64_t kManifestRegister = 0x1D0;
inline constexpr uint64_t kMaxDescriptionBytes = 0xFFFFF;
inline constexpr uint32_t kDescriptionPiece = 1024;
inline constexpr uint32_t kProbeTimeoutMs = 50;
inline constexpr uint32_t kPieceTimeoutMs = 250;

struct PciCam {
  // Never fails: a camera whose description cannot be read has no model.
  explicit PciCam(std::shared_ptr<PciBase> card);
  virtual ~PciCam();
  PciCam(const PciCam&) = delete;
  PciCam& operator=(const PciCam&) = delete;

  // The description's text from the card, or empty.
  std::string readxml();
  // The card's memory reads as a port: ReadPort with a 50 ms time-out; the count is
  // written back only on success.
  genicam::PortAccess ReadAccess() const;
  genicam::PortAccess WriteAccess() const;

  const DeviceModel* model = nullptr;
  DeviceListEntry entry{};
  std::shared_ptr<PciBase> card;
  std::shared_ptr<genicam::TLCamXml> description;
};

}  // namespace pci
