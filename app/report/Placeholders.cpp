/*
 * Turns "{{...}}" tokens into text. FieldTexts prepares the fixed tokens, which a
 * PlaceholderResolver reads through the report data it refers to, so that data must outlive it.
 * Replace uses Scan to find tokens and Scan uses Lookup to resolve each one; a token without a
 * replacement stays in the text. ParseTableToken handles the forms that name whole tables or rows,
 * which Lookup does not resolve as measurement cells. XmlSafe works independently of these and
 * filters text for use in XML.
 */
#include "app/report/Placeholders.h"

#include <QDate>

namespace report {

namespace {

std::string Two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u", unsigned(v));
  return b;
}

// Tokens are short; a "{{" with no "}}" this close opens none.
constexpr size_t kLongestToken = 64;

}  // namespace

// Keys differ by case: "{{mm}}" is the month and "{{MM}}" the minute. Every key is entered even
// when its text is empty, because Lookup leaves a token standing if its key is missing but removes
// it if the text is empty.
std::map<std::string, std::string> FieldTexts(const QDateTime& now, const QLocale& locale, const UnitTexts& units) {
  const QDate d = now.date();
  const QTime t = now.time();
  std::map<std::string, std::string> f;
  f["{{YYYY}}"] = std::to_string(d.year());
  f["{{YY}}"] = std::to_string(unsigned(d.year()) % 100);
  f["{{mm}}"] = Two(d.month());
  f["{{m}}"] = std::to_string(d.month());
  f["{{DD}}"] = Two(d.day());
  f["{{D}}"] = std::to_string(d.day());
  f["{{SD}}"] = locale.toString(d, QLocale::ShortFormat).toStdString();
  f["{{LD}}"] = locale.toString(d, QLocale::LongFormat).toStdString();
  f["{{HH}}"] = Two(t.hour());
  f["{{MM}}"] = Two(t.minute());
  f["{{SS}}"] = Two(t.second());
  f["{{LU}}"] = units.name;
  f["{{lu}}"] = units.abbreviation;
  f["{{SU}}"] = units.name + units.square;
  f["{{su}}"] = units.abbreviation + units.square;
  f["{{AU}}"] = units.angleName;
  f["{{au}}"] = units.angleSymbol;
  return f;
}

bool ParseUnsignedExact(std::string_view text, uint32_t& value) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range check
  // can wait until after the loop.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xffffffffull) return false;
  value = uint32_t(v);
  return true;
}

TableToken ParseTableToken(std::string_view text) {
  if (text == "{{MT}}") return {0};
  if (text == "{{MH}}") return {3};
  // The shortest form, "{{MT.1}}", has 8 characters; the length test also keeps the substr calls
  // below in range.
  if (text.size() < 8 || text.substr(0, 5) != "{{MT." || text.substr(text.size() - 2) != "}}") return {};
  const std::string_view inner = text.substr(5, text.size() - 7);
  const size_t dot = inner.find('.');
  TableToken t;
  if (dot == std::string_view::npos) {
    if (!ParseUnsignedExact(inner, t.image)) return {};
    t.kind = 1;
    return t;
  }
  // "{{MT.2.3}}" gives image 2 and row 3. A further dot stays in the second piece and fails as a
  // non-digit. Zero is accepted here, so range checks are left to the caller.
  if (!ParseUnsignedExact(inner.substr(0, dot), t.image) || !ParseUnsignedExact(inner.substr(dot + 1), t.row)) return {};
  t.kind = 2;
  return t;
}

