// The trigger sheet's output page: where triggered frames go (the video window, a new window or
// files on disk) and, for files, the naming block with the start number of numbered names.
#pragma once

#include "app/camera/TriggerSheet.h"

#include <QString>
#include <QStringList>

class CNamingBlock;
class CUpDownCtrl;
class QRadioButton;

// The destination part of the output page; the page drives it from its notifications.
class CSequenceOption {
 public:
  // kind: the capture format handed to the sheet (1 raw).
  CSequenceOption(int kind, QWidget* host);
  virtual ~CSequenceOption() = default;

  bool InitControls();
  // Checks and stores; false keeps the sheet on the page.
  bool Apply();
  void UpdateDestinationControls();
  void UpdateSample();
  uint32_t GetFileTypeFormatId() const;
  bool IsRaw() const { return kind == 1; }

  int kind;
  int destination;  // 0 video window, 1 new window, 2 save to disk
  QWidget* host;
  bool initialised = false;
  QStringList fileTypes;
  int subfolderMode = 0, nameFormat = 0;
  QString prefix, fileType, folder;
  uint32_t formatId = 0;

  // Controls of the host page.
  QRadioButton* videoWindow = nullptr;  // 1638
  QRadioButton* newWindow = nullptr;    // 1492
  QRadioButton* saveToDisk = nullptr;   // 1495
  CNamingBlock* block = nullptr;
  CUpDownCtrl* startSpin = nullptr;     // 1149
};

class COutputPage : public CTriggerSheetPage, public CSequenceOption {
 public:
  COutputPage(CTriggerSheet* sheet, int captureFormat);
  void OnInitDialog() override;
  bool OnApply() override;

 private:
  void OnDestination(int value);
  void OnNamingChanged(QWidget* source);
};
