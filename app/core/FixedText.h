// Numbers in fixed notation for exports and table cells: the same text as
// QString::number(value, 'f', decimals), written straight into bytes or UTF-16 without a text
// object per number. Exports of many thousand rows spend most of their time here.
#pragma once

#include <QByteArray>

#include <string>

// The room FixedChars needs: the longest fixed text of a double (309 digits before the point).
constexpr size_t FixedTextRoom(int decimals) { return 320 + size_t(decimals > 0 ? decimals : 0); }
// Writes the number's text at out, which has FixedTextRoom(decimals) bytes; returns its length.
size_t FixedChars(char* out, double value, int decimals);
// Appends the number's text.
void AppendFixed(std::string& out, double value, int decimals);
void AppendFixed(QByteArray& out, double value, int decimals);
void AppendFixed(std::u16string& out, double value, int decimals);
// Appends UTF-16 text as UTF-8 (an unpaired surrogate as "?", as QString::toUtf8 writes it).
void AppendUtf8(std::string& out, std::u16string_view text);
