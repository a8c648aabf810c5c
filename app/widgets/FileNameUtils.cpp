/*
 * Decides whether a name can be saved as an image, completes file names and checks number fields
 * of dialogs. The signed and unsigned field checks share one template, RangeCheck, so message,
 * focus and storing behave alike in both.
 */
#include "app/widgets/FileNameUtils.h"

#include <QWidget>

#include <type_traits>

#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// JPEG segments hold at most this much of a measurement block.
constexpr uint64_t kJpegMeasurementRoom = 65000;

template <typename T>
bool RangeCheck(bool saveAndValidate, QWidget* field, T& target, T value, T minimum, T maximum) {
  if (!saveAndValidate) return false;
  if (value < minimum || value > maximum) {
    QString text = LoText("ids_intminmax");
    // A signed placeholder would show unsigned limits above 2147483647 as negative numbers.
    if constexpr (std::is_unsigned_v<T>) text.replace("%d", "%u");
    const QByteArray format = text.toUtf8();
    ui::MessageBox(QString::asprintf(format.constData(), minimum, maximum), ui::Icon::Warning);
    if (field) field->setFocus();
    return false;
  }
  // Reached only for a value within the limits, both included; a refused one leaves target as it
  // was.
  target = value;
  return true;
}

}  // namespace

bool IsSavableImageFormat(const QString& name, uint64_t dataSize) {
  const std::u16string wide = name.toStdU16String();
  const uint32_t code = Florix_GetExtFmt(wide.c_str());
  const FlorixFmtInfo* info = Florix_GetFmtInfo(code);
  if (!info || !(info->flags & kFlorixFlagSaveList)) return false;
  // The size limit concerns JPEG alone: a block of 65001 bytes rules out JPEG but no other format
  // in the save list.
  return dataSize <= kJpegMeasurementRoom || code != FLORIX_JPEG;
}

bool IsSavableImageFileName(const QString& name, uint64_t dataSize) {
  return IsSavableImageFormat(name, dataSize) || name.endsWith(".tft", Qt::CaseInsensitive);
}

void EnsureExtension(QString& path, const QString& extension) {
  if (extension.isEmpty()) return;
  const QString dotted = extension.startsWith('.') ? extension : "." + extension;
  if (path.endsWith(dotted, Qt::CaseInsensitive)) return;
  // With "jpg", both "scan" and "scan." become "scan.jpg".
  path += path.endsWith('.') ? dotted.mid(1) : dotted;
}

bool DDV_IntRangeMsg(bool saveAndValidate, QWidget* field, int32_t& target, int32_t value, int32_t minimum,
                     int32_t maximum) {
  return RangeCheck(saveAndValidate, field, target, value, minimum, maximum);
}

bool DDV_UIntRangeMsg(bool saveAndValidate, QWidget* field, uint32_t& target, uint32_t value, uint32_t minimum,
                      uint32_t maximum) {
  return RangeCheck(saveAndValidate, field, target, value, minimum, maximum);
}
