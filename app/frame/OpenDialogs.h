// File > Open with a preview panel (the image, its path, width and height), and the Open URL
// dialog.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QFrame>

class QCheckBox;
class QLabel;
class QLineEdit;
struct PackedDib;

// The preview area: owns its image (always a program block here).
class CBitmapPreview : public QFrame {
 public:
  explicit CBitmapPreview(QWidget* parent = nullptr);
  ~CBitmapPreview() override;
  // 1 when an image is shown.
  int Load(const QString& path);
  void Clear();
  const PackedDib* Image() const { return image_; }
  int ImageWidth() const { return width_; }
  int ImageHeight() const { return height_; }
  // Where an image of w x h goes in a client area of W x H.
  static QRect Placement(int w, int h, int W, int H);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  PackedDib* image_ = nullptr;
  int width_ = 0, height_ = 0;
};

class COpenDlg : public QFileDialog {
 public:
  COpenDlg(const QString& filter, QWidget* parent = nullptr);
  CBitmapPreview* Preview() const { return preview_; }
  QCheckBox* PreviewSwitch() const { return previewOn_; }
  QLabel* CurrentFile() const { return file_; }
  QLabel* WidthText() const { return width_; }
  QLabel* HeightText() const { return height_; }
  void OnFileNameChange(const QString& path);
  void OnFolderChange();

 private:
  void ClearTexts();
  CBitmapPreview* preview_;
  QCheckBox* previewOn_;
  QLabel *file_, *width_, *height_;
  QString current_;
};

class COpenurlDlg : public QDialog {
 public:
  explicit COpenurlDlg(QWidget* parent = nullptr);
  QLineEdit* Edit() const { return edit_; }
  QString address;

 protected:
  void accept() override;

 private:
  QLineEdit* edit_;
};
