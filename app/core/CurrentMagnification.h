// The objective or magnification entry in use, as the live calibration pane shows it. While no
// module provides it the pane shows no calibration.
#pragma once

#include <QString>

namespace core {

class CurrentMagnification {
 public:
  virtual ~CurrentMagnification() = default;
  // The entry's name and calibration (pixels per metre); false when there is none.
  virtual bool Current(QString& name, double& pixelsPerMetre) const = 0;
};

}  // namespace core
