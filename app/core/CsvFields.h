// CSV fields as the measurement and count exports write them: separated by ",", a field quoted
// (its double quotes doubled) when it holds a comma, a double quote or a line break, so that
// every reader keeps it in one row. Text is UTF-8.
#pragma once

#include <QByteArray>

#include <string>
#include <string_view>

class QIODevice;

// The field as written.
QByteArray CsvQuote(const QByteArray& utf8);
// One field onto the device; false when the write fails.
bool CsvWriteField(QIODevice& out, std::string_view utf8);
// printf-style formatting of any length, then one field.
bool CsvWriteFormatted(QIODevice& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A UTF-16 text as one UTF-8 field.
bool CsvWriteWideField(QIODevice& out, std::u16string_view text);
// The same field appended to a line being built (many rows are written in large pieces).
void CsvAppendWideField(std::string& line, std::u16string_view text);
void CsvAppendField(std::string& line, std::string_view utf8);
