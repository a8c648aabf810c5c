// Small shared helpers: whether an image can be saved under a name, appending an extension and
// range checks of dialog fields.
#pragma once

#include <QString>

#include <cstdint>

class QWidget;

// The image library can write the format of the name (a file name or an extension) and, for
// JPEG, the measurement block of dataSize bytes fits in its segments (at most 65000 bytes).
bool IsSavableImageFormat(const QString& name, uint64_t dataSize);
// The same, or the application's own "*.tft" format.
bool IsSavableImageFileName(const QString& name, uint64_t dataSize);
// Appends the extension (given with or without its dot) unless the path already ends with it
// (not case-sensitive); a path ending in "." takes it without a second dot.
void EnsureExtension(QString& path, const QString& extension);

// Dialog-field range checks, run when the dialog's values are taken (OK). Out of range: the
// message "ids_intminmax" with minimum and maximum, the focus on the field, false (the dialog
// stays open). In range: the value is stored in target. Without validation (loading the
// dialog): false and target is untouched.
bool DDV_IntRangeMsg(bool saveAndValidate, QWidget* field, int32_t& target, int32_t value, int32_t minimum,
                     int32_t maximum);
bool DDV_UIntRangeMsg(bool saveAndValidate, QWidget* field, uint32_t& target, uint32_t value, uint32_t minimum,
                      uint32_t maximum);
