/*
 * Draws, stores and edits a box of text whose corners are kept in image pixels and converted with
 * the zoom fraction num/den for painting. A new object copies pen, fill, font, colour and
 * alignment from the current defaults; tracking then moves its second corner and the dialog
 * supplies the text. Serialize writes the fields in the order in which Deserialize takes them
 * back, so the two have to change together. TrackCreation and EditWithDialog report a change to
 * the owner, ApplyProperty through PropertyChanged.
 */
#include "app/measure/shapes/TextObject.h"

#include "app/core/Dpi.h"
#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/ui/ScalebarDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/win/Utf.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// Counts the terminating zero, so the longest text that can be stored has 8191 units.
constexpr uint32_t kMaxTextUnits = 8192;

// The reads are not checked one by one; a failure in the sequence shows in ok() at the end.
bool ReadFontNumbers(RecordReader& in, LOGFONTW& f) {
  in.I32(f.lfHeight), in.I32(f.lfWidth), in.I32(f.lfEscapement), in.I32(f.lfOrientation), in.I32(f.lfWeight);
  uint8_t b[8] = {};
  in.Bytes(b, 8);
  f.lfItalic = b[0], f.lfUnderline = b[1], f.lfStrikeOut = b[2], f.lfCharSet = b[3];
  f.lfOutPrecision = b[4], f.lfClipPrecision = b[5], f.lfQuality = b[6], f.lfPitchAndFamily = b[7];
  return in.ok();
}

// Narrow texts of old records: UTF-8 where it is, a replacement character where it is not.
std::u16string FromNarrow(const char* data, size_t n) {
  // A field filled to its last byte has no terminator; find then returns the end and all n bytes
  // are taken.
  const size_t len = std::find(data, data + n, '\0') - data;
  return QString::fromUtf8(data, qsizetype(len)).toStdU16String();
}

}  // namespace

Text::Text(QPoint at) : Mobj(7, MRect{at.x(), at.y(), at.x(), at.y()}) {
  const TextDefaults& d = measureDefaults.TEXT;
  bPen = d.bPen ? 1 : 0;
  logpen = d.logpen;
  bBrush = d.bBrush ? 1 : 0;
  logbrush = d.logbrush;
  font = d.logfont;
  textColour = d.color;
  // Clamped while still signed: a default of -1 becomes 0, where casting first would have made it
  // a huge number.
  format = uint32_t(std::clamp(d.format, 0, 2));
}

std::unique_ptr<Mobj> Text::Create(uint32_t tag) {
  (void)tag;
  return std::make_unique<Text>();
}

void Text::ClearContent() {
  Mobj::ClearContent();
  text.clear();
}

void Text::TrackCreation(QPoint p, uint32_t flags) {
  // A repeated point changes nothing, so the owner is not notified again.
  if (p == QPoint(rect.right, rect.bottom)) return;
  // The corners are stored as dragged: from (50, 40) to (10, 20) leaves left 50 and right 10. Code
  // that needs ordered sides calls Normalized().
  rect.right = p.x(), rect.bottom = p.y();
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(KeepCaches(flags), true);
}

QFont Text::ZoomedFont() const {
  int num, den;
  Zoom(num, den);
  // Points with the usual sign: negative is the character height, scaled by DPI / 72.
  const int height = std::abs(MulDiv(font.lfHeight, int64_t(ScreenDpiY()) * num, int64_t(den) * 72));
  QFont f(QString::fromUtf16(font.lfFaceName, qsizetype(win::U16LenBounded(font.lfFaceName, 32))));
  // Qt does not accept a pixel size of zero, which a small zoom could produce.
  f.setPixelSize(std::max(1, height));
  f.setWeight(font.lfWeight >= 700 ? QFont::Bold : font.lfWeight > 0 && font.lfWeight < 400 ? QFont::Light : QFont::Normal);
  f.setItalic(font.lfItalic), f.setUnderline(font.lfUnderline), f.setStrikeOut(font.lfStrikeOut);
  return f;
}

