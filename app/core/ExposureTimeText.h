// Exposure times as the camera pane and the modules write them.
#pragma once

#include <QString>

#include <cstdint>

// "2s500ms", "1.25ms", "0.005ms": the shortest exact text of a time in microseconds.
QString FormatExposureTime(uint32_t time);
