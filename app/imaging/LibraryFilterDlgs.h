// The parameter dialogs of the image library's filters (denoising, equalisation, sharpening,
// colour correction, smoothing, detail enhancement). Each previews on the view's image: restore
// from the undo history, call the library, refresh. Previews run on a trackbar release and on
// the slider wheel message only. Controls carry their template ids as object names.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "app/imaging/ImageOpDialogs.h"
#include "platform/ui/Message.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

// The library's filter calls as the dialogs and commands reach them; tests put recording
// stand-ins in their place. Reset() puts the library's own calls back.
struct TarskLibrary {
  std::function<int(PackedDib*, float, float, int, int)> nlm;
  std::function<int(PackedDib*, float, int, int)> bm3d;
  std::function<int(PackedDib*, int, int)> bilateral;
  std::function<int(PackedDib*)> awf;
  std::function<int(PackedDib*, int)> clahe;
  std::function<int(PackedDib*)> laplacianSharp;
  std::function<int(PackedDib*, int, int, int)> unsharpMask;
  std::function<int(PackedDib*, int)> llc;
  std::function<int(PackedDib*)> amsr;
  std::function<int(PackedDib*)> deinterlace;
  std::function<int(PackedDib*, int, int, int)> edgePreservingSmooth;
  std::function<int(PackedDib*, int, int)> detailEnhance;
  std::function<PackedDib*(const PackedDib*, int*)> decolor;

  void Reset();
};
TarskLibrary& TheTarskLibrary();

// Calls `work` with the wait cursor shown.
int WithWaitCursor(const std::function<int()>& work);

class CLibraryFilterDlg : public QDialog, public ui::MessageTarget {
 public:
  void accept() override;
  void reject() override;
  bool event(QEvent* e) override;

  QSlider* Slider(int i) const { return sliders_[size_t(i)]; }
  int Position(int i) const;
  // Library calls made so far (previews and the final one).
  int Applications() const { return applications_; }

 protected:
  CLibraryFilterDlg(const PreviewBinding& binding, const char* templateName, const QString& caption,
                    QWidget* parent);
  // A labelled trackbar with its value text, inside the dialog's "parameters" group.
  QSlider* AddSlider(int id, const char* label, int textId, int low, int high, int start);
  // Buttons and localisation; call at the end of the constructor.
  void Finish();
  // The library call with the controls' arguments.
  virtual int CallLibrary() = 0;
  // A trackbar was released (wheel = false) or turned by the wheel (wheel = true).
  virtual void OnTrackbar(bool wheel);
  // Runs the call (wait cursor), the preview callback and the error report.
  void Apply();
  void Restore() { binding_.RestoreFromHistory(); }
  void WriteTexts();
  PackedDib* Image() const { return binding_.Image(); }

  PreviewBinding binding_;
  const char* templateName_;
  class QGridLayout* grid_;
  std::vector<QSlider*> sliders_;
  std::vector<QLabel*> texts_;
  std::vector<int> starts_;
  int applications_ = 0;
};

// Non-local means and BM3D: the first preview waits for timer 1 (200 ms); "Defaults".
class CDenoiseDlg : public CLibraryFilterDlg {
 public:
  // Timer tick: the pending first preview runs once.
  void OnTimer(int id);
  bool Pending() const { return pending_; }
  QPushButton* DefaultsButton() const { return defaults_; }
  void reject() override;

 protected:
  CDenoiseDlg(const PreviewBinding& binding, const char* templateName, const QString& caption, QWidget* parent);
  void Start();
  void OnTrackbar(bool wheel) override;
  void OnDefaults();
  virtual bool WheelEnablesDefaults() const = 0;

  bool pending_ = true;
  QPushButton* defaults_ = nullptr;
  QTimer* timer_ = nullptr;
};

class CNlmDlg : public CDenoiseDlg {
 public:
  explicit CNlmDlg(const PreviewBinding& binding, QWidget* parent = nullptr);

 protected:
  int CallLibrary() override;
  bool WheelEnablesDefaults() const override { return false; }
};

class CBm3dDlg : public CDenoiseDlg {
 public:
  explicit CBm3dDlg(const PreviewBinding& binding, QWidget* parent = nullptr);

 protected:
  int CallLibrary() override;
  bool WheelEnablesDefaults() const override { return true; }
};

class CBfDlg : public CLibraryFilterDlg {
 public:
  explicit CBfDlg(const PreviewBinding& binding, QWidget* parent = nullptr);

 protected:
  int CallLibrary() override;
};

class CCLAHEDlg : public CLibraryFilterDlg {
 public:
  explicit CCLAHEDlg(const PreviewBinding& binding, QWidget* parent = nullptr);

 protected:
  int CallLibrary() override;
};

class CUnsharpmaskDlg : public CLibraryFilterDlg {
 public:
  explicit CUnsharpmaskDlg(const PreviewBinding& binding, QWidget* parent = nullptr);

 protected:
  int CallLibrary() override;
};

// Local colour correction recomputes only when the strength differs from its last application.
class CLLCDlg : public CLibraryFilterDlg {
 public:
  explicit CLLCDlg(const PreviewBinding& binding, QWidget* parent = nullptr);
  void accept() override;

 protected:
  int CallLibrary() override;
  void OnTrackbar(bool wheel) override;

 private:
  int applied_ = -1;
};

class CEdgePreservingSmoothDlg : public CLibraryFilterDlg {
 public:
  explicit CEdgePreservingSmoothDlg(const PreviewBinding& binding, QWidget* parent = nullptr);

 protected:
  int CallLibrary() override;

 private:
  QRadioButton* recursive_;
};

class CDetailEnhanceDlg : public CLibraryFilterDlg {
 public:
  explicit CDetailEnhanceDlg(const PreviewBinding& binding, QWidget* parent = nullptr);

 protected:
  int CallLibrary() override;
};

// The arguments the denoising dialogs pass for their trackbar positions.
int NlmWindow(int position);
int Bm3dBlock(int position);
int Bm3dSearch(int position, int block);