void Text::Draw(QPainter& painter, bool output) {
  (void)output;
  int num, den;
  Zoom(num, den);
  const MRect n = rect.Normalized();
  // QRect's corner is inclusive while the box is half-open, hence the -1: 10..50 at zoom 2/1
  // covers pixels 20..99, a width of 80.
  const QRect box(QPoint(MulDiv(n.left, num, den), MulDiv(n.top, num, den)),
                  QPoint(MulDiv(n.right, num, den) - 1, MulDiv(n.bottom, num, den) - 1));
  const int wv = MulDiv(logpen.lopnWidth.x, num, den);
  painter.save();
  if (bBrush) painter.fillRect(box, ColourOf(logbrush.lbColor));
  if (bPen) {
    LOGPEN pen = logpen;
    pen.lopnWidth.x = wv;
    QPen qpen = PenFromLogpen(pen);
    qpen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(qpen);
    painter.setBrush(Qt::NoBrush);
    // A wide frame is centred on the box's edge, as the box is drawn.
    painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  // Keeps the text off the frame by the zoomed pen width, and by at least 2 pixels when the pen is
  // thin or the frame is off. A box too small for both insets makes `inner` invalid and shows no
  // text.
  const int inset = std::max(2, wv);
  const QRect inner = box.adjusted(inset, inset, -inset, -inset);
  if (inner.isValid() && !text.empty()) {
    painter.setFont(ZoomedFont());
    painter.setPen(ColourOf(textColour));
    // The clip also cuts lines that are too long, as no word wrap is requested. It lasts until
    // restore().
    painter.setClipRect(inner);
    const int align = format == 2 ? Qt::AlignRight : format == 1 ? Qt::AlignHCenter : Qt::AlignLeft;
    painter.drawText(inner, align | Qt::AlignTop, QString::fromStdU16String(text));
  }
  painter.restore();
}

QRect Text::GetPaintBounds() const {
  int num, den;
  Zoom(num, den);
  // The same conversion as in Draw; if they differ, parts of the box can fall outside the
  // repainted area.
  const MRect n = rect.Normalized();
  const QRect box(QPoint(MulDiv(n.left, num, den), MulDiv(n.top, num, den)),
                  QPoint(MulDiv(n.right, num, den) - 1, MulDiv(n.bottom, num, den) - 1));
  // The text is clipped to the box; a wide frame is centred on its edge.
  const int m = bPen ? PenMargin(logpen.lopnWidth.x) : 1;
  return box.normalized().adjusted(-m, -m, m, m);
}

// Apart from the base part and the text's own units, the record takes 106 bytes: 20 + 8 for the
// font numbers, 64 for the face, 8 for colour and format, 4 for the count and 2 for the
// terminator. GetSerializedSize relies on this sum.
bool Text::Serialize(RecordWriter& out, int dx, int dy) const {
  // A longer text would make a record no reader takes back.
  if (text.size() >= kMaxTextUnits) return false;
  WriteBase(out, dx, dy);
  out.I32(font.lfHeight), out.I32(font.lfWidth), out.I32(font.lfEscapement), out.I32(font.lfOrientation),
      out.I32(font.lfWeight);
  const uint8_t b[8] = {font.lfItalic, font.lfUnderline, font.lfStrikeOut, font.lfCharSet,
                        font.lfOutPrecision, font.lfClipPrecision, font.lfQuality, font.lfPitchAndFamily};
  out.Bytes(b, 8);
  out.FixedText(std::u16string(font.lfFaceName, win::U16LenBounded(font.lfFaceName, 32)), 32);
  out.U32(textColour), out.U32(format);
  out.U32(uint32_t(text.size() + 1));
  // Low byte first, whatever the machine's byte order; Deserialize joins the pairs the same way.
  for (char16_t c : text) out.U8(uint8_t(c)), out.U8(uint8_t(c >> 8));
  out.U8(0), out.U8(0);
  return out.ok();
}

// Fields are overwritten as they are read, so after a false return the object can hold a mix of
// old and new values.
bool Text::Deserialize(RecordReader& in, int version) {
  if (!ReadBase(in, version)) return false;
  text.clear();
  font = LOGFONTW{};
  if (!ReadFontNumbers(in, font)) return false;
  if (version < 3) {
    char face[32] = {};
    if (!in.Bytes(face, 32)) return false;
    const std::u16string wide = FromNarrow(face, 32);
    // At most 31 units are copied, so the last one stays zero from the reset above and ends the
    // name.
    std::copy_n(wide.begin(), std::min<size_t>(wide.size(), 31), font.lfFaceName);
  } else if (!in.FixedText(font.lfFaceName, 32)) {
    return false;
  }
  uint32_t n = 0;
  in.U32(textColour), in.U32(format), in.U32(n);
  // Checked before the buffers are allocated, so a damaged count cannot ask for more than 8192
  // units. Zero is refused because the terminator is counted too.
  if (!in.ok() || n < 1 || n > kMaxTextUnits) return false;
  format = std::min<uint32_t>(format, 2);
  if (version < 3) {
    // In records before version 3 the count is in bytes, in later ones in 16-bit units.
    std::string narrow(n, '\0');
    if (!in.Bytes(narrow.data(), n)) return false;
    text = FromNarrow(narrow.data(), n);
  } else {
    std::u16string wide(n, u'\0');
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b[2];
      if (!in.Bytes(b, 2)) return false;
      wide[i] = char16_t(b[0] | (b[1] << 8));
    }
    // Ends at the first zero; without one, find gives npos and the whole buffer is kept.
    text = wide.substr(0, wide.find(u'\0'));
  }
  return true;
}