// Expects a complete token: the last two characters are cut off as the closing braces without
// being compared. No value means that the token stays, while an empty string means that it is
// removed.
std::optional<std::string> PlaceholderResolver::Lookup(std::string_view token) const {
  // A handful of fields: compared in place, with no key made per token.
  for (const auto& [key, text] : data_.fields)
    if (key == token) return text;
  // "{{MT.n.r.c}}": only while the tables hold rows.
  if (token.size() < 12 || token.substr(0, 5) != "{{MT." || data_.TotalRows() == 0) return std::nullopt;
  const std::string_view inner = token.substr(5, token.size() - 7);
  const size_t a = inner.find('.');
  const size_t b = a == std::string_view::npos ? a : inner.find('.', a + 1);
  // Exactly two dots are required. If the first search found none, b carries the same "not found"
  // value and ends here as well.
  if (b == std::string_view::npos || inner.find('.', b + 1) != std::string_view::npos) return std::nullopt;
  uint32_t image = 0, column = 0, row = 0;
  std::string_view rowText = inner.substr(a + 1, b - a - 1);
  const bool back = !rowText.empty() && rowText[0] == '-';
  if (back) rowText.remove_prefix(1);
  if (!ParseUnsignedExact(inner.substr(0, a), image) || !ParseUnsignedExact(rowText, row) ||
      !ParseUnsignedExact(inner.substr(b + 1), column))
    return std::nullopt;
  if (image < 1 || image > data_.tables.size() || column < 1 || column > data_.headers.size() || row < 1)
    return std::nullopt;
  const auto& rows = data_.tables[image - 1].rows;
  if (row > rows.size()) return std::nullopt;
  // Rows count from 1, and a minus counts from the end: with 5 rows, 2 is index 1, -1 is index 4
  // and -5 is index 0. The checks above keep both forms in range.
  const auto& cells = rows[back ? rows.size() - row : row - 1];
  // The column was checked against the headers, but a row may hold fewer cells; such a gap is
  // filled with empty text.
  return column <= cells.size() ? cells[column - 1] : std::string();
}

std::vector<TokenMatch> PlaceholderResolver::Scan(std::string_view text) const {
  std::vector<TokenMatch> out;
  size_t close = 0;  // the nearest "}}" not before the position looked at
  for (size_t p = text.find("{{"); p != std::string_view::npos; p = text.find("{{", p)) {
    // The closing position is searched again only once p has passed it, so many openings before
    // one "}}" do not rescan the same stretch.
    if (close < p + 2) close = text.find("}}", p + 2);
    if (close == std::string_view::npos) break;
    if (close + 2 - p <= kLongestToken) {
      if (auto r = Lookup(text.substr(p, close + 2 - p))) {
        out.push_back({p, close + 2, std::move(*r)});
        p = close + 2;
        continue;
      }
    }
    // Moves on by one character, not past the closing braces, so an inner token is still found: in
    // "{{a {{SD}}" the try at 0 fails and the one at 4 succeeds.
    ++p;
  }
  return out;
}

bool PlaceholderResolver::Replace(std::string& text) const {
  // A text that is one token and nothing else (most table cells) needs no scan.
  if (text.size() <= kLongestToken && text.size() >= 4 && text.compare(0, 2, "{{") == 0 &&
      text.find("}}", 2) == text.size() - 2 && text.find("{{", 1) == std::string::npos) {
    std::optional<std::string> r = Lookup(text);
    if (!r) return false;
    text = std::move(*r);
    return true;
  }
  const std::vector<TokenMatch> matches = Scan(text);
  if (matches.empty()) return false;
  std::string out;
  size_t at = 0;
  // Match offsets refer to the original text, so the result is built apart from it. Inserted text
  // is not scanned again, even if it contains braces.
  for (const TokenMatch& m : matches) {
    out.append(text, at, m.begin - at);
    out += m.replacement;
    at = m.end;
  }
  out.append(text, at);
  text = std::move(out);
  return true;
}

std::string XmlSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      ++i;
      continue;
    }
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = ok && (cc >> 6) == 2;
      cp = cp << 6 | (cc & 0x3f);
    }
    // The smallest code point allowed for each length, indexed by n, which rejects overlong forms:
    // C0 80 decodes to 0, below 0x80.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= least[n] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff) && cp != 0xfffe && cp != 0xffff &&
         (cp >= 0x20 || cp == 0x9 || cp == 0xa || cp == 0xd);
    if (ok) out.append(s.substr(i, n));
    // After a bad sequence only its first byte is dropped, so valid characters behind it survive:
    // E2 41 42 leaves "AB".
    i += ok ? n : 1;
  }
  return out;
}

}  // namespace report
