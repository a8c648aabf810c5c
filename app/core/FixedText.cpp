#include "app/core/FixedText.h"

#include <QString>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double kFixedScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                     1000000000, 10000000000, 100000000000, 1000000000000};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of units from the right, with the point before the last `decimals`; returns the
// first written byte. The narrower type is quicker for the usual numbers.
template <class Unsigned>
char* WriteDigits(char* p, Unsigned units, int decimals) {
  int fractional = decimals;
  for (; fractional >= 2; fractional -= 2, units /= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (units % 100), 2);
  }
  if (fractional) {
    *--p = char('0' + units % 10);
    units /= 10;
  }
  if (decimals > 0) *--p = '.';
  for (; units >= 100; units /= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (units % 100), 2);
  }
  if (units >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * units, 2);
  } else {
    *--p = char('0' + units);
  }
  return p;
}

// The eight decimal digits of v (below 10^8, zero-padded) as text in one word, its first byte
// the first digit: the halves of four digits, their pairs and the digits of those pairs are split
// side by side in the lanes of the word (each product stays inside its lane).
[[gnu::always_inline]] inline uint64_t EightDigitText(uint32_t v) {
  const uint64_t halves = uint64_t(v / 10000) | uint64_t(v % 10000) << 32;
  const uint64_t hundreds = (halves * 10486) >> 20 & 0x0000007F0000007Full;
  const uint64_t pairs = (halves - hundreds * 100) << 16 | hundreds;
  const uint64_t tens = (pairs * 103) >> 10 & 0x000F000F000F000Full;
  return ((pairs - tens * 10) << 8 | tens) | 0x3030303030303030ull;
}

// The text into buf (at least 32 bytes) when the rounding is certain: the scaled value, off by
// at most half a unit in its last place (2^-13 below 2^40), lies clearly away from a tie, which
// the reference rounds by its exact digits. Also left to the reference: text that could read
// "-0.0...", values that do not fit, and what is not a number. Returns the length, or -1.
// Made once per number of decimals, so that what depends on it is worked out while compiling.
template <int decimals>
[[gnu::always_inline]] inline int FastFixedOf(char* buf, double value) {
  static_assert(decimals >= 0 && decimals <= 9);
  if (!std::isfinite(value)) return -1;
  const double scaled = std::fabs(value) * kFixedScale[decimals];
  if (!(scaled < 0x1p40)) return -1;
  // The scaled value in steps of 2^-11, exactly (a power of two below 2^51): its low eleven bits
  // are the fraction, and rounding is adding half before dropping them. Within 2^-10 of a tie
  // the reference decides.
  const int64_t steps = int64_t(scaled * 2048.0);
  if (uint64_t((steps & 2047) - 1022) < 4) return -1;
  const uint64_t units = uint64_t(steps + 1024) >> 11;
  const bool negative = std::signbit(value);
  if (negative && units == 0) return -1;
  if constexpr (decimals <= 7) {
    if (units < 100000000) {
      // Up to eight digits made in one word; its leading zero digits give the length. The text is
      // stored from it eight bytes at a time, never read back (buf has room behind the text).
      static_assert(std::endian::native == std::endian::little);
      const uint64_t word = EightDigitText(uint32_t(units));
      const int zeros = __builtin_ctzll((word ^ 0x3030303030303030ull) | 1ull << 63) >> 3;
      const int integerDigits = std::max(8 - zeros - decimals, 1);
      char* p = buf;
      if (negative) *p++ = '-';
      const uint64_t integer = word >> (8 * (8 - (integerDigits + decimals)));
      std::memcpy(p, &integer, 8);
      if constexpr (decimals > 0) {
        p += integerDigits;
        *p++ = '.';
        const uint64_t fraction = word >> (8 * (8 - decimals));
        std::memcpy(p, &fraction, 8);
      }
      return int(negative) + integerDigits + (decimals > 0 ? decimals + 1 : 0);
    }
  }
  // The length first, then the digits from the right, two at a time, straight into place.
  // Digits of units without a branch per digit: from its bit length, corrected by one compare.
  const int approx = ((64 - __builtin_clzll(units | 1)) * 1233) >> 12;
  const int digitCount = approx - (units < kPowersOfTen[approx] ? 1 : 0) + 1;
  const int integerDigits = std::max(digitCount - decimals, 1);
  const int length = int(negative) + integerDigits + (decimals > 0 ? decimals + 1 : 0);
  char* p = buf + length;
  if (units <= UINT32_MAX) p = WriteDigits(p, uint32_t(units), decimals);
  else p = WriteDigits(p, units, decimals);
  if (negative) *--p = '-';
  return length;
}

int FastFixed(char* buf, double value, int decimals) {
  switch (decimals) {
    case 0: return FastFixedOf<0>(buf, value);
    case 1: return FastFixedOf<1>(buf, value);
    case 2: return FastFixedOf<2>(buf, value);
    case 3: return FastFixedOf<3>(buf, value);
    case 4: return FastFixedOf<4>(buf, value);
    case 5: return FastFixedOf<5>(buf, value);
    case 6: return FastFixedOf<6>(buf, value);
    case 7: return FastFixedOf<7>(buf, value);
    case 8: return FastFixedOf<8>(buf, value);
    case 9: return FastFixedOf<9>(buf, value);
  }
  return -1;
}

}  // namespace

size_t FixedChars(char* out, double value, int decimals) {
  const int n = FastFixed(out, value, decimals);
  if (n >= 0) return size_t(n);
  const QByteArray text = QString::number(value, 'f', decimals).toLatin1();
  std::memcpy(out, text.constData(), size_t(text.size()));
  return size_t(text.size());
}

void AppendFixed(std::string& out, double value, int decimals) {
  char buf[FixedTextRoom(9)];
  const int n = FastFixed(buf, value, decimals);
  if (n >= 0) out.append(buf, size_t(n));
  else out += QString::number(value, 'f', decimals).toStdString();
}

void AppendFixed(QByteArray& out, double value, int decimals) {
  char buf[FixedTextRoom(9)];
  const int n = FastFixed(buf, value, decimals);
  if (n >= 0) out.append(buf, n);
  else out += QString::number(value, 'f', decimals).toUtf8();
}

void AppendFixed(std::u16string& out, double value, int decimals) {
  char buf[FixedTextRoom(9)];
  const int n = FastFixed(buf, value, decimals);
  if (n >= 0) out.append(buf, buf + n);
  else out += QString::number(value, 'f', decimals).toStdU16String();
}
void AppendUtf8(std::string& out, std::u16string_view text) {
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    const char32_t c = text[i];
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        const char32_t u = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
        ++i;
        out += char(0xF0 | (u >> 18));
        out += char(0x80 | ((u >> 12) & 0x3F));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
      } else {
        out += '?';
      }
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
}
