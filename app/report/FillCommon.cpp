/*
 * Supplies what a report fill needs for pictures, package entries and numbers. The picture
 * functions chain by their values: the numbers PicturePlaceholderNumber reads are what
 * AssignImages takes, and the points FitImage returns are what PointsToEmu converts. The package
 * functions edit XML parts held in the package passed in, so a later call sees what an earlier one
 * added. For numbers, NumberCellText first tries to prove that the text is already in final form
 * and falls back on ReadsAsNumber and a fresh conversion. No state is kept here between calls.
 */
#include "app/report/FillCommon.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>

#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"

namespace report {

// The description counts only when the title is empty; a title that is some other text is not
// skipped in its favour. "{{IP0}}" gives 0, just as "{{IP}}" does.
int PicturePlaceholderNumber(const std::string& title, const std::string& description) {
  const std::string& text = title.empty() ? description : title;
  if (text == "{{IP}}") return 0;
  // Read as the number format reads it: a value that is negative as 32 bits is none.
  unsigned n = 0;
  if (std::sscanf(text.c_str(), "{{IP%u}}", &n) == 1 && int32_t(n) >= 0) return int(n);
  return -1;
}

std::vector<int> AssignImages(const std::vector<int>& numbers, size_t imageCount) {
  // A single placeholder without a number switches the whole list to list order: with two images,
  // {2, 1} gives {1, 0}, but {0, 2} gives {0, 1}. In numbered mode a repeated number uses the same
  // image again.
  const bool numbered = std::all_of(numbers.begin(), numbers.end(), [](int n) { return n >= 1; });
  std::vector<int> out(numbers.size(), -1);
  for (size_t i = 0; i < numbers.size(); ++i) {
    const size_t image = numbered ? size_t(numbers[i]) - 1 : i;
    if (image < imageCount) out[i] = int(image);
  }
  return out;
}

FittedSize FitImage(int imageWidth, int imageHeight, float boxWidth, float boxHeight) {
  if (imageWidth <= 0 || imageHeight <= 0) return {};
  // The smaller ratio keeps both sides inside the box: 200 x 100 pixels in a 50 x 50 box scales by
  // 0.25 to 50 x 12.5. The ratio may exceed 1, so small images are enlarged.
  const float scale = std::min(boxWidth / float(imageWidth), boxHeight / float(imageHeight));
  return {float(imageWidth) * scale, float(imageHeight) * scale};
}

// One point is 12700 units, so 1.5 points give 19050. The product is formed in double and rounded
// to the nearest unit, not cut off.
int64_t PointsToEmu(float points) { return std::llround(double(points) * 12700.0); }

std::string EncodePng(const QImage& image) {
  if (image.isNull()) return {};
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  // A bottom-up 24-bit image in the library's layout.
  const int w = rgb.width(), h = rgb.height();
  BITMAPINFOHEADER* header = florix::NewDib(w, h, 24);
  if (!header) return {};
  const size_t stride = florix::DibStride(header);
  uint8_t* bits = florix::DibBits(header);
  // Rows are written last to first because the target is bottom-up, and red and blue change places
  // because it stores blue first. Both sides are addressed by their own row start, since rows may
  // carry padding.
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rgb.constScanLine(y);
    uint8_t* dst = bits + size_t(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  FlorixOptions options{};
  options.format = FLORIX_PNG;
  void* data = nullptr;
  size_t size = 0;
  const HRESULT saved = Florix_SaveMemory(header, &options, &data, &size);
  // The pixel block is released before the result is looked at, so success and failure both pass
  // through here.
  florix::FreeBlock(header);
  if (saved != S_OK || !data) return {};
  std::string png(static_cast<const char*>(data), size);
  Florix_Free(data);
  return png;
}

// An entry already present for the extension is kept whatever type it names, and the part is then
// not rewritten. False means that the content types part is missing or does not parse.
bool EnsureDefaultContentType(office::Package& package, const std::string& extension, const std::string& type) {
  std::string* text = package.FindMutable("[Content_Types].xml");
  pugi::xml_document doc;
  if (!text || !office::ParseXml(*text, doc)) return false;
  pugi::xml_node types = doc.child("Types");
  for (pugi::xml_node d : types.children("Default"))
    if (d.attribute("Extension").as_string() == extension) return true;
  pugi::xml_node d = types.prepend_child("Default");
  d.append_attribute("Extension") = extension.c_str();
  d.append_attribute("ContentType") = type.c_str();
  *text = office::XmlText(doc);
  return true;
}

std::string AddRelationship(office::Package& package, const std::string& part, const std::string& type,
                            const std::string& target) {
  // The relationships part sits in a "_rels" folder beside its owner: "word/document.xml" gives
  // "word/_rels/document.xml.rels". An owner without a slash gives a name starting with "_rels/".
  const size_t slash = part.rfind('/');
  const std::string relsName = (slash == std::string::npos ? std::string() : part.substr(0, slash + 1)) + "_rels/" +
                               part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
  pugi::xml_document doc;
  const std::string* text = package.Find(relsName);
  if (!text || !office::ParseXml(*text, doc) || !doc.child("Relationships")) {
    // A failed parse can leave partial content in the tree, so it is emptied before the new
    // declaration and root are added.
    doc.reset();
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    doc.append_child("Relationships").append_attribute("xmlns") =
        "http://schemas.openxmlformats.org/package/2006/relationships";
  }
  pugi::xml_node rels = doc.child("Relationships");
  std::string id;
  // Takes the lowest free number under this prefix by checking it against the ids present, so
  // repeated calls on one part give rIdReport1, rIdReport2 and so on.
  for (int n = 1;; ++n) {
    id = "rIdReport" + std::to_string(n);
    bool used = false;
    for (pugi::xml_node r : rels.children("Relationship")) used = used || id == r.attribute("Id").as_string();
    if (!used) break;
  }
  pugi::xml_node r = rels.append_child("Relationship");
  r.append_attribute("Id") = id.c_str();
  r.append_attribute("Type") = type.c_str();
  r.append_attribute("Target") = target.c_str();
  package.Set(relsName, office::XmlText(doc));
  return id;
}

// The name is not reserved: until a part is stored under it, another call with the same arguments
// returns the same name.
std::string FreshPartName(const office::Package& package, const std::string& prefix, const std::string& suffix) {
  for (int n = 1;; ++n) {
    std::string name = prefix + std::to_string(n) + suffix;
    if (!package.Has(name)) return name;
  }
}

// std::to_chars ignores the locale, so the separator is a point everywhere. The shortest form of a
// double is far below 64 characters, which is why the error code is not looked at.
std::string NumberText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Checks the grammar by hand before converting: an optional minus, digits with at most one
// separator, an optional exponent. ".5" and "5." pass; "+5", " 5", "." and "1e" do not. Words such
// as "inf" and "nan", which std::from_chars would accept, fail here for want of digits.
bool ReadsAsNumber(const std::string& text, char decimalPoint, double& value) {
  size_t i = 0;
  const size_t n = text.size();
  auto digitsFrom = [&](size_t& at) {
    const size_t start = at;
    while (at < n && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
  };
  if (i < n && text[i] == '-') ++i;
  size_t digits = digitsFrom(i);
  size_t point = std::string::npos;
  if (i < n && text[i] == decimalPoint) {
    point = i++;
    digits += digitsFrom(i);
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digitsFrom(i) == 0) return false;
  }
  if (i != n) return false;
  std::string plain;
  const std::string* read = &text;
  // std::from_chars knows only the point, so the separator is exchanged in a copy: "1,5" is read
  // as "1.5".
  if (point != std::string::npos && decimalPoint != '.') {
    plain = text;
    plain[point] = '.';
    read = &plain;
  }
  const auto r = std::from_chars(read->data(), read->data() + read->size(), value);
  // The grammar alone is not enough: "1e999" is well formed but outside the range of a double, and
  // fails on the error code.
  return r.ec == std::errc() && r.ptr == read->data() + read->size() && std::isfinite(value);
}

namespace {

// The shortest exact form picks fixed or scientific notation, whichever is shorter, fixed on a
// tie. A text in fixed notation with no leading or trailing zero and at most 15 significant
// digits is that form already: two such decimals never meet in one double.
bool IsShortestFixed(std::string_view t);

// The length of the text's shortest exact form when that is the text with the zeros that close
// its fraction (and then a bare point) taken off; 0 when it is not.
size_t ShortestFixedPrefix(std::string_view t) {
  // Zeros are stripped only when there is a point, since those of an integer carry value: "12.500"
  // becomes "12.5" and "3.000" becomes "3", but "100" stays whole.
  size_t n = t.size();
  if (t.find('.') != std::string_view::npos) {
    while (n > 0 && t[n - 1] == '0') --n;
    if (n > 0 && t[n - 1] == '.') --n;
  }
  return n > 0 && IsShortestFixed(t.substr(0, n)) ? n : 0;
}

bool IsShortestFixed(std::string_view t) {
  size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
  const size_t intBegin = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const size_t intDigits = i - intBegin;
  // Refuses ".5" and "007", which std::to_chars would write differently.
  if (intDigits == 0 || (intDigits > 1 && t[intBegin] == '0')) return false;
  size_t fracDigits = 0, fracZeros = 0;  // zeros right after the point
  if (i < t.size()) {
    if (t[i] != '.') return false;
    const size_t fracBegin = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    fracDigits = i - fracBegin;
    if (i != t.size() || fracDigits == 0 || t[i - 1] == '0') return false;
    while (fracZeros < fracDigits && t[fracBegin + fracZeros] == '0') ++fracZeros;
  }
  const bool zeroInt = intDigits == 1 && t[intBegin] == '0';
  if (zeroInt && fracDigits == 0) return true;  // "0" and "-0"
  // Significant digits and the decimal exponent of the first one.
  size_t sig;
  long exponent;
  if (zeroInt) {
    sig = fracDigits - fracZeros;
    // The first significant digit follows the zeros after the point: "0.00025" has three of them,
    // so the exponent is -4 with 2 significant digits.
    exponent = -long(fracZeros) - 1;
  } else {
    size_t trailing = 0;  // zeros closing an integer with no fraction
    // Closing zeros of an integer drop out of the scientific form, so "12000" has 2 significant
    // digits. The bound leaves at least one digit.
    if (fracDigits == 0)
      while (trailing < intDigits - 1 && t[intBegin + intDigits - 1 - trailing] == '0') ++trailing;
    sig = intDigits - trailing + fracDigits;
    exponent = long(intDigits) - 1;
  }
  if (sig > 15) return false;
  const size_t absExp = size_t(exponent < 0 ? -exponent : exponent);
  const size_t expDigits = absExp >= 100 ? 3 : 2;
  // Length of the scientific form: sign, digits, a point if there are several digits, "e" with its
  // sign, and an exponent of at least two digits. "0.00025" ties with "2.5e-04" at 7 characters
  // and stays fixed; "100000" needs 6 against 5 for "1e+05" and is refused.
  const size_t scientific = intBegin + sig + (sig > 1 ? 1 : 0) + 2 + expDigits;
  return t.size() <= scientific;
}

}  // namespace

// On success `out` points into either the text or buf, so both must outlive its use. On failure it
// is not set.
bool NumberCellText(std::string_view text, char decimalPoint, char (&buf)[64], std::string_view& out) {
  if (decimalPoint == '.') {
    if (const size_t n = ShortestFixedPrefix(text)) {
      out = text.substr(0, n);
      return true;
    }
  } else if (decimalPoint == ',' && text.size() < sizeof buf && text.find('.') == std::string_view::npos) {
    std::memcpy(buf, text.data(), text.size());
    const size_t point = text.find(',');
    // Only the first comma is exchanged. A second one fails the check below and then ReadsAsNumber
    // too, so "1,2,3" remains text.
    if (point != std::string_view::npos) buf[point] = '.';
    if (const size_t n = ShortestFixedPrefix({buf, text.size()})) {
      out = {buf, n};
      return true;
    }
  }
  // Reached by numbers not yet in shortest form, such as "1e3", which becomes "1000", or "100000",
  // which becomes "1e+05", and by texts that are no numbers.
  double value = 0;
  if (!ReadsAsNumber(std::string(text), decimalPoint, value)) return false;
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out = {buf, size_t(r.ptr - buf)};
  return true;
}

}  // namespace report
