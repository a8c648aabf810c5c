// The camera pane's section list: every section file's registration, named once here.
#include "app/camera/CameraSections.h"

#include "app/core/ModuleRegistry.h"

#include <memory>

// Keeps the table that maps a section's class name to the function that makes it, and fills that
// table at start-up. The registry overload provides a table, asks the registry for the one in
// force and passes it to the other overload, where each section group adds its own classes. Adding
// a name again replaces its factory, so the last registration wins.
void CameraSectionTable::Add(const std::string& className, CameraSectionFactory factory) {
  factories_[className] = std::move(factory);
}

void CameraSectionTable::Remove(const std::string& className) { factories_.erase(className); }

// The result points into the map: it dangles once that class is removed, while adding other
// classes leaves it valid.
const CameraSectionFactory* CameraSectionTable::Find(const std::string& className) const {
  auto it = factories_.find(className);
  return it == factories_.end() ? nullptr : &it->second;
}

void RegisterCameraSections(CameraSectionTable& table) {
  RegisterExposureSections(table);
  RegisterColourModeSections(table);
  RegisterFlipRotateSections(table);
  RegisterHistogramSection(table);
  RegisterCorrectionSections(table);
  RegisterBitDepthSections(table);
  RegisterLensSection(table);
  RegisterFocusSections(table);
  RegisterMotorSection(table);
  RegisterCoolingSections(table);
  RegisterSensorOptionSections(table);
  RegisterPseudoColourSection(table);
  RegisterNosepieceSection(table);
  RegisterMiscSections(table);
  RegisterFilterWheelSection(table);
  RegisterPreviewSection(table);
  RegisterColourSections(table);
  RegisterWhiteBalanceSections(table);
  RegisterWhiteBalanceDeviceSections(table);
  RegisterBlackBalanceSections(table);
  RegisterFrameRateSections(table);
  RegisterRoiSection(table);
  RegisterImageOptionSections(table);
  RegisterLiveStackSection(table);
  RegisterPresetSection(table);
  RegisterTriggerSection(table);
}

void RegisterCameraSections(core::ModuleRegistry& registry) {
  registry.Provide(std::make_shared<CameraSectionTable>());
  if (CameraSectionTable* table = registry.Service<CameraSectionTable>()) RegisterCameraSections(*table);
}
