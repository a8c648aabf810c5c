// Small dialogs of the capture workflow: the astronomy targets page with its name dialog, the
// reminder to save measurements in a format that keeps them, and the guide-port test.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "app/widgets/PropertyPage.h"
#include "app/widgets/NameDlg.h"

class CUpDownCtrl;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
struct IST4;

// The name of a new target: OK only while the trimmed name is not empty; `name` after OK.
class CTargetNameDlg : public CNameDlg {
 public:
  explicit CTargetNameDlg(QWidget* parent = nullptr);
};

class CTargetPage : public CPropertyPage {
 public:
  explicit CTargetPage(QWidget* parent = nullptr);
  bool OnApply() override;
  void FillList(int selection);
  void OnAdd();
  void OnRemove();
  void OnMove(int step);
  void OnImport();
  void OnExport();
  const QStringList& Targets() const { return list_; }

  QTreeWidget* list;
  QPushButton *add, *remove, *up, *down, *import, *exportButton;

 private:
  void UpdateButtons();
  int Selected() const;
  QStringList list_;
};

// True when a target name may be added (trimmed, one folder level, not "." or "..").
bool IsAcceptableTargetName(const QString& name);

class CSftDlg : public QDialog {
 public:
  enum Result { kContinue = 1, kCancel = 2, kReselect = 3 };
  // measurementBytes: the size of the image's measurement block.
  CSftDlg(uint64_t measurementBytes, QWidget* parent = nullptr);
  QLabel* text;
  QCheckBox* dontRemind;
  bool remind = true;
};
// The formats that keep measurements for a block of that size, one "name (patterns)" a line.
QStringList MeasurementFormats(uint64_t measurementBytes);

// The guide port of the capture engine's camera (null without one); it lives as long as the camera.
IST4* St4OfSource(struct TrelvoSource* source);

class CSt4Dlg : public QDialog {
 public:
  // st4: the camera's guide port, asked anew each time (null when there is none).
  CSt4Dlg(std::function<IST4*()> st4, int duration, QWidget* parent = nullptr);
  ~CSt4Dlg() override;
  void OnTimer();
  void OnDirection(unsigned direction);
  void OnStop();
  int Duration() const { return duration_; }

  QPushButton* directions[4];  // top, bottom, right, left
  QPushButton* stop;
  QLineEdit* edit;
  CUpDownCtrl* upDown;
  QTimer* timer;
  // Set by the view: whether the message box is showing, and what runs when the window goes.
  bool* messageBoxShowing = nullptr;
  std::function<void()> onDestroyed;

 private:
  void EnableDirections(bool on);
  std::function<IST4*()> st4_;
  int duration_;
};
