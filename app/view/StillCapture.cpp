/*
 * Writes raw camera frames to disk and wires the capture messages of the main frame. A raw frame
 * goes either to a DNG or raw layout file, or through a repacking step to the FITS writer, with
 * header keys gathered from the capture's metadata or from a save record. The message part
 * registers the main frame as receiver and attaches handlers for finished stills, failed
 * background saves and closed time-lapse files.
 */
#include "app/view/StillCapture.h"

#include <QFileInfo>

#include <cstring>
#include <memory>

#include "app/browse/FitsFile.h"
#include "app/frame/MainFrame.h"
#include "app/shell/AutoSheet.h"
#include "app/shell/ImageFiles.h"
#include "app/core/Profile.h"
#include "app/shell/RawLayout.h"
#include "app/frame/Globals.h"
#include "app/view/CaptureMetadata.h"
#include "app/view/CaptureQueues.h"
#include "app/view/ScopeFrame.h"
#include "app/view/DibFunctions.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"

// With metadata, the caller's options record is filled in and stays changed afterwards; a null
// options is replaced by a zeroed local record.
bool SaveRawCapture(const PackedDib* dib, const CaptureMetadata* metadata, FlorixOptions* options,
                    const QString& path) {
  if (!dib || path.isEmpty()) return false;
  FlorixOptions local{};
  if (!options) options = &local;
  if (metadata) CopyMetadataToOptions(*metadata, *options);
  if (path.endsWith(".dng", Qt::CaseInsensitive)) return SUCCEEDED(SaveImageWithMetadata(path, dib, options, false));
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!f) return false;
  // The record carries the dialog's choice as the raw bytes of a RawFileSettings, so both must
  // keep the same size and layout. Without that choice the global settings apply.
  RawFileSettings settings = g_rawFileSettings;
  static_assert(sizeof settings == sizeof options->rawOptions);
  if (options->hasDialogOptions) std::memcpy(&settings, options->rawOptions, sizeof settings);
  // The result is kept until after the close: fclose stands first in the return expression, so the
  // file is closed even when the write failed.
  const bool ok = WriteRawFrameFile(dib, settings, metadata ? metadata->exposure : 0, metadata ? metadata->gain : 0, f);
  // A failed close loses data as surely as a failed write.
  return std::fclose(f) == 0 && ok;
}

FitsCaptureInfo FitsCaptureInfoOf(const CaptureMetadata& m) {
  // The length is bounded by the field size, since a field filled to its last byte has no
  // terminator.
  auto text = [](const char* field, size_t room) { return std::string(field, strnlen(field, room)); };
  FitsCaptureInfo info;
  info.gain = int(m.gain);
  info.model = text(m.model, sizeof m.model);
  info.pixelWidth = m.pixelSizeX;
  info.pixelHeight = m.pixelSizeY;
  info.binning = m.binning;
  info.dateObs = text(m.dateTimeOrg, sizeof m.dateTimeOrg);
  info.dateFile = text(m.dateTimeDigitized, sizeof m.dateTimeDigitized);
  info.object = text(m.object, sizeof m.object);
  info.ccdTemp = text(m.ccdTemperature, sizeof m.ccdTemperature);
  info.setTemp = text(m.setTemperature, sizeof m.setTemperature);
  info.imageType = text(m.imageType, sizeof m.imageType);
  info.timestamp = int64_t(m.timestamp);
  info.sequence = int(m.frameNumber);
  // The scale is the number of exposure units per second of the result: 5000 at a scale of 1000
  // gives 5.0. A zero scale gives 0 instead of a division by zero.
  info.exposure = m.exposureScale ? double(m.exposure) / double(m.exposureScale) : 0.0;
  return info;
}

FitsCaptureInfo FitsCaptureInfoOf(const FlorixOptions& record) {
  FitsCaptureInfo info;
  if (!record.hasInfo) return info;
  const FlorixImageInfo& i = record.info;
  info.model = std::string(i.model, strnlen(i.model, sizeof i.model));
  // The EXIF form "YYYY:MM:DD HH:MM:SS" becomes the FITS date "YYYY-MM-DDTHH:MM:SS".
  const std::string date(i.dateTime, strnlen(i.dateTime, sizeof i.dateTime));
  // Text of any other length or with other separators leaves dateObs at its default.
  if (date.size() == 19 && date[4] == ':' && date[7] == ':' && date[10] == ' ') {
    info.dateObs = date;
    info.dateObs[4] = info.dateObs[7] = '-';
    info.dateObs[10] = 'T';
  }
  if (i.exposureSeconds > 0) info.exposure = i.exposureSeconds;
  info.gain = int(i.isoSpeed);
  return info;
}

