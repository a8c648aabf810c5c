/*
 * Builds the metadata record of a captured frame and copies part of it into the image library's
 * save options. The frame information gives time stamp and number, the metadata table decides
 * which items are written and supplies the texts and the position, and an SDK camera adds its
 * model, exposure, gain, pixel size and binning. Nothing is cleared first: an item that is
 * switched off or cannot be read keeps what the record already held, so start from a zeroed
 * record.
 */
#include "app/view/CaptureMetadata.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/core/MetadataTable.h"
#include "app/view/ViewEnv.h"
#include "sdk/include/ICam.h"

namespace {

// The leading fields of a camera model record as the camera library hands it out.
struct ModelHead {
  const char16_t* name;
  uint64_t flag;
};

template <size_t N>
void Put(char (&field)[N], const QByteArray& text) {
  const size_t n = std::min(N - 1, size_t(text.size()));
  std::memcpy(field, text.constData(), n);
  field[n] = 0;
}

void FillFromSdkCamera(const CaptureSource& source, CaptureMetadata* md, const FrameInfo* info, bool still,
                       const MetadataTable& table) {
  auto On = [&](const char* name) { return table.IsMetadataItemEnabled(QString::fromLatin1(name)); };
  auto* cam = static_cast<ICam*>(source.camera);
  const auto* model = static_cast<const ModelHead*>(source.model);
  int chrome = 0;
  // Either flag bit 4 of the model or the camera's own answer marks the image as monochrome; no
  // table item switches this off.
  if ((model && (model->flag & (1ull << 4))) || (cam && SUCCEEDED(cam->get_Chrome(&chrome)) && chrome))
    md->monochrome = 1;
  if (On("model") && model && model->name) Put(md->model, QString::fromUtf16(model->name).toUtf8());
  if (!cam) return;
  if (On("sn")) {
    ISerialNumber* serial = nullptr;
    if (SUCCEEDED(cam->QueryInterface(&IID_ISerialNumber, reinterpret_cast<void**>(&serial))) && serial) {
      char sn[32] = {};
      if (SUCCEEDED(serial->get_SerialNumber(sn))) Put(md->serialNumber, QByteArray(sn, int(strnlen(sn, 31))));
      serial->Release();
    }
  }
  (void)info;  // this engine's frame information carries neither exposure nor gain
  if (On("exptime")) {
    unsigned t = 0;
    // The scale makes the time microseconds: 20000 stands for 0.02 s.
    if (SUCCEEDED(cam->get_RealExpoTime(&t))) md->exposure = t, md->exposureScale = 1000000;
  }
  if (On("gain")) {
    unsigned short g = 0;
    if (SUCCEEDED(cam->get_ExpoAGain(&g))) md->gain = g;
  }
  // One block serves both pairs: enabling either complete pair fills pixel size and binning alike.
  if ((On("xpixsz") && On("ypixsz")) || (On("xbinning") && On("ybinning"))) {
    unsigned index = 0;
    bool known = false;
    // A still can have another size than the live image, so its own size index is asked first; the
    // live one is the fallback.
    if (still) {
      IStillImage* st = nullptr;
      if (SUCCEEDED(cam->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&st))) && st) {
        known = SUCCEEDED(st->get_eStillSize(&index));
        st->Release();
      }
    }
    if (!known) cam->get_eSize(&index);
    float x = 0, y = 0;
    if (SUCCEEDED(cam->get_PixelSize(index, &x, &y))) md->pixelSizeX = x, md->pixelSizeY = y;
    int num = 1, den = 1;
    md->binning = 1;
    // Only a ratio that divides evenly counts: 2/1 gives binning 2, while 3/2 leaves it at 1. The
    // test of den also keeps the remainder from dividing by zero.
    if (index != 0 && SUCCEEDED(cam->get_ResolutionRatio(index, &num, &den)) && den > 0 && num % den == 0)
      md->binning = num / den;
  }
}

}  // namespace

void FillCaptureMetadata(const CaptureSource& source, CaptureMetadata* md, const void* infoBytes, bool still) {
  FillCaptureMetadata(source, md, infoBytes, still, TheMetadataTable());
}

