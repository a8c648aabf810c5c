/*
 * Holds the parts of the manual count that need no window: drawing marks, turning counts into
 * table rows and clipboard text, and reading and writing presets. The clipboard text is built from
 * the same rows as the spreadsheet, so both show the same figures. Preset bytes are an identifier,
 * an MD5 digest of everything from offset 32, and then little-endian fields. The reader checks
 * identifier and digest before it parses any field, and bounds each count by the bytes left.
 */
#include "app/count/ManualCount.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cstring>

#include "app/core/Md5Digest.h"
#include "app/core/MulDiv.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"

namespace count {

namespace {

// These identifiers are part of the stored format, and changing one makes existing presets
// unreadable. Writing uses V2 only, while reading accepts both.
constexpr uint8_t kManualSaveV2[16] = {0xE8, 0x54, 0xDC, 0x93, 0x21, 0x35, 0xB1, 0x43,
                                       0x92, 0xEF, 0x1C, 0xDD, 0x98, 0x54, 0x2E, 0x64};
constexpr uint8_t kManualSaveV1[16] = {0x25, 0x80, 0xD1, 0xD6, 0x0F, 0x2E, 0x88, 0x42,
                                       0xAC, 0x62, 0xE7, 0xF3, 0x39, 0x17, 0x1E, 0x3E};

// Red, green, blue of the standard colours.
constexpr uint8_t kManualColours[kManualColourCount][3] = {
    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {128, 0, 0},     {0, 255, 255},
    {0, 128, 0},     {255, 0, 255},   {128, 128, 0},   {0, 0, 128},     {255, 255, 0},
    {128, 0, 128},   {0, 128, 128},   {192, 220, 192}, {166, 202, 240}, {192, 128, 128},
    {192, 128, 0},   {192, 0, 128},   {0, 192, 128},   {0, 192, 255},   {168, 192, 0}};

// Lowest byte first whatever the machine: 0x01020304 is written as 04 03 02 01, the order
// ManualReader::U32 expects.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The length counts UTF-16 units, not bytes, and no terminator follows: "AB" becomes 02 00 00 00
// 41 00 42 00.
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  PutU32(out, uint32_t(text.size()));
  for (char16_t c : text) out.push_back(uint8_t(c)), out.push_back(uint8_t(c >> 8));
}

void Digest(const uint8_t* bytes, size_t size, uint8_t out[16]) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  // Preset bytes never come near 4 GiB (files are bounded well below).
  MD5Update(&ctx, bytes, uint32_t(size));
  MD5Final(out, &ctx);
}