bool SaveRawCaptureAsFits(const PackedDib* dib, const CaptureMetadata* metadata, bool ask, const QString& path,
                          int compression, int zeroPadding, const MetadataTable* items, const FitsCaptureInfo* keys) {
  if (!dib || dib->biWidth <= 0 || dib->biHeight <= 0) return false;
  QString target = path;
  if (ask) {
    if (!Capture().askRawSavePath) return false;
    // Zeroed, so that the compression and padding arguments stay in force unless the dialog marks
    // its options as set.
    FlorixOptions chosen{};
    target = Capture().askRawSavePath(nullptr, &chosen);
    if (target.isEmpty()) return true;  // cancelled: nothing to report
    // What the dialog chose for FITS decides over the stored defaults.
    if (chosen.hasDialogOptions) compression = chosen.saveSettings[3], zeroPadding = chosen.saveSettings[4];
  }
  if (target.isEmpty()) return false;
  // The engine's raw image carries 3 x depth in the bit count and rows padded to 4 bytes; the
  // FITS writer takes the depth and unpadded rows in the same order.
  const unsigned depth = dib->biBitCount / 3u;
  // A bit count of 36 means 12-bit samples; 37 would also divide to 12 but is refused for its
  // remainder.
  if (depth < 1 || depth > 16 || dib->biBitCount % 3 != 0) return false;
  const uint64_t sampleBytes = depth > 8 ? 2 : 1;
  // For 12-bit samples and a width of 5, a row holds 10 bytes and its stride is (10 + 3) rounded
  // down to a multiple of 4, which is 12.
  const uint64_t rowBytes = uint64_t(dib->biWidth) * sampleBytes, stride = (rowBytes + 3) & ~uint64_t(3);
  // The copy loop below trusts biHeight, so the block must really hold that many padded rows. The
  // product is taken in 64 bits so that large dimensions do not wrap.
  if (stride * uint64_t(dib->biHeight) > PackedDib::BlockSize(dib) - sizeof(BITMAPINFOHEADER)) return false;
  std::vector<uint8_t> frame(sizeof(BITMAPINFOHEADER) + size_t(rowBytes) * size_t(dib->biHeight));
  BITMAPINFOHEADER h = *dib;
  h.biBitCount = uint16_t(depth);
  h.biSizeImage = uint32_t(rowBytes * uint64_t(dib->biHeight));
  std::memcpy(frame.data(), &h, sizeof h);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(static_cast<const BITMAPINFOHEADER*>(dib) + 1);
  // In the example above, row 1 is read at offset 12 and written at offset 10, which drops the
  // padding and keeps the row order.
  for (int32_t y = 0; y < dib->biHeight; ++y)
    std::memcpy(frame.data() + sizeof h + size_t(rowBytes) * size_t(y), src + size_t(stride) * size_t(y),
                size_t(rowBytes));
  // An explicit 0 or 1 wins, then the stored setting, and without a profile stretching is on.
  const bool stretch =
      zeroPadding >= 0 ? zeroPadding != 0 : (Env().profile ? Env().profile->GetInt("Settings", "FitsStretch", 1) : 1) != 0;
  // Metadata takes precedence over keys. info is a copy, so setting its items leaves the caller's
  // keys untouched.
  FitsCaptureInfo info = metadata ? FitsCaptureInfoOf(*metadata) : keys ? *keys : FitsCaptureInfo{};
  info.items = items;
  return WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(frame.data()), target, true, &info, compression,
                      stretch) == 0;
}

void InstallCaptureMessages(CMainFrame* frame) {
  if (!frame) return;
  SetLibraryStillReceiver(ui::HandleOf(frame));
  SetCaptureMessageReceiver(ui::HandleOf(frame));
  // The time lapse's AVI file was closed: the time lapse of the active capture frame ends, unless
  // it has opened a file of its own since.
  frame->AddMessageHandler(2139, [](ui::MessageEvent& e) -> LRESULT {
    // The active frame is looked up when the message arrives, not at installation. If the message
    // names file 3 while the current number is already 4, the running time lapse goes on.
    if (auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data()))
      if (f->TimeLapseRunning() && f->AutoSettings().avi && uint32_t(e.wParam) == TimeLapseAviNumber())
        f->StopTimeLapse();
    return 0;
  });
  frame->AddMessageHandler(kMsgLibraryStill, [](ui::MessageEvent& e) -> LRESULT {
    HandleLibraryStill(e.Data<LibraryStillResult>(), int(e.lParam));
    return 0;
  });
  frame->AddMessageHandler(kMsgBackgroundSaveFailed, [](ui::MessageEvent& e) -> LRESULT {
    // The message box appears even without a path; the name is then left empty.
    const QString* path = e.Data<QString>();
    ui::MessageBox(LoText("ids_savefilefail2").arg(path ? *path : QString()), ui::Icon::Warning);
    return 0;
  });
}
