// Small modal dialogs of the shell: the multi-file save prompt, the rename prompts of quick save
// and recordings, the image resolution and the image DPI.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "Save Files": each button stores its answer in g_savePromptAnswer and ends with OK.
class CPromptSaveDlg : public QDialog {
 public:
  // The question names the window that Yes and No answer for.
  explicit CPromptSaveDlg(const QString& question = QString(), QWidget* parent = nullptr);
  QPushButton* Button(int id) const;
};
// The landed hook of the image windows runs this dialog.
void InstallPromptSaveDialog();

// The rename prompt: OK only with a name that is not blank; a name with a character a file name
// cannot hold is refused with "ids_filenr".
class CRenameDlgBase : public QDialog {
 public:
  CRenameDlgBase(const QString& name, QWidget* parent);
  QLineEdit* Edit() const { return edit_; }
  QPushButton* OkButton() const { return ok_; }
  QCheckBox* DontShowAgain() const { return check_; }
  QString name;

 protected:
  void accept() override;
  virtual void OnAccepted() {}

 private:
  QLineEdit* edit_;
  QCheckBox* check_;
  QPushButton* ok_;
};

class CQuicksaveRenameDlg : public CRenameDlgBase {
 public:
  explicit CQuicksaveRenameDlg(const QString& name, QWidget* parent = nullptr) : CRenameDlgBase(name, parent) {}
  // The capture naming record's quick-save rename switch (QuickSave\ShowRenameDlg); the check
  // box turns it off, in the profile too.
  static bool& ShowRenamePrompt();

 protected:
  void OnAccepted() override;
};

class CRecordRenameDlg : public CRenameDlgBase {
 public:
  explicit CRecordRenameDlg(const QString& name, QWidget* parent = nullptr) : CRenameDlgBase(name, parent) {}
};

// Image resolution in pixels per metre (0 for none), from a magnification entry or typed in a
// length unit.
class CResDlg : public QDialog {
 public:
  explicit CResDlg(double resolution, QWidget* parent = nullptr);
  QComboBox* Units() const { return units_; }
  QComboBox* Magnifications() const { return mags_; }
  QLineEdit* Edit() const { return edit_; }
  QPushButton* OkButton() const { return ok_; }

  double resolution;
  int entry = -1;  // chosen magnification entry

 protected:
  void accept() override;

 private:
  void ShowValue();
  double UnitFactor() const;
  QComboBox* units_;
  QComboBox* mags_;
  QLineEdit* edit_;
  QLabel* label_;
  QPushButton* ok_;
  bool filling_ = false;
};

class CDpiDlg : public QDialog {
 public:
  explicit CDpiDlg(int dpi, QWidget* parent = nullptr);
  QLineEdit* Edit() const { return edit_; }
  int dpi;

 protected:
  void accept() override;

 private:
  QLineEdit* edit_;
};
