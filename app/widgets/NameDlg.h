// The one-line name prompt: trims the name, keeps OK disabled while the name is not acceptable,
// and cuts the accepted name to the maximum length. Rename dialogs derive from it and override
// accept(), calling ReadName first.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;

class CNameDlg : public QDialog {
 public:
  using Validator = std::function<bool(const QString&)>;

  // The name may hold at most maximumLength - 1 characters; notEmpty keeps OK off for "".
  CNameDlg(const QString& initial, int maximumLength, bool notEmpty, QWidget* parent = nullptr);

  // An extra check of the trimmed name (IsValidFileName for file-safe names).
  void SetValidator(Validator v);
  // Edit text into the name, trimmed; OK enabled when the name is acceptable.
  void OnEnChangeName();
  // For OK handlers: the trimmed edit text, cut to maximum length - 1 characters.
  void ReadName();

  QLineEdit* Edit() const { return edit_; }
  QPushButton* OkButton() const { return ok_; }

  int maximumLength;
  bool notEmpty;
  QString name;

 private:
  Validator validator_;
  QLineEdit* edit_;
  QPushButton* ok_;
};

// White space (as the wide-character space class has it) removed at the end, then at the start.
QString TrimWide(const QString& text);
// Removes the characters a file name cannot hold: < > : " / \ | ? *
QString StripFileNameChars(const QString& s);
// True when the text holds none of the characters < > : " / backslash | ? *
bool IsValidFileName(const QString& s);
