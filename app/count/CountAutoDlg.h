// The automatic count dialog of one document: its class list, adding and editing classes through
// the method dialogs, deleting them, and the segmentation run after every change (message 1172,
// posted to itself). Modeless; Enter and Escape close it; the classes stay with the document.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/count/CountWindowsImpl.h"
#include "platform/ui/Message.h"

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace core {
class ImageDocument;
}

namespace count {

class CCountOtsuDlg;

class CCountAutoDlg : public QDialog, public ui::MessageTarget {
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
  // Enter or Escape seen, or the window closed: the dialog goes.
  bool Closing() const { return closing_; }
  int CurrentRow() const;
  CCountOtsuDlg* OtsuDialog() const { return otsu_; }
  Profile* ProfileOf() const { return windows_.ProfileOf(); }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;

 private:
  CountViewState& State() { return windows_.StateOf(document_); }
  void OnAdd(int method);
  void OnEdit();
  void OnDelete();
  void OnItemChanged(QTableWidgetItem* item);
  void UpdateButtons();
  bool MethodDialogOpen() const { return otsu_ != nullptr; }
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

 protected:
  void accept() override;
  void reject() override;

 private:
  void Finish(bool accepted);

  QPointer<CCountAutoDlg> owner_;
  int method_;
  int classIndex_;
  CountClass class_;
  bool reported_ = false;
};

}  // namespace count
