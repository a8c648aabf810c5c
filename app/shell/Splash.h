// Start-up picture of a vendor: a masked bitmap file beside the program, shown centred and
// top-most until the main window is up and at least 2000 ms have passed, or until the first
// key or mouse button.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <vector>

constexpr size_t kSplashHeaderSize = 28;
constexpr uint64_t kSplashMinimumMs = 2000;

// Masks or unmasks the bytes after the header (the operation is its own inverse).
void MaskSplashBytes(const uint8_t* header, uint8_t* bytes, size_t n);
// The bitmap of a splash file's bytes; null when the file is short or not a 16-bit or deeper
// uncompressed bitmap of exactly the remaining length.
QImage DecodeSplashFile(const std::vector<uint8_t>& file);
QImage LoadOemSplashImage(const std::filesystem::path& path);

class CSplashWnd : public QWidget {
 public:
  explicit CSplashWnd(const QImage& image);
  ~CSplashWnd() override;
  void StartCloseTimer();
  void CloseAfterMinimum(bool force);
  // Hides and destroys the window.
  void Hide();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
  uint64_t createdMs_;
  int timer_ = 0;
  void timerEvent(QTimerEvent*) override;
};

extern QPointer<CSplashWnd> g_splash;
// Shows the splash window of the file unless one exists or no image loads.
void ShowSplashWindow(const std::filesystem::path& file);
