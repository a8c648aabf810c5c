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

// The text into buf (at least 32 bytes) when the rounding is certain: the scaled value, off by
// at most half a unit in its last place (2^-13 below 2^40), lies clearly away from a tie, which
// the reference rounds by its exact digits. Also left to the reference: text that could read
// "-0.0...", values that do not fit, and what is not a number. Returns the length, or -1.
int FastFixed(char* buf, double value, int decimals) {
  if (decimals < 0 || decimals > 9 || !std::isfinite(value)) return -1;
  const double scaled = std::fabs(value) * kFixedScale[decimals];
  if (!(scaled < 0x1p40)) return -1;
  const uint64_t whole = uint64_t(scaled);
  const double fraction = scaled - double(whole);
  if (std::fabs(fraction - 0.5) < 0x1p-10) return -1;
  uint64_t units = whole + (fraction > 0.5 ? 1 : 0);
  const bool negative = std::signbit(value);
  if (negative && units == 0) return -1;
  // The length first, then the digits from the right, two at a time, straight into place.
  // Digits of units without a branch per digit: from its bit length, corrected by one compare.
  const int approx = ((64 - __builtin_clzll(units | 1)) * 1233) >> 12;
  const int digitCount = approx - (units < kPowersOfTen[approx] ? 1 : 0) + 1;
  const int integerDigits = std::max(digitCount - decimals, 1);
  const int length = int(negative) + integerDigits + (decimals > 0 ? decimals + 1 : 0);
  if (units < 100000000 && decimals <= 7) {
    // Up to eight digits, zero-padded, made as two independent halves of four in one word (its
    // first byte the first digit); the text is stored from it eight bytes at a time, never read
    // back (buf has room behind the text).
    static_assert(std::endian::native == std::endian::little);
    auto pair = [](uint32_t v) {
      uint16_t two;
      std::memcpy(&two, kDigitPairs + 2 * v, 2);
      return uint64_t(two);
    };
    const uint32_t u = uint32_t(units), high = u / 10000, low = u % 10000;
    const uint64_t word = pair(high / 100) | pair(high % 100) << 16 | pair(low / 100) << 32 | pair(low % 100) << 48;
    char* p = buf;
    if (negative) *p++ = '-';
    const uint64_t integer = word >> (8 * (8 - (integerDigits + decimals)));
    std::memcpy(p, &integer, 8);
    if (decimals > 0) {
      p += integerDigits;
      *p++ = '.';
      const uint64_t fraction = word >> (8 * (8 - decimals));
      std::memcpy(p, &fraction, 8);
    }
    return length;
  }
  char* p = buf + length;
  if (units <= UINT32_MAX) p = WriteDigits(p, uint32_t(units), decimals);
  else p = WriteDigits(p, units, decimals);
  if (negative) *--p = '-';
  return length;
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