// Reads fields while they lie inside the bytes.
class ManualReader {
 public:
  // The start offset must not exceed the size, because Left subtracts unsigned values and would
  // wrap to a huge number.
  ManualReader(const uint8_t* bytes, size_t size, size_t at) : bytes_(bytes), size_(size), at_(at) {}
  size_t Left() const { return size_ - at_; }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = uint32_t(bytes_[at_]) | uint32_t(bytes_[at_ + 1]) << 8 | uint32_t(bytes_[at_ + 2]) << 16 |
        uint32_t(bytes_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool U8(uint8_t& v) {
    if (Left() < 1) return false;
    v = bytes_[at_++];
    return true;
  }
  bool Text(std::u16string& text) {
    uint32_t n = 0;
    // Dividing the remaining bytes avoids the overflow that doubling n could cause: 7 bytes left
    // hold at most 3 units. The length has already been consumed when this fails, so the caller
    // has to stop reading.
    if (!U32(n) || Left() / 2 < n) return false;
    text.resize(n);
    for (uint32_t i = 0; i < n; ++i) text[i] = char16_t(bytes_[at_ + 2 * i] | bytes_[at_ + 2 * i + 1] << 8);
    at_ += 2 * size_t(n);
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t at_;
};

// Swaps red and blue and drops alpha: 0xFFFF8000 becomes 0x000080FF. ArgbOf reverses it and makes
// the colour opaque, so a stored colour loses only its transparency.
uint32_t ColorRefOf(uint32_t argb) {
  return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

uint32_t ArgbOf(uint32_t colorRef) {
  return 0xFF000000u | ((colorRef & 0xFF) << 16) | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF);
}

}  // namespace

// An index outside the table, negative ones included, gives the last colour: 20 yields 0xFFA8C000.
uint32_t DefaultManualColour(int index) {
  const uint8_t* c = kManualColours[index >= 0 && index < kManualColourCount ? index : kManualColourCount - 1];
  return 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

void DrawManualMarks(QPainter& painter, const ManualCategories& categories, const MarkStyle& style) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  QFont font = style.font;
  int fontHeight = 0;
  for (const core::CountManualCategory& c : categories) {
    if (c.marks.empty()) continue;
    const QColor colour = QColor::fromRgb(c.colour | 0xFF000000u);
    // Half the mark's width in device pixels. Size 4 at 150 percent and 192 dpi gives 6, then 12;
    // the zoom scales only the positions below, not this.
    const int h = MulDiv(MulDiv(c.size, style.sizePercent, 100), style.dpiX, 96);
    QPen pen(colour, 0);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(colour);
    // The number's height grows with the mark: size 4 at 100 percent and 96 dpi gives 9 * 96 / 72
    // = 12. The font is rebuilt only when this differs from the previous category's height.
    const int t = MulDiv(MulDiv(c.size + 5, style.sizePercent, 100), style.dpiY, 72);
    if (style.numbers && t != fontHeight) {
      fontHeight = t;
      font.setPixelSize(std::max(1, std::abs(t)));
      font.setWeight(QFont::Weight(std::clamp(style.weight, 100, 900)));
      painter.setFont(font);
    }
    unsigned k = 0;
    for (const QPoint& m : c.marks) {
      // Numbers start at 1 in each category and follow the order of its marks, so removing a mark
      // renumbers the later ones.
      ++k;
      const int cx = MulDiv(m.x(), style.num, style.den), cy = MulDiv(m.y(), style.num, style.den);
      const int left = cx - h, top = cy - h, right = cx + h, bottom = cy + h;
      switch (c.shape) {
        // QRect built from two corners includes both, hence the -1: with cx 10 and h 3 the square
        // covers 7 to 12, which is 2 * h = 6 pixels.
        case 0: painter.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), colour); break;
        case 2: painter.drawPolygon(QPolygon({QPoint(cx, top), QPoint(right, bottom), QPoint(left, bottom)})); break;
        case 3: painter.drawPolygon(QPolygon({QPoint(left, top), QPoint(right, top), QPoint(cx, bottom)})); break;
        case 4: painter.drawPolygon(QPolygon({QPoint(left, top), QPoint(left, bottom), QPoint(right, cy)})); break;
        case 5: painter.drawPolygon(QPolygon({QPoint(right, bottom), QPoint(right, top), QPoint(left, cy)})); break;
        case 6:
          painter.drawPolygon(QPolygon({QPoint(left, cy), QPoint(cx, top), QPoint(right, cy), QPoint(cx, bottom)}));
          break;
        // Shape 1 and any unknown value are drawn as a circle, so a shape byte read from a preset
        // needs no range check.
        default: painter.drawEllipse(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))); break;
      }
      if (style.numbers) {
        const int at = std::abs(t);
        // The text starts one half-size beyond the mark's right edge and is centred on its middle.
        // For cx 50, cy 40, h 3 and height 12 the box spans x 56 to 439 and y 25 to 54.
        const QRect box(QPoint(cx + 2 * h, cy - h - at), QPoint(cx + 2 * h + 32 * at - 1, cy + h + at - 1));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(k));
      }
    }
  }
  painter.restore();
}

size_t ManualTotal(const ManualCategories& categories) {
  size_t total = 0;
  for (const auto& c : categories) total += c.marks.size();
  return total;
}

QString ManualPercent(size_t count, size_t total) {
  // Without marks there is no share to show, and the test also avoids dividing by zero. Otherwise
  // 1 of 3 reads 33.33%.
  if (total == 0) return {};
  return QString::number(double(count) * 100.0 / double(total), 'f', 2) + QLatin1Char('%');
}

QString ManualName(const core::CountManualCategory& c) { return c.name.isEmpty() ? LoText("ids_noname") : c.name; }

std::vector<QStringList> ManualSheetRows(const ManualCategories& categories) {
  std::vector<QStringList> rows{{LoText("ids_type"), LoText("ids_count"), LoText("ids_perct")}};
  const size_t total = ManualTotal(categories);
  for (const auto& c : categories)
    rows.push_back({ManualName(c), QString::number(c.marks.size()), ManualPercent(c.marks.size(), total)});
  if (total != 0 && categories.size() >= 2)
    rows.push_back({LoText("ids_total"), QString::number(total), QStringLiteral("100%")});
  return rows;
}

