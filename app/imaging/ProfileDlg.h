// The profile window: the intensity profile along the line selected in the active view, as a
// chart with zoom, statistics, copies, exports and a recording of live profiles. One window
// per program, modeless, hidden on close.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/view/ProfileSamples.h"
#include "platform/ui/Message.h"
#include "platform/win/Clock.h"

class CGraphImpl;
class CScopeView;
class QAction;
class QTemporaryDir;
class QToolBar;
struct PackedDib;

class CProfileDlg : public QDialog, public ui::MessageTarget {
 public:
  static constexpr UINT kMsgUpdateToolbar = 1177;
  static constexpr UINT kMsgTip = 1178;
  enum : uint32_t {
    kResetZoom = 31468,
    kZoomInX = 31459,
    kZoomOutX = 31460,
    kZoomInY = 31461,
    kZoomOutY = 31462,
    kCopy = 31463,
    kCapture = 31467,
    kSaveAs = 31464,
    kExportExcel = 31518,
    kExport = 31466,
    kRecord = 31687,
    kBackground = 31465,
    kStat = 31454,
  };
  // Where the samples come from (the view's provider unless a test sets another).
  using Provider = std::function<int(CScopeView* view, std::vector<COLORREF16>& samples, uint64_t& frameValue)>;

  explicit CProfileDlg(bool showStatistics, QWidget* parent = nullptr);
  ~CProfileDlg() override;
  // The one window, or null before the first profile command.
  static CProfileDlg* Instance();
  static void SetProvider(Provider provider);

  void BindToView(CScopeView* view, bool isLive);
  void RefreshIfBoundTo(CScopeView* view);
  void Refresh();
  void OnUpdateToolbar();
  void OnCommand(uint32_t id);
  // Closing: hides the window, re-arms the tip and stops a recording.
  void reject() override;
  // The view is going away: stops its recording and unbinds it.
  void ViewDestroyed(CScopeView* view);

  // The exports with their file already chosen; errors go through the prompter.
  bool ExportTextTo(const QString& path, int red, int green, int blue, int brightness);
  bool StartRecordingTo(const QString& path);
  // Writes the workbook of the samples; false when it could not be written.
  bool WriteWorkbook(const QString& path) const;

  CGraphImpl* Chart() const { return chart_; }
  QToolBar* ToolBar() const { return toolbar_; }
  QAction* Action(uint32_t id) const;
  CScopeView* BoundView() const { return view_; }
  bool Recording() const { return file_ != nullptr; }
  bool TipPending() const { return tipPending_; }

  // Injectable parts: the wall clock of recording lines, the file chooser, the channel choice
  // of a colour text export (false: cancelled).
  std::function<win::WallTime()> wallClock = win::LocalWallTime;
  std::function<QString()> chooseTextFile;
  std::function<bool(int& red, int& green, int& blue, int& brightness)> chooseChannels;

 protected:
  bool event(QEvent* e) override;

 private:
  void StopRecording();
  void WriteRecordLine();
  void ExportText();
  void ExportExcel();
  void ToggleRecording();
  bool Samples(std::vector<struct GraphSample>& samples, int& maximum, uint64_t& frame) const;

  bool tipPending_ = true;
  CGraphImpl* chart_;
  CScopeView* view_ = nullptr;
  CScopeView* recordingView_ = nullptr;
  QToolBar* toolbar_;
  FILE* file_ = nullptr;
  bool live_ = false;
};

// Shows the profile window, creating it on first use with the chart's statistics line as the
// image-operation settings say; the window belongs to parent (the main frame).
CProfileDlg* RunProfileCommand(QWidget* parent);

// Copies a rectangle of the image to the clipboard (the DIB bytes and an image form).
bool CopyImageRectToClipboard(const PackedDib* image, QWidget* window, int left, int top, int width, int height);
// Luminance of a sample as the exports write it: 0.587 G + 0.299 R + 0.114 B, truncated,
// limited to the maximum.
int ProfileLuminance(const struct GraphSample& s, int maximum);
