// The progress dialog of a background job (message 1929 from its worker) and the "Progress"
// template it shares with the download dialog.
#pragma once

#include <QDialog>

#include <functional>

#include "platform/ui/Message.h"

class JobContext;
class QProgressBar;

// Lays out the "Progress" template in the dialog: bar 1169 and Cancel, which calls `onCancel`.
QProgressBar* BuildProgressDialog(QDialog* dialog, const std::function<void()>& onCancel);

// Runs a job's worker while it is shown; ends at a progress above 100 or after a cancel that
// waited for the worker.
class CProgressDlg : public QDialog, public ui::MessageTarget {
 public:
  // Holds a reference to the job while it exists.
  CProgressDlg(JobContext* job, QWidget* parent = nullptr);
  ~CProgressDlg() override;

  QProgressBar* Bar() const { return bar_; }
  // False when the worker could not be started.
  bool Started() const { return started_; }
  void OnCancel();

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;
  void reject() override { OnCancel(); }

 private:
  JobContext* job_;
  QProgressBar* bar_;
  bool started_ = false, cancelling_ = false, shown_ = false;
};
