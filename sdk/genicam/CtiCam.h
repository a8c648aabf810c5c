// A probed GenTL device: its descriptions, model record and device-list entry.
#pragma once

#include <memory>
#include <string>

#include "sdk/api/DeviceList.h"
#include "sdk/genicam/CtiModule.h"
#include "sdk/genicam/DescriptionUrl.h"
#include "sdk/genicam/TLCamXml.h"

namespace cti {

struct CtiCam : CtiCamBase {
  // Null model: the model table had no room for the device's record.
  CtiCam(std::shared_ptr<CtiModule> module, std::shared_ptr<CtiInterface> iface, std::string id,
         std::shared_ptr<genicam::TLCamXml> remote, std::shared_ptr<genicam::TLXml> deviceModule);
  ~CtiCam() override;

  // Writes the connection configuration's default back when it differs, through handle.
  void ConnectionConfig(void* handle) const;

  const DeviceModel* model = nullptr;
  std::shared_ptr<CtiModule> module;
  DeviceListEntry entry{};
  std::shared_ptr<genicam::TLCamXml> remote;
  std::shared_ptr<genicam::TLXml> deviceModule;
};

// The model record of a description: the registered record whose sensor name is the
// device's model name, else the record made earlier for the same class name, model name and
// sensor size, else a new one. Null when the table is full.
const DeviceModel* ModelForDescription(const genicam::TLCamXml& xml);


}  // namespace cti
