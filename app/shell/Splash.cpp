/*
 * Reads a masked bitmap file, decodes it into a QImage and shows it in a frameless window held by
 * g_splash. ShowSplashWindow() starts the chain, and a null image from loading or decoding means
 * that no window appears. The window goes away through Hide(), reached from its timer or from
 * CloseAfterMinimum().
 */
#include "app/shell/Splash.h"

#include "platform/win/Clock.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <QtEndian>

// The QPointer turns null by itself if the window is destroyed by a way other than Hide(), such as
// a close with WA_DeleteOnClose.
QPointer<CSplashWnd> g_splash;

namespace {

// The masking table of splash files (this program's own constant).
constexpr uint8_t kSplashTable[64] = {
    0x3A, 0x91, 0x5C, 0xE7, 0x08, 0x6D, 0xB2, 0x4F, 0xC3, 0x1E, 0x77, 0xA0, 0xD5, 0x29, 0x84, 0x6B,
    0xF0, 0x13, 0x5E, 0x9A, 0x47, 0xBC, 0x21, 0xE8, 0x76, 0x0D, 0xA3, 0x58, 0xCF, 0x34, 0x9D, 0x62,
    0x1B, 0xE4, 0x87, 0x50, 0x2D, 0xFA, 0x63, 0xB8, 0x05, 0xD2, 0x4A, 0x97, 0x3E, 0xC1, 0x7C, 0xAF,
    0x16, 0x89, 0xDB, 0x40, 0xF5, 0x2A, 0x6E, 0xB1, 0x0C, 0x93, 0x48, 0xED, 0x71, 0x26, 0xCA, 0x5F};

}  // namespace

void MaskSplashBytes(const uint8_t* header, uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The sum is cut to its low 8 bits. Byte 300 uses header byte 20, table entry 44, and adds 1
    // and 300.
    const uint8_t key =
        static_cast<uint8_t>(header[i % kSplashHeaderSize] + kSplashTable[i % 64] + (i / 256) + i);
    bytes[i] ^= key;
  }
}

QImage DecodeSplashFile(const std::vector<uint8_t>& file) {
  // At least 82 bytes are needed, so the reads at fixed offsets in both bitmap headers stay inside
  // the buffer.
  if (file.size() < kSplashHeaderSize + 14 + 40) return {};
  std::vector<uint8_t> bmp(file.begin() + kSplashHeaderSize, file.end());
  MaskSplashBytes(file.data(), bmp.data(), bmp.size());
  const uint8_t* b = bmp.data();
  const uint64_t n = bmp.size();
  if (qFromLittleEndian<uint16_t>(b) != 19778) return {};
  if (qFromLittleEndian<uint32_t>(b + 2) != n) return {};
  if (qFromLittleEndian<uint16_t>(b + 6) != 0 || qFromLittleEndian<uint16_t>(b + 8) != 0) return {};
  const uint8_t* h = b + 14;
  if (qFromLittleEndian<uint32_t>(h) != 40) return {};
  const int32_t width = qFromLittleEndian<int32_t>(h + 4);
  const int32_t height = qFromLittleEndian<int32_t>(h + 8);
  const uint16_t bits = qFromLittleEndian<uint16_t>(h + 14);
  const uint32_t compression = qFromLittleEndian<uint32_t>(h + 16);
  if (bits < 16 || compression != 0 || (bits != 16 && bits != 24 && bits != 32)) return {};
  // A negative height means rows stored top down. These limits also keep the size arithmetic below
  // far from overflow.
  if (width <= 0 || height == 0 || width > 16384 || height > 16384 || height < -16384) return {};
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and occupy 16.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  const uint64_t pixelsAt = 14 + 40;
  if (pixelsAt + stride * rows > n) return {};
  QImage img(width, static_cast<int>(rows), QImage::Format_RGB32);
  for (uint64_t y = 0; y < rows; ++y) {
    const uint8_t* src = b + pixelsAt + stride * (height > 0 ? rows - 1 - y : y);
    auto* dst = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(y)));
    for (int32_t x = 0; x < width; ++x) {
      if (bits == 16) {
        // Sixteen-bit pixels hold 5 bits per channel; the shift by 3 makes the largest value 248,
        // not 255.
        const uint16_t v = qFromLittleEndian<uint16_t>(src + 2 * x);
        dst[x] = qRgb(((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3);
      } else {
        const uint8_t* p = src + x * (bits / 8);
        dst[x] = qRgb(p[2], p[1], p[0]);
      }
    }
  }
  return img;
}

QImage LoadOemSplashImage(const std::filesystem::path& path) {
  QFile f(QString::fromStdString(path.string()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  if (f.size() < static_cast<qint64>(kSplashHeaderSize) || f.size() > 256 * 1024 * 1024) return {};
  const QByteArray all = f.readAll();
  return DecodeSplashFile(std::vector<uint8_t>(all.begin(), all.end()));
}

CSplashWnd::CSplashWnd(const QImage& image)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      image_(image),
      createdMs_(win::DefaultClock().NowMs()) {
  setObjectName("CSplashWnd");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(image_.size());
  if (const QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

CSplashWnd::~CSplashWnd() = default;

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, image_);
}

void CSplashWnd::StartCloseTimer() {
  if (!timer_) timer_ = startTimer(static_cast<int>(kSplashMinimumMs));
  // Changing a window flag hides a visible window in Qt, so show() must follow.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  show();
}

void CSplashWnd::CloseAfterMinimum(bool force) {
  // A window created at 5000 ms ignores an unforced call at 6500 and hides at 7000.
  if (force || win::DefaultClock().NowMs() - createdMs_ >= kSplashMinimumMs) Hide();
}

// Deletion is deferred because this can run inside the window's own timer event. Clearing g_splash
// at once lets a new splash be shown before the old one is destroyed.
void CSplashWnd::Hide() {
  hide();
  deleteLater();
  g_splash = nullptr;
}

void CSplashWnd::timerEvent(QTimerEvent*) { Hide(); }

void ShowSplashWindow(const std::filesystem::path& file) {
  if (g_splash) return;
  const QImage img = LoadOemSplashImage(file);
  if (img.isNull()) return;
  g_splash = new CSplashWnd(img);
  g_splash->show();
}
