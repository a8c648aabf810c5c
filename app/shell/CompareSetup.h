// Compare set-up: the images of the same size that may be shown beside a view, the dialog that
// chooses one or three of them, and the application's commands for extra documents and the
// nosepiece set-up window.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <vector>

class CScopeView;
class QLabel;
class QListWidget;
class QPushButton;

struct CompareCandidate {
  CScopeView* view;
  QString path;
  int width, height;
};
// Views of the same image size as `view` (the live camera view first when it matches).
std::vector<CompareCandidate> CompareCandidates(CScopeView* view);
// Command 31625 of an image view.
bool CompareEnabled(CScopeView* view);
void RunCompare(CScopeView* view);

class CCompareDlg : public QDialog {
 public:
  CCompareDlg(std::vector<CompareCandidate> candidates, const QString& path, QWidget* parent = nullptr);
  QListWidget* List() const { return list_; }
  QPushButton* OkButton() const { return ok_; }
  // The list's height before and after the growth for many candidates.
  int baseListHeight = 0, listHeight = 0;
  std::vector<CompareCandidate> chosen;

 protected:
  void accept() override;

 private:
  void UpdateOk();
  std::vector<CompareCandidate> candidates_;
  QLabel* tip_;
  QListWidget* list_;
  QPushButton* ok_;
};

// Commands 30700..30709 (extra documents, opened with the desktop's opener) and 31631 (the
// nosepiece set-up window); false for other ids.
bool RunShellCommand(uint32_t id);
// The nosepiece set-up window while it is open.
QWidget* NosepieceSetupWindow();
// Creates the nosepiece set-up window over `parent` (app/camera/NoseDlg.cpp); the nosepiece
// command keeps it one at a time.
QWidget* OpenNosepieceSetup(QWidget* parent);
// An objective's calibration in the current measurement decimals; empty when uncalibrated.
QString FormatNoseEntryResolution(double calibration);
