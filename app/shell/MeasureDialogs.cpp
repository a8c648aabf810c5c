#include "app/shell/MeasureDialogs.h"

#include "app/core/ModuleRegistry.h"
#include "app/view/MeasureSheet.h"
#include "app/shell/MagDlg.h"
#include "app/view/PropertyPane.h"

#include <QApplication>

#include <memory>

void MeasureDialogsService::OpenSettings(int page) { OpenMeasurementSettings(page, QApplication::activeWindow()); }

bool MeasureDialogsService::EditMagnifications(core::MagnificationTable& table) {
  CMagDlg dlg(table, QApplication::activeWindow());
  if (dlg.exec() != QDialog::Accepted) return false;
  table = dlg.Entries();
  return true;
}

void MeasureDialogsService::RefreshPropertyList() { RefreshPropertyPanes(); }

void RegisterMeasureDialogs(core::ModuleRegistry& registry) {
  registry.Provide<core::MeasurementPanes>(std::make_shared<MeasureDialogsService>());
}
