// Small helpers of the hardware sections: placing a control of a section's template by id and
// dialog units, and reading an ICam from the section's state.
#pragma once

#include "app/camera/CameraBaseDlg.h"

#include <QString>
#include <QWidget>

#include <charconv>
#include <cmath>
#include <optional>

struct ICam;

// Names the control by its id and places it at the template's rectangle (dialog units).
template <class W>
W* PlaceControl(CCameraBaseDlg* section, W* control, int id, int x, int y, int w, int h) {
  if (id) control->setObjectName(QString::number(id));
  control->setGeometry(section->DialogUnits(x, y, w, h));
  return control;
}

// The open SDK camera of the section's state, or null for another backend or no camera.
inline ICam* SdkCamera(const CameraControlState* state) {
  return state && state->backendKind == kBackendSdk ? static_cast<ICam*>(state->camera) : nullptr;
}

// A typed number read as in the C locale whatever the user's locale: white space at both ends is
// ignored, a leading '+' is allowed, and nothing may follow the number.
inline std::optional<double> ParseCNumber(const QString& text) {
  QByteArray t = text.trimmed().toLatin1();
  if (t.startsWith('+') && t.size() > 1 && t[1] != '-') t.remove(0, 1);
  if (t.isEmpty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.constData(), t.constData() + t.size(), v);
  if (ec == std::errc::result_out_of_range) return t.startsWith('-') ? -HUGE_VAL : HUGE_VAL;
  if (ec != std::errc() || end != t.constData() + t.size()) return std::nullopt;
  return v;
}
