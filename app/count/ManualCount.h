// The manual count without a window: the categories' default colours, drawing their marks, the
// clipboard text and spreadsheet rows of the counts, and the preset bytes (".cmpst").
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/CountRun.h"

class Profile;
class QPainter;

namespace count {

using ManualCategories = std::vector<core::CountManualCategory>;

// Colour (0xAARRGGBB) of a category added when `index` categories exist; the 20 standard colours.
uint32_t DefaultManualColour(int index);
constexpr int kManualColourCount = 20;

// Draws every mark of the categories with the painter's origin at the image's top-left corner:
// marks at image pixel x num / den, half-size (size x percent / 100) x dpiX / 96 whatever the zoom,
// numbered per category in the category colour when `numbers`.
struct MarkStyle {
  int num = 1, den = 1;
  int weight = 400;
  int sizePercent = 100;
  int dpiX = 96, dpiY = 96;
  bool numbers = false;
  QFont font;
};
void DrawManualMarks(QPainter& painter, const ManualCategories& categories, const MarkStyle& style);

// Total marks; a category's percentage text "%.2f%%" (empty when the total is 0).
size_t ManualTotal(const ManualCategories& categories);
QString ManualPercent(size_t count, size_t total);
// A category's shown name ("ids_noname" when empty).
QString ManualName(const core::CountManualCategory& c);

// The clipboard text: header, one line per category, the total line without a line end.
QString ManualClipboardText(const ManualCategories& categories);
// The spreadsheet rows: header, categories, the total row when there are marks and two or more
// categories. The count column stays text here; the writer stores it as a number.
std::vector<QStringList> ManualSheetRows(const ManualCategories& categories);

// One preset: a name and categories without marks.
struct CountManualSave {
  std::u16string name;
  ManualCategories categories;
};
// Version 2 bytes (identifier, digest of the rest, count, entries).
std::vector<uint8_t> SerializeCountManualPresets(const std::vector<CountManualSave>& list);
// Versions 1 and 2; empty on a wrong identifier, short bytes or a wrong digest. Counts are
// bounded by the bytes that remain; a field that does not fit ends the reading.
std::vector<CountManualSave> DeserializeCountManualPresets(const uint8_t* bytes, size_t size);
// The same, with nothing when the bytes are refused (an empty list of presets reads as one).
std::optional<std::vector<CountManualSave>> ReadCountManualPresets(const uint8_t* bytes, size_t size);
// CountManual\save: missing or 32 bytes or fewer leaves the list; otherwise it is replaced by
// what the value holds. A value that does not read leaves the list too (false), so that a later
// save does not overwrite the stored presets with an empty list.
bool LoadCountManualPresets(const Profile* profile, std::vector<CountManualSave>& list);

}  // namespace count
