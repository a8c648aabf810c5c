// Exposure times on a slider and in text: the cubic slider scale that puts times of several
// orders of magnitude on one slider, the time texts (the shortest one comes from the core), the
// range message, the numeric readers of the entry dialogs, and the process-wide values the
// exposure sections read.
#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>

#include "app/core/ExposureTimeText.h"

class QLineEdit;
class QWidget;

// Cubic scale over [min, max] microseconds; the top position is max / 1000 (one step there is
// one millisecond). A maximum below 1000 us has no millisecond step: its range is [0, 0] and
// position 0 means the minimum.
uint32_t ExposureSliderMinimum(uint32_t min, uint32_t max);
uint32_t ExposureTimeToSlider(uint32_t time, uint32_t min, uint32_t max);
uint32_t ExposureSliderToTime(uint32_t position, uint32_t min, uint32_t max);

// A time in microseconds as milliseconds with at most three decimals ("2", "1.5", "0.001").
QString FormatExposureMs(uint32_t time);
// Puts the arguments in place of the text's "%s" placeholders, in order (a localised text is
// never used as a printf format).
QString FillPlaceholders(QString text, std::initializer_list<QString> args);

// "ids_exptimeoutofrange" with both limits as FormatExposureTime texts, in an information box.
int ShowExposureRangeError(uint32_t minimum, uint32_t maximum, QWidget* parent = nullptr);

// Gives the edit the focus and shows the text of key in an information box; always false, for
// the readers' failure returns.
bool RefuseDlgItem(QLineEdit* field, const char* key);

// Numeric readers of dialog edits; the text is trimmed first. On failure the edit has the focus
// and an information box has named the problem.
// An unsigned number in the base (16 also takes "0x"); empty reads as 0. A sign, left-over
// characters or a value above max show "ids_inputv".
bool GetDlgItemUInt(QLineEdit* field, uint32_t& value, int base = 10, uint32_t max = 0xFFFF);
// A decimal 32-bit number in [low, high]; empty reads as 0 without the range check.
bool GetDlgItemUIntInRange(QLineEdit* field, uint32_t& value, uint32_t low, uint32_t high);
// Control 1041 of the dialog as a 16-bit gain in [100, maximum].
bool GetDlgItemGainInRange(QWidget* dialog, uint16_t& value, uint16_t maximum);

// How gains are shown: 0 percent of the minimum, 1 multiple of the minimum, 2 decibels.
int& GainDisplayMode();
// The default maximum gain of automatic exposure the camera library gave at start-up (500
// when it gave none or 0).
uint16_t& DefaultAeGainSetting();
// The decimal separator the application determined at start-up.
char& AppDecimalSeparator();

// A gain as the gain buttons show it in the current display mode, with the camera's minimum.
// Decibels count the gain as an amplitude ratio (20 x log10).
QString FormatGain(uint32_t gain, uint32_t minimum);
