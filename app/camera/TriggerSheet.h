// The trigger sheet: the modal tabbed options of triggered capture that the trigger section
// opens. Pages, in the order they are added: output (where triggered frames go), sequence
// (exposure, gain and delay steps), I/O control (when the model has I/O lines) and advanced
// (when the camera has trigger mix, exposure-active output or a UART). Each page applies its
// own settings; the sheet stays open until OK or Cancel.
#pragma once

#include "app/camera/TriggerSequence.h"
#include "app/widgets/PropertyPage.h"
#include "platform/win/WinTypes.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

struct ICam;
class CScopeFrame;
class CTriggerSheet;
class Profile;
class QDialogButtonBox;
class QTabWidget;

// What the sheet works on; the pointers point into the capture frame, which outlives the sheet.
struct TriggerSheetArgs {
  QWidget* parent = nullptr;        // the active capture frame
  int captureFormat = 0;            // 1: raw captures
  ICam* camera = nullptr;
  uint32_t ioLines = 0;             // the model's I/O line count
  FrameSequencer* sequencer = nullptr;  // the frame's sequencer type and current sequence
  uint8_t* uartEnable = nullptr;
  uint8_t* uartLineMode = nullptr;
  uint8_t* uartBaudrate = nullptr;
  std::u16string modelName;         // names the per-model sequence value
  Profile* profile = nullptr;
  // Capabilities of the open camera.
  bool triggerMixSupported = false;
  bool hardwareSequencer = false;
  bool exposureActive = false;
  bool uart = false;
  int previewHeight = 0;            // range of the exposure-active lines
  // The camera library's serial entries (null: not bound).
  using Uart = HRESULT (*)(void* camera, uint8_t* buffer, uint32_t length);
  Uart writeUart = nullptr;
  Uart readUart = nullptr;
  // The trigger section of the pane's trigger layout (empty: none shown).
  std::function<void(int stepCount)> onSequencerChanged;
  std::function<void()> onIoOptionsChanged;
  QObject* captureFrame = nullptr;  // receiver of 1154 after a trigger-mix change
};

// The arguments for a capture frame of an SDK camera: its camera, model, sequencer state and
// UART bytes, the open camera's capability flags and the profile. The trigger section adds its
// two callbacks and the serial entries of the camera library.
TriggerSheetArgs FrameTriggerSheetArgs(CScopeFrame& frame, int captureFormat);

// A whole unsigned decimal number in 32 bits and nothing else (no sign, no blanks).
bool ReadUnsignedText(const QString& text, uint32_t& value);

// Runs the sheet modally; the dialog result (QDialog::Accepted after OK).
int RunTriggerSheet(const TriggerSheetArgs& args);

// A page of the trigger sheet; OnInitDialog runs when the page is first shown, and only
// initialised pages apply.
class CTriggerSheetPage : public CPropertyPage {
 public:
  CTriggerSheetPage(CTriggerSheet* sheet, const char* templateId, const QString& caption);
  virtual void OnInitDialog() {}
  bool Initialised() const { return initialised_; }
  void Initialise();
  CTriggerSheet* Sheet() const { return sheet_; }

 private:
  CTriggerSheet* sheet_;
  bool initialised_ = false;
};

class CIoControlPage;
class CIoAdvancedPage;
class COutputPage;
class CSequencePage;

class CTriggerSheet : public QDialog {
 public:
  explicit CTriggerSheet(const TriggerSheetArgs& args);
  ~CTriggerSheet() override;

  const TriggerSheetArgs& Args() const { return args_; }
  QTabWidget* Tabs() const { return tabs_; }
  QDialogButtonBox* Buttons() const { return buttons_; }
  int PageCount() const { return int(added_.size()); }
  CTriggerSheetPage* Page(int index) const;
  int ActivePageIndex() const;
  int StartPage() const { return startPage_; }
  void SetActivePage(int index);
  // Every initialised page's apply, in order; the first refusal shows its page and stops.
  bool ApplyAll();

  // The four pages (null when not added).
  CIoControlPage* IoControlPage() const;
  CIoAdvancedPage* AdvancedPage() const;
  COutputPage* OutputPage() const { return output_; }
  CSequencePage* SequencePage() const { return sequence_; }

 protected:
  void accept() override;
  void showEvent(QShowEvent* e) override;

 private:
  void AddPage(CTriggerSheetPage* page);

  TriggerSheetArgs args_;
  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
  std::vector<CTriggerSheetPage*> added_;
  CIoControlPage* io_ = nullptr;
  CIoAdvancedPage* advanced_ = nullptr;
  COutputPage* output_ = nullptr;
  CSequencePage* sequence_ = nullptr;
  int startPage_ = 0;
};
