// The rows an object offers the property pane: settings rows (a value, a ranged value or a
// text; label items), key point rows and value rows (a caption and a text, or an object). The
// pane edits a row and hands it back to the object's ApplyProperty.
#pragma once

#include "app/measure/settings/MeasureDefaults.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class Mobj;

// Settings row ids the classes share.
enum PropertyRowId : int {
  kRowPenWidth = 1,
  kRowPenColour = 2,
  kRowPenStyle = 3,
  kRowBrush = 4,
  kRowFillColour = 5,
  kRowLabelItems = 17,
  kRowName = 23,
  kRowLabelPos = 28,
  kRowLabelColour = 38,
};
// Value row ids.
enum ValueRowId : int { kValuePoint = 12, kValuePointF = 13, kValueScript = 29 };

struct PropertyRow {
  enum class Kind { Setting, KeyPoint, Value } kind = Kind::Setting;
  int id = 0;
  // Settings: value form (with default or range) or text form.
  int64_t value = 0, defaultValue = 0, minimum = 0, maximum = 0;
  bool hasDefault = false, ranged = false, isText = false;
  QString text;     // settings text (at most 47 units) or value text (at most 127)
  QString caption;  // value and key point rows (at most 63)
  QPoint point;     // key point rows
  // Point-list rows (a key point row with `isPointList`): the points, and the one an edit set.
  bool isPointList = false;
  std::vector<QPoint> points;
  int pointIndex = -1;
  // Label items form.
  bool isLabelItems = false;
  int measureType = 0, shapeKind = 0;
  uint64_t mask = 0;
  std::vector<std::string> keys;
  std::string typeKey;
  // Font rows.
  bool isFont = false;
  LOGFONTW font;  // label items of a user type or a group: the type's key
  const Mobj* object = nullptr;  // value row that carries an object
};

class CPropertyRows {
 public:
  explicit CPropertyRows(uint32_t flags = 7) : flags(flags) {}
  uint32_t flags;  // bit 0 settings, bit 1 key points, bit 2 values
  std::vector<PropertyRow> rows;

  void AddValue(int id, int64_t value);
  void AddValueWithDefault(int id, int64_t value, int64_t def);
  void AddRangedValue(int id, int64_t value, int64_t minimum, int64_t maximum);
  void AddText(int id, const QString& text);
  void AddKeyPoint(const QString& caption, QPoint point);
  void AddFont(int id, const LOGFONTW& font);
  void AddPointList(const QString& caption, const std::vector<QPoint>& points);
  void AddNamedText(const QString& caption, const QString& text, int id);
  void AddObjectRow(const Mobj* object, const QString& caption, int id);
  // The row of an id, or null.
  const PropertyRow* Find(int id) const;
};

// What a settings row shows for a text: "..." for empty, up to four characters whole, else the
// first character and "...". `trim` removes white space at both ends first.
QString MakeTextPreview(const QString& source, bool trim);

// The error boxes of the block readers; both answer 0.
int ShowFileError();
int ShowDataError();
