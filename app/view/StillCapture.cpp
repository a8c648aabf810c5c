#include "app/view/StillCapture.h"

#include <QFileInfo>

#include <cstring>
#include <memory>

#include "app/frame/MainFrame.h"
#include "app/shell/ImageOpening.h"
#include "app/view/CaptureMetadata.h"
#include "app/view/DibFunctions.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/trelvo/Trelvo.h"
#include "platform/ui/Prompter.h"

namespace {

// Bytes of one row of a raw frame (the engine's raw image: bit count 3 x the sample depth).
uint64_t RawStride(const PackedDib* dib) { return TrelvoRawStride(dib->biWidth, TrelvoRawDepth(dib->biBitCount)); }

}  // namespace

bool WriteRawFrameFile(const PackedDib* dib, const CaptureEnv::RawLayout& layout, FILE* file) {
  if (!dib || !file || dib->biWidth <= 0 || dib->biHeight <= 0) return false;
  // Every raw image counts its depth as a third of its bit count (a 10-bit one has 30 bits).
  const uint32_t depth = uint32_t(TrelvoRawDepth(dib->biBitCount));
  const uint64_t stride = RawStride(dib);
  if (stride * uint64_t(dib->biHeight) > PackedDib::BlockSize(dib) - sizeof(BITMAPINFOHEADER)) return false;
  for (const auto& pair : layout.pairs) {
    const int kind = pair[0], size = pair[1];
    bool ok = true;
    switch (kind) {
      case 0: ok = WriteSizedValue(file, size, false, uint32_t(dib->biWidth)); break;
      case 1: ok = WriteSizedValue(file, size, false, uint32_t(dib->biHeight)); break;
      case 2:
        if (size == 4) ok = std::fwrite(&dib->biCompression, 4, 1, file) == 1;
        break;
      case 3:
        if (size == 1 || size == 2 || size == 4) ok = WriteSizedValue(file, size, layout.bigEndian, depth);
        break;
      case 4:
        if (size == 4) ok = WriteSizedValue(file, 4, false, layout.option4);
        break;
      case 5: ok = WriteSizedValue(file, size, false, layout.option5); break;
      default: break;
    }
    if (!ok) return false;
  }
  const uint8_t* bits = dib->Bits();
  if (depth > 8) {
    const int shift = layout.msbAligned && depth < 16 ? int(16 - depth) : 0;
    std::vector<uint8_t> row(size_t(dib->biWidth) * 2);
    for (int32_t y = 0; y < dib->biHeight; ++y) {
      const uint8_t* src = bits + stride * uint64_t(y);
      for (int32_t x = 0; x < dib->biWidth; ++x) {
        uint16_t v;
        std::memcpy(&v, src + 2 * size_t(x), 2);
        v = uint16_t(v << shift);
        row[2 * size_t(x)] = uint8_t(layout.bigEndian ? v >> 8 : v);
        row[2 * size_t(x) + 1] = uint8_t(layout.bigEndian ? v : v >> 8);
      }
      if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
    }
  } else {
    const size_t n = size_t(stride * uint64_t(dib->biHeight));
    if (std::fwrite(bits, 1, n, file) != n) return false;
  }
  return std::fflush(file) == 0;
}

bool SaveRawCapture(const PackedDib* dib, const CaptureMetadata* metadata, FlorixOptions* options,
                    const QString& path) {
  if (!dib || path.isEmpty()) return false;
  FlorixOptions local{};
  if (!options) options = &local;
  if (metadata) CopyMetadataToOptions(*metadata, *options);
  if (path.endsWith(".dng", Qt::CaseInsensitive)) return SUCCEEDED(SaveImageWithMetadata(path, dib, options, false));
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!f) return false;
  const bool ok = WriteRawFrameFile(dib, Capture().rawLayout, f);
  // A failed close loses data as surely as a failed write.
  return std::fclose(f) == 0 && ok;
}

bool SaveRawCaptureAsFits(const PackedDib*, const CaptureMetadata*, bool, const QString&) {
  // No FITS writer in this build.
  return false;
}

CaptureFileSettings& CurrentCaptureFileSettings() {
  static CaptureFileSettings s;
  return s;
}

void ApplyCaptureFileSettings(int kind, uint32_t namingFlags, const QString& nameOrExtension, const QString& folder) {
  CaptureFileSettings& s = CurrentCaptureFileSettings();
  if (!folder.isEmpty()) s.folder = folder;
  s.namingFlags = namingFlags;
  QString ext = nameOrExtension.contains('.') ? QFileInfo(nameOrExtension).suffix() : nameOrExtension;
  ext = ext.toLower();
  if (kind == 17 || kind == 66) {
    if (ext == "dng" || ext == "raw") s.rawExtension = ext;
  } else if (kind != 0) {
    if (IsSavableExtension(ext)) s.imageExtension = ext;
  }
}

void InstallCaptureMessages(CMainFrame* frame) {
  if (!frame) return;
  SetLibraryStillReceiver(ui::HandleOf(frame));
  frame->AddMessageHandler(kMsgLibraryStill, [](ui::MessageEvent& e) -> LRESULT {
    HandleLibraryStill(e.Data<LibraryStillResult>(), int(e.lParam));
    return 0;
  });
  frame->AddMessageHandler(kMsgBackgroundSaveFailed, [](ui::MessageEvent& e) -> LRESULT {
    const QString* path = e.Data<QString>();
    ui::MessageBox(LoText("ids_savefilefail2").arg(path ? *path : QString()), ui::Icon::Warning);
    return 0;
  });
}
