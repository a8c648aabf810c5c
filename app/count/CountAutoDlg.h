// The automatic count dialog of one document: its class list, adding and editing classes through
// the method dialogs, deleting them, and the segmentation run after every change (message 1172,
// posted to itself). Modeless; Enter and Escape close it; the classes stay with the document.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/widgets/ColorButton.h"
#include "app/count/CountMethodSaves.h"
#include "app/count/CountPresetDlg.h"
#include "app/count/CountWindowsImpl.h"
#include "platform/ui/Message.h"

class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace core {
class ImageDocument;
struct CountRenderClass;
}

namespace count {

class CCountColorCubeDlg;
class CCountHistogramDlg;
class CCountOtsuDlg;

class CCountAutoDlg : public QDialog, public ui::MessageTarget, public ModalRunner, public IColorBarOwner {
 public:
  static constexpr UINT kRunSegmentation = 1172;

  CCountAutoDlg(core::ImageDocument& document, CountWindowsImpl& windows, QWidget* parent);
  ~CCountAutoDlg() override;

  // Rebuilds the rows from the document's class list.
  void FillList();
  // Runs the segmentation with all classes (the handler of 1172).
  void RunSegmentation();
  // Posts 1172 to the dialog.
  void PostRun();
  // A method dialog ended; accepted with its class.
  void OnOtsuDialogClosed(CCountOtsuDlg* dialog, bool accepted);
  void OnColorCubeDialogClosed(CCountColorCubeDlg* dialog, bool accepted);
  void OnHistogramDialogClosed(CCountHistogramDlg* dialog, bool accepted);
  // The colour under the mouse (three sample values, the first negative outside the image), or
  // none (null).
  void ShowPixelColor(const int* rgb);
  // What the colour-cube dialog sets of the view's side: colour-pick mode and the sample size.
  void SetColourPick(bool on);
  void SetSampleSize(int index);
  // Shows one class alone in the view.
  void RenderPreview(const core::CountRenderClass& cls);
  // Bit count of the document's image (24 without one).
  int Bits() const;
  int RunModal(QDialog* dialog) override;
  void OnPresetMenu(int command);
  const PresetList<CountAutoSave>& Presets() const { return presets_; }
  // The colour popup of a class's colour (column 2) or label colour (column 3); a second click
  // closes an open one.
  void OnColourCell(int row, int column);
  CMFCColorPopupMenuEx* ColourPopup() const { return popup_; }
  // IColorBarOwner
  void OnColorChosen(COLORREF color) override;
  void OnBarDestroyed() override;
  void OnColorDialog(bool opening) override;
  // Enter or Escape seen, or the window closed: the dialog goes.
  bool Closing() const { return closing_; }
  int CurrentRow() const;
  CCountOtsuDlg* OtsuDialog() const { return otsu_; }
  CCountColorCubeDlg* ColorCubeDialog() const { return cube_; }
  CCountHistogramDlg* HistogramDialog() const;
  core::ImageDocument& Document() const { return document_; }
  // Makes sure the document has a segmentation run (the view starts one).
  void BeginCount();
  Profile* ProfileOf() const { return windows_.ProfileOf(); }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;

 private:
  CountViewState& State() { return windows_.StateOf(document_); }
  void OnAdd(int method);
  void OpenHistogramDialog(bool rgb, int classIndex, const CountClass& cls);
  void OnEdit();
  void OnDelete();
  void OnOptions();
  void SaveAsPreset();
  void ApplyPreset(size_t index);
  void OnItemChanged(QTableWidgetItem* item);
  void UpdateButtons();
  bool MethodDialogOpen() const { return otsu_ != nullptr || cube_ != nullptr || !histogram_.isNull(); }
  // After a method dialog closed without OK: its preview goes.
  void RestoreOutput();
  // A method dialog's class into its row (-1: a new row), then the list and a run; false when
  // the row went meanwhile.
  bool StoreClass(CountClass c, int index);
  void CloseMethodDialogs();

  core::ImageDocument& document_;
  CountWindowsImpl& windows_;
  QTableWidget* list_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* options_ = nullptr;
  QPushButton* preset_ = nullptr;
  QPointer<CCountOtsuDlg> otsu_;
  QPointer<CCountColorCubeDlg> cube_;
  QPointer<CCountHistogramDlg> histogram_;
  PresetList<CountAutoSave> presets_;
  QPointer<CMFCColorPopupMenuEx> popup_;
  int colourRow_ = -1;
  int colourColumn_ = -1;
  bool filling_ = false;
  bool closing_ = false;
  bool destroying_ = false;
};

// The Otsu and watershed method dialog: a class's category; its colour and filter options come
// from the defaults of a new class or from the class it edits.
class CCountOtsuDlg : public QDialog {
 public:
  CCountOtsuDlg(CCountAutoDlg* owner, int method, int classIndex, const CountClass& cls);
  ~CCountOtsuDlg() override;

  CountMethodParams GetMethodParams() const;
  int ClassIndex() const { return classIndex_; }
  int Method() const { return method_; }
  const CountClass& Class() const { return class_; }
  // The dialog goes without OK (its owner is going).
  void Abandon();
  void OnPresetMenu(int command);

 protected:
  void accept() override;
  void reject() override;

 private:
  void Finish(bool accepted);
  void OnOptions();
  void SaveAsPreset();

  QPointer<CCountAutoDlg> owner_;
  QLineEdit* category_;
  PresetList<CountOtsuSave> presets_;
  int method_;
  int classIndex_;
  CountClass class_;
  bool reported_ = false;
};

}  // namespace count
