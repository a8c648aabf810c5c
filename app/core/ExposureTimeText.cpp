/*
 * Splits a time in microseconds into seconds, milliseconds and a fraction: 1250000 gives 1s250ms,
 * 2500 gives 2.5ms.
 */
#include "app/core/ExposureTimeText.h"

QString FormatExposureTime(uint32_t t) {
  const uint32_t s = t / 1000000, ms = t % 1000000 / 1000, us = t % 1000;
  if (us == 0) {
    if (s == 0) return QString::asprintf("%ums", ms);
    return ms ? QString::asprintf("%us%ums", s, ms) : QString::asprintf("%us", s);
  }
  QString frac;
  // Trailing zeros are dropped but leading ones kept: 500 gives 5, 50 gives 05, 5 gives 005.
  if (us % 100 == 0) frac = QString::asprintf("%u", us / 100);
  else if (us % 10 == 0) frac = QString::asprintf("%02u", us / 10);
  else frac = QString::asprintf("%03u", us);
  QString head;
  if (s == 0) head = QString::number(ms);
  else head = ms ? QString::asprintf("%us%u", s, ms) : QString::asprintf("%us", s);
  return head + "." + frac + "ms";
}
