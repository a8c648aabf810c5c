/*
 * Collects the rows an object shows in the property pane, each helper appending one PropertyRow
 * whose flags tell which of its fields count. Rows keep the order of the calls. Texts and captions
 * are cut here to the lengths that PropertyRow states, so callers may pass longer ones. Two
 * message helpers for failed reads sit beside them.
 */
#include "app/measure/objects/PropertyRows.h"

#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QList>

namespace {

PropertyRow SettingRow(int id) {
  PropertyRow r;
  r.kind = PropertyRow::Kind::Setting;
  r.id = id;
  return r;
}

}  // namespace

void CPropertyRows::AddValue(int id, int64_t value) {
  PropertyRow r = SettingRow(id);
  r.value = value;
  rows.push_back(std::move(r));
}

void CPropertyRows::AddValueWithDefault(int id, int64_t value, int64_t def) {
  PropertyRow r = SettingRow(id);
  r.value = value;
  r.defaultValue = def;
  // A separate flag is needed because 0 is a valid default, for example black as a colour.
  r.hasDefault = true;
  rows.push_back(std::move(r));
}

// The limits only travel with the row; the value is stored as given, even when it lies outside
// them.
void CPropertyRows::AddRangedValue(int id, int64_t value, int64_t minimum, int64_t maximum) {
  PropertyRow r = SettingRow(id);
  r.value = value;
  r.minimum = minimum;
  r.maximum = maximum;
  r.ranged = true;
  rows.push_back(std::move(r));
}

void CPropertyRows::AddText(int id, const QString& text) {
  PropertyRow r = SettingRow(id);
  r.isText = true;
  r.text = text.left(47);
  rows.push_back(std::move(r));
}

void CPropertyRows::AddKeyPoint(const QString& caption, QPoint point) {
  PropertyRow r;
  r.kind = PropertyRow::Kind::KeyPoint;
  r.caption = caption.left(63);
  r.point = point;
  rows.push_back(std::move(r));
}

void CPropertyRows::AddFont(int id, const LOGFONTW& font) {
  PropertyRow r = SettingRow(id);
  r.isFont = true;
  r.font = font;
  rows.push_back(std::move(r));
}

void CPropertyRows::AddPointList(const QString& caption, const std::vector<QPoint>& points) {
  PropertyRow r;
  r.kind = PropertyRow::Kind::KeyPoint;
  r.caption = caption.left(63);
  r.isPointList = true;
  r.points = points;
  rows.push_back(std::move(r));
}

void CPropertyRows::AddNamedText(const QString& caption, const QString& text, int id) {
  PropertyRow r;
  r.kind = PropertyRow::Kind::Value;
  r.id = id;
  r.caption = caption.left(63);
  r.text = text.left(127);
  rows.push_back(std::move(r));
}

// Stores the bare pointer, so the object must outlive the row.
void CPropertyRows::AddObjectRow(const Mobj* object, const QString& caption, int id) {
  PropertyRow r;
  r.kind = PropertyRow::Kind::Value;
  r.id = id;
  r.caption = caption.left(63);
  r.object = object;
  rows.push_back(std::move(r));
}

// Ids are not unique across kinds: 1 is the pen width as a setting and the area as a value row,
// and key point rows keep 0. The first row added wins. The pointer is into the vector and may
// dangle once more rows are added.
const PropertyRow* CPropertyRows::Find(int id) const {
  for (const auto& r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

QString MakeTextPreview(const QString& source, bool trim) {
  const QString text = trim ? source.trimmed() : source;
  if (text.isEmpty()) return QStringLiteral("...");
  // Characters, not UTF-16 units: a surrogate pair stays whole.
  const QList<uint> units = text.toUcs4();
  if (units.size() <= 4) return text;
  // With five or more characters only the first survives: "abcde" becomes "a...", while "abcd" was
  // returned whole above.
  const char32_t first = char32_t(units.front());
  return QString::fromUcs4(&first, 1) + QStringLiteral("...");
}

int ShowFileError() {
  ui::MessageBox(LoText("ids_errorfile"), ui::Icon::Error);
  return 0;
}

int ShowDataError() {
  ui::MessageBox(LoText("ids_errordata"), ui::Icon::Error);
  return 0;
}
