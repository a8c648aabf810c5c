/*
 * Builds CSV fields in two ways: the write functions send one to a device, the append functions
 * add one to a line held in memory. Both quote under the same condition, and neither adds
 * separators or line ends, so the caller places those between fields.
 */
#include "app/core/CsvFields.h"

#include "app/core/FixedText.h"

#include <QIODevice>
#include <QString>

#include <cstdarg>
#include <cstdio>

QByteArray CsvQuote(const QByteArray& text) {
  bool quote = false;
  for (char c : text)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
  if (!quote) return text;
  QByteArray quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    // An inner quote is written twice: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool CsvWriteField(QIODevice& out, std::string_view utf8) {
  const QByteArray field = CsvQuote(QByteArray(utf8.data(), qsizetype(utf8.size())));
  // A short write counts as a failure too.
  return out.write(field) == field.size();
}

bool CsvWriteFormatted(QIODevice& out, const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  // Measuring the text uses up the first argument list, so the real formatting needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return false;
  }
  // One byte more than the text, for the terminator vsnprintf writes; the resize below drops it
  // again.
  std::string text(size_t(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(size_t(n));
  return CsvWriteField(out, text);
}

bool CsvWriteWideField(QIODevice& out, std::u16string_view text) {
  const QByteArray utf8 = QString::fromUtf16(text.data(), qsizetype(text.size())).toUtf8();
  return CsvWriteField(out, std::string_view(utf8.constData(), size_t(utf8.size())));
}

namespace {

// Quotes the field that ends the line from `start` on when a reader would split it.
void CsvQuoteTail(std::string& line, size_t start) {
  // The search begins at the new field, so separators already in the line do not cause quoting.
  const size_t special = line.find_first_of(",\"\r\n", start);
  if (special == std::string::npos) return;
  std::string quoted = "\"";
  for (size_t i = start; i < line.size(); ++i) {
    if (line[i] == '"') quoted += '"';
    quoted += line[i];
  }
  quoted += '"';
  line.replace(start, std::string::npos, quoted);
}

}  // namespace

void CsvAppendWideField(std::string& line, std::u16string_view text) {
  const size_t start = line.size();
  AppendUtf8(line, text);
  CsvQuoteTail(line, start);
}

void CsvAppendField(std::string& line, std::string_view utf8) {
  const size_t start = line.size();
  line += utf8;
  CsvQuoteTail(line, start);
}