void FillCaptureMetadata(const CaptureSource& source, CaptureMetadata* md, const void* infoBytes, bool still,
                         const MetadataTable& table) {
  if (!md) return;
  auto On = [&](const char* name) { return table.IsMetadataItemEnabled(QString::fromLatin1(name)); };
  const bool astronomy = Env().astronomy;
  FrameInfo info{};
  if (infoBytes) std::memcpy(&info, infoBytes, sizeof info);
  if (!astronomy) md->imageIdEnabled = On("imageid") ? 1 : 0;
  // Without flag bit 1 both fields stay as they were; a time stamp of 0 makes SaveCaptureJob skip
  // the time-stamp list.
  if (infoBytes && (info.flag & 0x2)) md->timestamp = info.timestamp, md->frameNumber = info.seq;
  const QByteArray now = QDateTime::currentDateTime().toString("yyyy-MM-ddTHH:mm:ss").toUtf8();
  if (On("datetimeorg")) Put(md->dateTimeOrg, now);
  if (On("datetimedig")) Put(md->dateTimeDigitized, now);
  auto text = [&](const char* name) { return table.Item(QString::fromLatin1(name)).value.toUtf8(); };
  if (On("copyright") && !text("copyright").isEmpty()) Put(md->copyright, text("copyright"));
  if (On("observer") && !text("observer").isEmpty()) Put(md->observer, text("observer"));
  if (On("comment") && !text("comment").isEmpty()) Put(md->comment, text("comment"));
  if (On("description") && !text("description").isEmpty()) Put(md->description, text("description"));
  if (astronomy && source.kind == 1 && source.camera) {
    auto* cam = static_cast<ICam*>(source.camera);
    const auto* model = static_cast<const ModelHead*>(source.model);
    char buf[32];
    short t = 0;
    if (On("ccdtemp") && model && (model->flag & (1ull << 10)) && SUCCEEDED(cam->get_Temperature(&t))) {
      // The camera reports tenths: -105 becomes "-10.5".
      std::snprintf(buf, sizeof buf, "%.1f", t / 10.0);
      Put(md->ccdTemperature, buf);
    }
    int target = 0;
    if (On("settemp") && model && (model->flag & (1ull << 17)) && SUCCEEDED(cam->get_Option(15, &target))) {
      std::snprintf(buf, sizeof buf, "%.1f", target / 10.0);
      Put(md->setTemperature, buf);
    }
  }
  if (On("latitude") && On("longitude")) {
    const QString la = table.Item("latitude").value, lo = table.Item("longitude").value;
    double a = 0, o = 0;
    // Both coordinates must parse before either is stored, so half a position is not written.
    if (!la.isEmpty() && !lo.isEmpty() && ParseGeoCoordinate(la, a, true) && ParseGeoCoordinate(lo, o, false)) {
      // The cast cuts toward zero, so a half with the value's sign is added to round: -1.2345678
      // gives -1234567.8, then -1234568.3, stored as -1234568.
      md->latitude = int32_t(a * 1000000.0 + (a < 0 ? -0.5 : 0.5));
      md->longitude = int32_t(o * 1000000.0 + (o < 0 ? -0.5 : 0.5));
    }
  }
  // The camera pointer is untyped; kind 1 is what makes the cast to ICam valid.
  if (source.kind == 1) FillFromSdkCamera(source, md, infoBytes ? &info : nullptr, still, table);
}

void CopyMetadataToOptions(const CaptureMetadata& md, FlorixOptions& o) {
  auto copy = [](char* dst, size_t n, const char* src) {
    // strncpy sets no end mark when the source fills the space, hence the explicit zero after it.
    std::strncpy(dst, src, n - 1);
    dst[n - 1] = 0;
  };
  copy(o.info.model, sizeof o.info.model, md.model);
  copy(o.info.description, sizeof o.info.description, md.description);
  // "YYYY-MM-DDTHH:MM:SS" becomes the EXIF form "YYYY:MM:DD HH:MM:SS".
  if (std::strlen(md.dateTimeOrg) >= 19) {
    char dt[20];
    std::memcpy(dt, md.dateTimeOrg, 19);
    dt[4] = dt[7] = ':', dt[10] = ' ', dt[19] = 0;
    copy(o.info.dateTime, sizeof o.info.dateTime, dt);
  }
  // A scale of 0 means that no exposure was recorded, and testing it avoids a division by zero.
  o.info.exposureSeconds = md.exposureScale ? double(md.exposure) / md.exposureScale : 0;
  o.info.isoSpeed = md.gain;
  o.monochrome = md.monochrome;
  o.hasInfo = 1;
}