bool Text::GetCenter(QPointF& p) const {
  const double k = PixelsPerUnit();
  // Mean of the two corners, divided by the pixels per unit: sides 10 and 50 with k = 4 give 60 /
  // 8 = 7.5. The cast keeps the sum out of integer range limits.
  p = QPointF((double(rect.left) + rect.right) / (2 * k), (double(rect.top) + rect.bottom) / (2 * k));
  return true;
}

// The flag bits combine: 1 asks for the appearance, 4 for the size, 2 for the corners. Row ids 8
// to 11 have to match the cases in ApplyProperty.
bool Text::FillPropertyRows(CPropertyRows& rows, uint32_t flag) {
  const TextDefaults& d = measureDefaults.TEXT;
  if (flag & 1) {
    rows.AddValue(11, bPen);
    rows.AddRangedValue(kRowPenWidth, logpen.lopnWidth.x, 0, 8);
    rows.AddValueWithDefault(kRowPenColour, logpen.lopnColor, d.logpen.lopnColor);
    rows.AddRangedValue(kRowPenStyle, logpen.lopnStyle, 0, 4);
    rows.AddValue(kRowBrush, bBrush);
    rows.AddValueWithDefault(kRowFillColour, logbrush.lbColor, d.logbrush.lbColor);
    rows.AddFont(8, font);
    rows.AddValueWithDefault(9, textColour, d.color);
    rows.AddRangedValue(10, format, 0, 2);
    rows.AddText(16, MakeTextPreview(QString::fromStdU16String(text), true));
  }
  if (flag & 4) {
    AddWidthRow(rows);
    AddHeightRow(rows);
  }
  if (flag & 2) {
    rows.AddKeyPoint(LoText("ids_sheet7"), QPoint(rect.left, rect.top));
    rows.AddKeyPoint(LoText("ids_sheet8"), QPoint(rect.right, rect.bottom));
  }
  return true;
}

bool Text::ApplyProperty(const PropertyRow& row) {
  // The shared handlers go first; the switch sees just the rows they decline.
  if (ApplyLabelItems(row) || ApplyLabelColour(row) || ApplyPenRow(row) || ApplyFillRow(row)) return true;
  bool changed = false;
  switch (row.id) {
    case 8:
      if (!row.isFont) return false;
      // Compares the whole structure, so units behind the face name's terminator count as a
      // difference too.
      changed = std::memcmp(&font, &row.font, sizeof font) != 0;
      font = row.font;
      break;
    case 9:
      changed = textColour != COLORREF(row.value);
      textColour = COLORREF(row.value);
      break;
    case 10:
      changed = format != uint32_t(row.value);
      format = uint32_t(std::clamp<int64_t>(row.value, 0, 2));
      break;
    case 11: {
      // Any non-zero value is folded to 1, so a 5 sent to a frame that is already on is no change.
      const uint32_t v = row.value ? 1 : 0;
      changed = bPen != v;
      bPen = v;
      break;
    }
    default: return false;
  }
  if (changed) PropertyChanged();
  return true;
}

bool Text::SetKeyPoint(int index, const PropertyRow& row, int axis) {
  // The box has two key points, its stored corners.
  if (index != 0 && index != 1) return false;
  return Mobj::SetKeyPoint(index, row, axis);
}

// OK returns true even when the text is unchanged; the owner hears just of a real difference.
bool Text::EditWithDialog(QWidget* parent) {
  QString value = QString::fromStdU16String(text);
  if (!AskAnnotationText(parent, value)) return false;
  std::u16string edited = value.toStdU16String();
  // Cut to the length Serialize still accepts.
  if (edited.size() > kMaxTextUnits - 1) edited.resize(kMaxTextUnits - 1);
  if (edited != text) {
    text = std::move(edited);
    if (owner) owner->OnObjectChanged(this);
  }
  return true;
}

void Text::GetDescriptor(core::MobjDescriptor& out) const {
  Mobj::GetDescriptor(out);
  out.kind = 7;
  out.points = {QPointF(rect.left, rect.top), QPointF(rect.right, rect.bottom)};
}
