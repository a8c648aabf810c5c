// The dialogs of the scale bar and the text annotation: the bar's real length with its unit,
// the bar's pixel count on an uncalibrated image, and an annotation's text.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Length in metres; `length` 0 for a new bar. Unit k + 1 of the table stands at list index k.
class CScalebarlenDlg : public QDialog {
 public:
  CScalebarlenDlg(double length, QWidget* parent);
  void accept() override;
  // OK is enabled when a unit is chosen and the trimmed text is not empty.
  void UpdateOkButton();
  double length;
  QComboBox* units;
  QLineEdit* edit;
  QPushButton* ok;
};

// A count of 10 to 10000 pixels; typed digits are checked on OK rather than clamped silently.
class CScalebarpxdlg : public QDialog {
 public:
  CScalebarpxdlg(int pixels, QWidget* parent);
  void accept() override;
  int pixels;
  QLineEdit* edit;
};

// Multi-line text; Enter breaks the line, the caret starts at the end.
class CTextDlg : public QDialog {
 public:
  CTextDlg(const QString& text, QWidget* parent);
  void accept() override;
  QString text;
  QPlainTextEdit* edit;
};

// Run modally; true after OK with the value changed in place.
bool AskScalebarLength(QWidget* parent, double& metres);
bool AskScalebarPixels(QWidget* parent, int& pixels);
bool AskAnnotationText(QWidget* parent, QString& text);
