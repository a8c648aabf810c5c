// The timed automatic capture wizard: image series or one AVI file, the timing, then the naming
// of the series or the AVI file with its compression.
#pragma once

#include "app/view/AutoCaptureSettings.h"

#include <QWizard>
#include <QWizardPage>

#include <cstdint>

class CMFCEditBrowseCtrlEx;
class CNamingBlock;
class CUpDownCtrl;
class QCheckBox;
class QLineEdit;
class QRadioButton;

// The framework's result of a wizard ended with Finish.
constexpr int kWizardFinish = 12325;

class CAutoStep1Page;
class CAutoStep2Page;
class CAutoStep3Page;

class CAutoSheet : public QWizard {
 public:
  enum PageId { kStep1 = 1715, kStep2 = 165, kStep3 = 1716 };
  CAutoSheet(bool rawCapture, AutoCaptureSettings* settings, QWidget* videoWindow = nullptr);
  // kWizardFinish after Finish, 2 otherwise.
  int DoModal();

  bool raw;
  AutoCaptureSettings* record;
  CAutoStep1Page* step1;
  CAutoStep2Page* step2;
  CAutoStep3Page* step3;
};

class CAutoStep1Page : public QWizardPage {
 public:
  explicit CAutoStep1Page(CAutoSheet* sheet);
  int nextId() const override;
  bool validatePage() override;
  bool DataExchange();

  QRadioButton *image, *avi, *everyFrame, *timeSlot;
  QLineEdit *intervalEdit, *countEdit;
  CUpDownCtrl *intervalUpDown, *countUpDown;
  QCheckBox* totalImages;

 private:
  CAutoSheet* sheet_;
};

class CAutoStep2Page : public QWizardPage {
 public:
  explicit CAutoStep2Page(CAutoSheet* sheet);
  int nextId() const override { return -1; }
  void initializePage() override;
  bool validatePage() override;
  void UpdateSample();
  CNamingBlock* block;

 private:
  CAutoSheet* sheet_;
  bool initialised_ = false;
};

class CAutoStep3Page : public QWizardPage {
 public:
  explicit CAutoStep3Page(CAutoSheet* sheet);
  int nextId() const override { return -1; }
  bool validatePage() override;
  CMFCEditBrowseCtrlEx* file;
  QRadioButton *none, *mjpg;
  QLineEdit *quality, *frameRate;
  CUpDownCtrl *qualityUpDown, *frameRateUpDown;

 private:
  CAutoSheet* sheet_;
};
