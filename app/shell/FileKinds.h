// Which files the program opens, by name.
#pragma once

#include <QString>

// Name of the private drag format between windows of the program.
inline constexpr const char* kPrivateDragFormat = "application/x-{60740FF9-4512-4d80-9DCB-0E3DAC4EB66D}";

// Extensions of the image formats the image file library reads (lower case, no dot).
bool KnownImageExtension(const QString& path);
// "*.ser", "*.fits", "*.fit" (astronomy) or "*.tft" (microscopy).
bool MatchesEditionPattern(const QString& path, bool astronomy);
// The video files that a drop opens in a playback window.
bool IsDroppableFileName(const QString& path);
// A command-line or handed-over argument the program opens.
bool IsOpenableFile(const QString& path, bool astronomy);
