#include "app/browse/FitsHeaderCheck.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kBlock = 2880, kCard = 80;

struct Card {
  std::string key;
  std::string value;  // columns 10..80
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// An unquoted value without its comment.
std::string_view Bare(std::string_view value) { return Trim(value.substr(0, value.find('/'))); }

// A FITS integer or real (E or D exponent) that a 64-bit integer or a finite double holds.
bool ParseNumber(std::string_view value, double* out) {
  const std::string_view v = Bare(value);
  if (v.empty()) return false;
  std::string s(v);
  bool digits = false, integer = true;
  for (size_t i = 0; i < s.size(); ++i) {
    char& c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if ((c == '+' || c == '-') && (i == 0 || s[i - 1] == 'E')) {
    } else if (c == '.' || c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      if (c == 'D' || c == 'd' || c == 'e') c = 'E';
      integer = false;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  char* end = nullptr;
  errno = 0;
  if (integer) {
    const long long n = std::strtoll(s.c_str(), &end, 10);
    if (errno == ERANGE || end != s.c_str() + s.size()) return false;
    *out = double(n);
    return true;
  }
  const double d = std::strtod(s.c_str(), &end);
  if (errno == ERANGE || end != s.c_str() + s.size() || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

// The first card of a keyword, or null.
const Card* Find(const std::vector<Card>& cards, std::string_view key) {
  for (const Card& c : cards)
    if (c.key == key) return &c;
  return nullptr;
}

// The number a value starts with, as CFITSIO reads sizes: text after a blank is ignored.
bool LeadingNumber(std::string_view value, double* out) {
  const std::string_view v = Bare(value);
  return ParseNumber(v.substr(0, v.find(' ')), out);
}

// A whole number of at least 0 from a size keyword (absent: fallback); false when unusable.
bool Count(const std::vector<Card>& cards, std::string_view key, uint64_t fallback, uint64_t* out) {
  const Card* c = Find(cards, key);
  if (!c) {
    *out = fallback;
    return true;
  }
  double d = 0;
  if (!LeadingNumber(c->value, &d) || d < 0 || d > 9.0e18) return false;
  d = std::floor(d);
  *out = uint64_t(d);
  return true;
}

bool NumberedKey(std::string_view key, std::string_view stem) {
  if (key.size() <= stem.size() || key.substr(0, stem.size()) != stem) return false;
  for (char c : key.substr(stem.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsStringStart(std::string_view value) { return !Trim(value).empty() && Trim(value).front() == '\''; }

// The text of a quoted value without its quotes and trailing blanks (no doubled quotes in the
// names looked at here).
std::string_view Quoted(std::string_view value) {
  value = Trim(value);
  if (value.size() < 2 || value.front() != '\'') return {};
  value.remove_prefix(1);
  return Trim(value.substr(0, value.find('\'')));
}

// The checks of one extension header.
bool ExtensionIsSafe(const std::vector<Card>& cards) {
  const Card* zimage = Find(cards, "ZIMAGE");
  const bool compressed = zimage && !Trim(zimage->value).empty() && Trim(zimage->value).front() == 'T';
  const Card* method = Find(cards, "ZCMPTYPE");
  const bool rice = method && (Quoted(method->value) == "RICE_1" || Quoted(method->value) == "RICE_ONE");
  for (const Card& c : cards) {
    // An unquoted column name is taken up to a blank, a slash or a NUL and copied into a
    // 70-byte field with its terminator: 70 characters or more overflow it.
    if (NumberedKey(c.key, "TTYPE") && !IsStringStart(c.value)) {
      std::string_view name = c.value;
      name.remove_prefix(std::min(name.size(), name.find_first_not_of(' ')));
      if (name.substr(0, name.find_first_of(std::string_view(" /\0", 3))).size() >= 70) return false;
    }
    if (!compressed) continue;
    const bool extent = NumberedKey(c.key, "ZNAXIS") || NumberedKey(c.key, "ZTILE");
    const bool numeric = extent || c.key == "ZBITPIX" || c.key == "ZNAXIS" || c.key == "ZBLANK" ||
                         c.key == "ZDITHER0" || c.key == "BLANK" || NumberedKey(c.key, "ZVAL");
    double value = 0;
    if (numeric && !ParseNumber(c.value, &value)) return false;
    // Image and tile sides below one, and a Rice block size below one, are divided by.
    if (extent && value < 1) return false;
    // Rice takes its block size from the first parameter whatever its name says.
    if (rice && c.key == "ZVAL1" && value < 1) return false;
    if (NumberedKey(c.key, "ZVAL") && value < 1) {
      const Card* name = Find(cards, "ZNAME" + c.key.substr(4));
      if (name && Quoted(name->value) == "BLOCKSIZE") return false;
    }
  }
  return true;
}

// A whole number within [low, high] from a plain integer value.
bool Integer(std::string_view value, int64_t low, int64_t high, int64_t* out) {
  const std::string_view v = Bare(value);
  if (v.empty() || v.find_first_not_of("+-0123456789") != std::string_view::npos) return false;
  double d = 0;
  if (!ParseNumber(v, &d) || d < double(low) || d > double(high)) return false;
  *out = int64_t(d);
  return true;
}

// A table's required cards, which CFITSIO reads by their place in the header and trusts: the
// first eight cards are XTENSION, BITPIX = 8, NAXIS = 2, NAXIS1 (bytes a row), NAXIS2 (rows),
// PCOUNT, GCOUNT = 1 and TFIELDS (0..999), each a plain integer in range; the rows and the heap
// lie within the bytes left after the header (`left`, unknown when the header has no END).
// Other extensions pass.
bool TableIsSound(const std::vector<Card>& inOrder, bool sized, uint64_t left) {
  if (inOrder.empty() || inOrder[0].key != "XTENSION") return true;
  const std::string_view type = Quoted(inOrder[0].value);
  if (type != "BINTABLE" && type != "A3DTABLE" && type != "TABLE") return true;
  static constexpr struct {
    const char* key;
    int64_t low, high;
  } kRequired[] = {{"BITPIX", 8, 8},        {"NAXIS", 2, 2},  {"NAXIS1", 0, INT32_MAX}, {"NAXIS2", 0, INT64_MAX / 2},
                   {"PCOUNT", 0, INT64_MAX / 2}, {"GCOUNT", 1, 1}, {"TFIELDS", 0, 999}};
  int64_t values[std::size(kRequired)] = {};
  for (size_t i = 0; i < std::size(kRequired); ++i) {
    if (inOrder.size() <= i + 1) return false;
    const Card& c = inOrder[i + 1];
    if (c.key != kRequired[i].key || !Integer(c.value, kRequired[i].low, kRequired[i].high, &values[i])) return false;
  }
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(uint64_t(values[2]), uint64_t(values[3]), &bytes) ||
      __builtin_add_overflow(bytes, uint64_t(values[4]), &bytes))
    return false;
  return !sized || bytes <= left;
}

// Bytes of the data unit after a header (rounded up to whole blocks); false when the sizes
// cannot be followed.
bool DataBytes(const std::vector<Card>& cards, uint64_t* out) {
  const Card* bitpix = Find(cards, "BITPIX");
  double bits = 0;
  if (!bitpix || !LeadingNumber(bitpix->value, &bits)) return false;
  const int b = int(bits);
  if (b != 8 && b != 16 && b != 32 && b != 64 && b != -32 && b != -64) return false;
  uint64_t axes = 0;
  if (!Count(cards, "NAXIS", 0, &axes) || axes > 999) return false;
  uint64_t elements = axes ? 1 : 0;
  for (uint64_t i = 1; i <= axes; ++i) {
    uint64_t n = 0;
    if (!Count(cards, "NAXIS" + std::to_string(i), 0, &n) || __builtin_mul_overflow(elements, n, &elements))
      return false;
  }
  uint64_t pcount = 0, gcount = 1;
  if (!Count(cards, "PCOUNT", 0, &pcount) || !Count(cards, "GCOUNT", 1, &gcount)) return false;
  uint64_t bytes = 0;
  if (__builtin_add_overflow(elements, pcount, &bytes) || __builtin_mul_overflow(bytes, gcount, &bytes) ||
      __builtin_mul_overflow(bytes, uint64_t(std::abs(b) / 8), &bytes) || bytes > UINT64_MAX - kBlock)
    return false;
  *out = (bytes + kBlock - 1) / kBlock * kBlock;
  return true;
}

}  // namespace

bool FitsExtensionHeadersAreSafe(const FitsByteSource& read, uint64_t fileBytes) {
  uint64_t at = 0;
  std::vector<char> block(kBlock);
  for (bool primary = true; at < fileBytes; primary = false) {
    std::vector<Card> cards, inOrder;  // the cards with a value; every card in its place
    bool end = false;
    // A header without its END card is still read by CFITSIO up to the end of the file.
    while (!end && at < fileBytes) {
      const size_t n = size_t(std::min<uint64_t>(kBlock, fileBytes - at));
      if (!read(at, block.data(), n)) break;
      at += n;
      for (size_t c = 0; c + kCard <= n && !end; c += kCard) {
        const std::string_view card(block.data() + c, kCard);
        // The keyword as CFITSIO reads it: up to the first blank, equals sign or NUL (so
        // "END" followed by a NUL still ends the header).
        std::string_view key = card.substr(0, 8);
        key = key.substr(0, key.find_first_of(std::string_view(" =\0", 3)));
        if (key == "END") {
          end = true;
          continue;
        }
        // CFITSIO takes a keyword's value after the first equals sign on its card, wherever it
        // stands: in column 9, after blanks, or after other text.
        const size_t eq = key.empty() ? std::string_view::npos : card.find('=', key.size());
        inOrder.push_back({std::string(key), eq == std::string_view::npos ? std::string() : std::string(card.substr(eq + 1))});
        if (eq != std::string_view::npos) cards.push_back(inOrder.back());
      }
    }
    if (!primary && (!ExtensionIsSafe(cards) || !TableIsSound(inOrder, end && at % kBlock == 0, fileBytes - at)))
      return false;
    uint64_t data = 0;
    if (!end || at % kBlock != 0) return true;
    // A whole header whose sizes cannot be read as CFITSIO may still read them: refused, since
    // what follows cannot be checked.
    if (!DataBytes(cards, &data)) return false;
    if (data > fileBytes - at) return true;
    at += data;
  }
  return true;
}
