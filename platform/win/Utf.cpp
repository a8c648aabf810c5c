/*
 * Converts text between UTF-16 and UTF-8 one code point at a time and measures or copies UTF-16
 * fields. Both UTF-8 decoders run through DecodeUtf8, whose strict flag chooses between a
 * substitute character and failure. The two Append helpers do the encoding and expect a valid code
 * point, which their callers ensure beforehand.
 */
#include "platform/win/Utf.h"

namespace win {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600 here; its upper bits give D83D and its low ten bits DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}
}  // namespace

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

namespace {
// Decodes UTF-8; invalid sequences become U+FFFD, or end the decoding with false when strict.
bool DecodeUtf8(std::string_view s, bool strict, std::u16string& out) {
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t c = 0;
    // The smallest code point that needs this length; anything below it is an overlong form.
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
      if (strict) return false;
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    // E2 82 41 stops with k = 2, giving one U+FFFD, and decoding resumes at 41. C0 80 is complete
    // but decodes to 0, below the minimum of 0x80, so both bytes become one U+FFFD.
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      if (strict) return false;
      AppendUtf16(out, kReplacement);
      i += k;  // resume at the first byte that did not belong to the sequence
      continue;
    }
    AppendUtf16(out, c);
    i += len;
  }
  return true;
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  DecodeUtf8(s, false, out);
  return out;
}

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view s) {
  std::u16string out;
  if (!DecodeUtf8(s, true, out)) return std::nullopt;
  return out;
}

size_t U16Len(const char16_t* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t U16LenBounded(const char16_t* s, size_t max) {
  if (!s) return 0;
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

std::string Utf16ToUtf8(const char16_t* s) { return Utf16ToUtf8(std::u16string_view(s ? s : u"", U16Len(s))); }

bool U16Copy(char16_t* dst, size_t n, std::u16string_view src) {
  if (!dst || n == 0) return false;
  // One unit is kept back for the terminator. With n = 4 and "ab" followed by a surrogate pair, m
  // starts at 3, drops to 2 and the result is false.
  size_t m = src.size() < n - 1 ? src.size() : n - 1;
  // A cut never keeps the first half of a surrogate pair without its second.
  if (m < src.size() && m > 0 && src[m - 1] >= 0xD800 && src[m - 1] <= 0xDBFF) --m;
  for (size_t i = 0; i < m; ++i) dst[i] = src[i];
  dst[m] = 0;
  return m == src.size();
}

}  // namespace win
