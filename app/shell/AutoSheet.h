// The timed automatic capture wizard: image series or one AVI file, the timing, then the naming
// of the series or the AVI file with its compression.
#pragma once

#include <QWizard>
#include <QWizardPage>

#include <cstdint>

class CMFCEditBrowseCtrlEx;
class CNamingBlock;
class CUpDownCtrl;
class QCheckBox;
class QLineEdit;
class QRadioButton;

// Owned by the video window; filled by the wizard.
struct AutoCaptureSettings {
  uint8_t avi = 0;
  uint8_t mjpg = 0;
  uint8_t numberingOn = 0;
  int32_t everyFrame = 0;
  int32_t countLimit = 1;
  int32_t interval = 6;     // seconds
  int32_t imageCount = 100;
  int32_t startNumber = 1;
  int32_t quality = 100;
  int32_t frameRate = 5;
  char16_t path[260] = {};  // image folder or AVI file
};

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
