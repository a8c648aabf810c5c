/*
 * Builds the texts for frame rate, temperature, exposure, recording and time lapse from values
 * passed in, with the words taken from the language table. The functions keep no state and do not
 * depend on one another, except that ExposureProgressText uses ExposureTimeText for its times.
 * Optional parts are left out when their inputs are empty or zero.
 */
#include "app/view/FrameStatusText.h"

#include "platform/lokyra/Lokyra.h"

namespace {

// The UTF-8 bytes are a temporary that lives until the end of the full expression, so constData()
// may be used inside an asprintf call but not kept after it.
QByteArray L(const char* key) { return LoText(key).toUtf8(); }

}  // namespace

QString FrameRateText(const FrameRateInputs& in) {
  const bool both = !in.frameCount.isEmpty() && !in.frameRate.isEmpty();
  const QByteArray rate = in.frameRate.toUtf8(), count = in.frameCount.toUtf8();
  // Without counting, rate and frame number appear together or not at all; with counting,
  // triggered/requested is shown even when one of them is missing.
  if (!in.counting) {
    if (!both) return QString();
    return QString::asprintf("%s: %s; %s: %s", L("ids_framerate").constData(), rate.constData(),
                             L("ids_frame").constData(), count.constData());
  }
  QByteArray prefix;
  if (in.prefix == 2) prefix = L("ids_hw") + ": ";
  else if (in.prefix == 1) prefix = L("ids_sw") + ": ";
  if (both)
    return QString::asprintf("%s%u/%u; %s: %s; %s: %s", prefix.constData(), in.triggered, in.requested,
                             L("ids_framerate").constData(), rate.constData(), L("ids_frame").constData(),
                             count.constData());
  return QString::asprintf("%s%u/%u", prefix.constData(), in.triggered, in.requested);
}

QString TemperatureText(int tenthsCelsius, bool centigrade) {
  if (centigrade) return QString::asprintf("%.1f%s", tenthsCelsius / 10.0, L("ids_ucelsius").constData());
  // 250 tenths are 25.0 degrees Celsius and become 77.0 here.
  return QString::asprintf("%.1f%s", tenthsCelsius / 10.0 * 1.8 + 32, L("ids_ufahrenheit").constData());
}

// Both values are in tenths of a second. The total T picks the layout, so the text keeps its form
// while v runs: 754 reads 1:15.4 for a T of 600 and 01:15.4 for one of 6000.
QString ExposureTimeText(uint32_t v, uint32_t T) {
  const uint32_t t = v % 10, s = v / 10;
  if (T >= 36000) return QString::asprintf("%u:%02u:%02u.%u", s / 3600, s / 60 % 60, s % 60, t);
  if (T >= 6000) return QString::asprintf("%02u:%02u.%u", s / 60, s % 60, t);
  if (T >= 600) return QString::asprintf("%u:%02u.%u", s / 60, s % 60, t);
  if (T >= 100) return QString::asprintf("%02u.%u", s, t);
  return QString::asprintf("%u.%u", s, t);
}

QString ExposureProgressText(int mode, uint32_t elapsed, uint32_t T, uint32_t fields, int* percent) {
  if (fields == 0) fields = 1;
  // The elapsed time is measured against all fields together: 150 of 3 fields of 100 is 50
  // percent. The 64-bit product cannot overflow, and a total of 0 gives 0 percent instead of a
  // division by zero.
  const uint64_t whole = uint64_t(T) * fields;
  const int pct = whole ? int(uint64_t(elapsed) * 100 / whole) : 0;
  if (percent) *percent = pct;
  QString times = ExposureTimeText(elapsed, T) + " / ";
  if (fields == 1) times += ExposureTimeText(T, T);
  else times += QString("(%1 %2 %3)").arg(ExposureTimeText(T, T), LoText("ids_mul")).arg(fields);
  return QString::asprintf("%s: %d%%; %s", L(mode == 3 ? "ids_delay" : "ids_exposure").constData(), pct,
                           times.toUtf8().constData());
}

QString RecordLineText(const RecordLineInputs& in) {
  const QByteArray time = L("ids_time"), frame = L("ids_frame"), file = L("ids_file"), free = L("ids_free");
  QString s = in.label + ": ";
  if (in.batch) s += QString::asprintf("%u/%u; ", in.batchDone, in.batchTotal);
  const uint32_t e = in.elapsed, lim = in.timeLimit;
  if (lim) {
    // Both times share one layout, picked by the longer: 75 of 600 seconds reads 01:15/10:00, and
    // hours appear once either reaches 3600.
    if (e < 3600 && lim < 3600) {
      if (e < 60 && lim < 60) s += QString::asprintf("%s=%02u/%02u", time.constData(), e, lim);
      else s += QString::asprintf("%s=%02u:%02u/%02u:%02u", time.constData(), e / 60, e % 60, lim / 60, lim % 60);
    } else {
      s += QString::asprintf("%s=%02u:%02u:%02u/%02u:%02u:%02u", time.constData(), e / 3600, e / 60 % 60, e % 60,
                             lim / 3600, lim / 60 % 60, lim % 60);
    }
  } else if (e < 3600) {
    s += QString::asprintf("%s=%02u:%02u", time.constData(), e / 60, e % 60);
  } else {
    s += QString::asprintf("%s=%02u:%02u:%02u", time.constData(), e / 3600, e / 60 % 60, e % 60);
  }
  // Nothing to count towards and nothing counted yet: no frame part.
  if (in.frameLimit) s += QString::asprintf("; %s=%u/%u", frame.constData(), in.frames, in.frameLimit);
  else if (lim || in.frames) s += QString::asprintf("; %s=%u", frame.constData(), in.frames);
  if (in.dropped) s += QString::asprintf("; %s=%u", L("ids_dropped").constData(), in.dropped);
  s += QString::asprintf("; %s=%.1fM; %s=%.1fG", file.constData(), in.fileMiB, free.constData(), in.freeGiB);
  return s;
}

QString IdleRecordText(const IdleRecordInputs& in, bool* tip) {
  if (tip) *tip = true;
  // A quick-save message wins for its first 10 seconds, then the count of pending saves, then the
  // source name, the only case that sets tip to false.
  if (!in.quickSaveText.isEmpty() && in.quickSaveAgeMs < 10000) return in.quickSaveText;
  if (in.pendingSaves > 0) return QString::asprintf("%s: %u", L("ids_bgfile").constData(), unsigned(in.pendingSaves));
  if (tip) *tip = false;
  return in.sourceName;
}

QString TimeLapseText(const TimeLapseInputs& in) {
  const QByteArray ac = L("ids_autocapture"), dis = L("ids_discard");
  // A limit of 0 means no total to show, so only the number taken appears.
  QString s = in.limit ? QString::asprintf("%s: %u/%u; %s: %u", ac.constData(), in.taken, in.limit, dis.constData(),
                                           in.skipped)
                       : QString::asprintf("%s: %u; %s: %u", ac.constData(), in.taken, dis.constData(), in.skipped);
  if (in.aviOpen)
    s += QString::asprintf("; %s: %.1fM; %s: %.1fG", L("ids_file").constData(), in.aviMiB, L("ids_free").constData(),
                           in.freeGiB);
  if (in.pendingSaves > 0) s += QString::asprintf("; %s: %u", L("ids_bgfile").constData(), unsigned(in.pendingSaves));
  return s;
}
