// The form of a device's own serial-number text, as it follows the EEPROM defect area.
#pragma once

// The length of the serial number at text (0: not a valid one). Reads at most 31 bytes.
int ValidateSN(const char* text);
