// Numbers in fixed notation for exports and table cells: the same text as
// QString::number(value, 'f', decimals), written straight into bytes or UTF-16 without a text
// object per number. Exports of many thousand rows spend most of their time here.
#pragma once

#include <QByteArray>

#include <string>

// Appends the number's text.
void AppendFixed(std::string& out, double value, int decimals);
void AppendFixed(QByteArray& out, double value, int decimals);
void AppendFixed(std::u16string& out, double value, int decimals);
// Appends UTF-16 text as UTF-8 (an unpaired surrogate as "?", as QString::toUtf8 writes it).
void AppendUtf8(std::string& out, std::u16string_view text);