QString ManualClipboardText(const ManualCategories& categories) {
  const std::vector<QStringList> rows = ManualSheetRows(categories);
  const size_t total = ManualTotal(categories);
  QString text;
  for (size_t r = 0; r < rows.size(); ++r) {
    text += rows[r].join(QLatin1Char('\t'));
    // This must be the same condition under which ManualSheetRows adds its total row. With a
    // single category there is no such row, and the last line does end with CR LF.
    const bool totalLine = total != 0 && categories.size() >= 2 && r == rows.size() - 1;
    if (!totalLine) text += QStringLiteral("\r\n");
  }
  return text;
}

std::vector<uint8_t> SerializeCountManualPresets(const std::vector<CountManualSave>& list) {
  std::vector<uint8_t> out(kManualSaveV2, kManualSaveV2 + 16);
  // Bytes 16 to 31 are reserved for the digest, which can be computed only once everything after
  // them is written.
  out.resize(32, 0);
  PutU32(out, uint32_t(list.size()));
  for (const CountManualSave& p : list) {
    PutText(out, p.name);
    PutU32(out, uint32_t(p.categories.size()));
    for (const auto& c : p.categories) {
      PutU32(out, ColorRefOf(c.colour));
      // Size and shape take one byte each, so only values from 0 to 255 come back unchanged. Marks
      // are not written.
      out.push_back(uint8_t(c.size));
      out.push_back(uint8_t(c.shape));
      PutText(out, c.name.toStdU16String());
    }
  }
  Digest(out.data() + 32, out.size() - 32, out.data() + 16);
  return out;
}

std::vector<CountManualSave> DeserializeCountManualPresets(const uint8_t* bytes, size_t size) {
  return ReadCountManualPresets(bytes, size).value_or(std::vector<CountManualSave>{});
}

std::optional<std::vector<CountManualSave>> ReadCountManualPresets(const uint8_t* bytes, size_t size) {
  if (!bytes || size < 16) return std::nullopt;
  const bool v2 = std::memcmp(bytes, kManualSaveV2, 16) == 0;
  if (!v2 && std::memcmp(bytes, kManualSaveV1, 16) != 0) return std::nullopt;
  // 16 bytes of identifier, 16 of digest and 4 of count: exactly what an empty list serializes to.
  // It also means that reading the count below cannot fail.
  if (size < 36) return std::nullopt;
  uint8_t digest[16];
  Digest(bytes + 32, size - 32, digest);
  if (std::memcmp(digest, bytes + 16, 16) != 0) return std::nullopt;
  ManualReader in(bytes, size, 32);
  uint32_t count = 0;
  in.U32(count);
  // An entry takes at least a name length and a category count: no more presets than 8-byte
  // steps remain are reserved.
  std::vector<CountManualSave> list(std::min<size_t>(count, in.Left() / 8));
  // The smallest category is a colour (4) and an empty name's length (4), plus size and shape (1
  // each) in version 2. With 45 bytes left, at most 4 version 2 categories are reserved, whatever
  // the count claims.
  const size_t minCategory = v2 ? 10 : 8;
  for (CountManualSave& p : list) {
    uint32_t categories = 0;
    if (!in.Text(p.name) || !in.U32(categories)) return list;
    const size_t fits = std::min<size_t>(categories, in.Left() / minCategory);
    p.categories.reserve(fits);
    for (size_t i = 0; i < fits; ++i) {
      core::CountManualCategory c;
      uint32_t colour = 0;
      // Version 1 has no size or shape fields, so its categories keep these values: size 3, drawn
      // as squares.
      uint8_t sizeStep = 3, shape = 0;
      std::u16string name;
      // The short-circuit order is the order of the fields in the bytes; rearranging the tests
      // would misread them.
      if (!in.U32(colour) || (v2 && (!in.U8(sizeStep) || !in.U8(shape))) || !in.Text(name)) return list;
      c.colour = ArgbOf(colour);
      c.size = sizeStep;
      c.shape = shape;
      c.name = QString::fromStdU16String(name);
      p.categories.push_back(std::move(c));
    }
    if (fits < categories) return list;
  }
  return list;
}

bool LoadCountManualPresets(const Profile* profile, std::vector<CountManualSave>& list) {
  if (!profile) return true;
  const std::optional<std::vector<uint8_t>> bytes = profile->GetBinary("CountManual", "save");
  // 32 bytes hold no more than identifier and digest, so such a value counts as nothing stored and
  // not as an error.
  if (!bytes || bytes->size() <= 32) return true;
  // Read into a separate list, so the caller's presets are replaced only once the bytes have been
  // accepted.
  std::optional<std::vector<CountManualSave>> got = ReadCountManualPresets(bytes->data(), bytes->size());
  if (!got) return false;
  list = std::move(*got);
  return true;
}

}  // namespace count
