// The video watermark dialog: a picture or a drawing file and its transparency, handed to the
// capture engine for the live video and its recordings.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <cstdint>

#include "app/core/CommandIds.h"

class CMFCEditBrowseCtrlEx;
namespace core {
class ModuleRegistry;
}
class CUpDownCtrl;
class QLineEdit;
struct TrelvoSource;

// Setup > Video Watermark.
constexpr uint32_t kVideoWatermarkCommand = cmd::kVideoWatermark;

// Result of reading a watermark bitmap.
enum class WatermarkBitmap { kOk, kUnreadable, kNot24Or32 };

// Reads a bitmap file into the engine's watermark picture: the 40-byte header (bit count 32,
// image size 0, the height's sign kept) and width x height pixels of blue, green, red, alpha in
// the file's row order without padding. 24-bit pixels are premultiplied with the alpha of the
// transparency (1..99), or with transparency 0 made fully transparent where they equal the
// picture's top-left pixel and opaque elsewhere; 32-bit pixels are taken as they are.
WatermarkBitmap ReadWatermarkBitmap(const QString& path, int transparency, QByteArray* picture);

class CWatermarkDlg : public QDialog {
 public:
  CWatermarkDlg(QWidget* parent, TrelvoSource* engine, int transparency);
  int Transparency() const { return transparency_; }
  CMFCEditBrowseCtrlEx* FileEdit() const { return file_; }
  QLineEdit* TransparencyEdit() const { return edit_; }
  void accept() override;

 private:
  void ShowOpenError(const QString& name);
  TrelvoSource* engine_;
  int transparency_;
  CMFCEditBrowseCtrlEx* file_;
  QLineEdit* edit_;
  CUpDownCtrl* upDown_;
};

// The main frame's Video Watermark command for the active capture frame's engine source; the
// profile's Water\Transparnet (default 50, at most 99) is the starting transparency.
void RunWatermarkDialog(QWidget* parent, TrelvoSource* engine);
// Its command state: enabled while the source previews, records or broadcasts.
bool WatermarkCommandEnabled(TrelvoSource* engine);
// The image view's row of the command (its state for the window's source), for the start-up list.
void RegisterWatermarkViewCommands(core::ModuleRegistry& registry);
