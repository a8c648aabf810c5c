// The measurement module's dialogs as the windows reach them: the options sheet and the
// magnification list, offered through the core's measurement interface.
#pragma once

#include "app/core/MeasurementServices.h"

#include <memory>

namespace core {
class ModuleRegistry;
}

class MeasureDialogsService : public core::MeasurementPanes {
 public:
  void OpenSettings(int page) override;
  bool EditMagnifications(core::MagnificationTable& table) override;
  void RefreshPropertyList() override;
  QObject* ToolWindow() override;
  std::vector<std::pair<int, QString>> ReportColumns() const override;
  int Decimals() override;

 private:
  std::unique_ptr<QObject> toolWindow_;
};

// The start-up list's entry of the measurement dialogs.
void RegisterMeasureDialogs(core::ModuleRegistry& registry);
