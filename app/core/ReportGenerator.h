// The reports module: makes reports of images and measurement records from a template. A
// service of the module registry; without it the report commands make nothing.
#pragma once

#include <QString>

#include <vector>

#include "app/core/MeasurementServices.h"

struct PackedDib;

namespace core {

class ReportGenerator {
 public:
  virtual ~ReportGenerator() = default;
  // Makes the reports; an empty template uses the default choice. The generator takes the
  // images it keeps out of the list (or sets their entries to null); the caller frees the rest.
  virtual void Generate(std::vector<PackedDib*>& images, std::vector<MeasurementRecord>& records,
                        const QString& templateName) = 0;
};

}  // namespace core
