// The one warning box for preset and preset-file errors (region presets, camera presets).
#pragma once

// -2 empty name, -3 name in use, -4 file not opened, -5 file format, -6 other camera model,
// -7 USB, -8 other mode; any other code the generic error.
const char* PresetErrorKey(int code);
void ShowPresetError(int code);
