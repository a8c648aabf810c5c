// The progress dialogs of background work: a multi-image job (the shared controls'), and a
// download from a web address. Both take message 1929 from their worker.
#pragma once

#include <QDialog>

#include <atomic>
#include <string>
#include <thread>

#include "app/widgets/JobProgressDlg.h"
#include "platform/ui/Message.h"

class QProgressBar;

// The job a web download shares with its worker.
struct UrlDownloadJob {
  void* dialog = nullptr;  // window handle the worker posts to
  std::string data;        // received bytes
  std::string address;
  std::atomic<bool> cancel{false};
  int result = 0;          // the transfer library's code; 0 success
};

// Progress of a download from a web address; the worker reports with 1929 (lParam 1: over).
class CDlGetProgressDlg : public QDialog, public ui::MessageTarget {
 public:
  CDlGetProgressDlg(UrlDownloadJob* job, QWidget* parent = nullptr);
  ~CDlGetProgressDlg() override;
  QProgressBar* Bar() const { return bar_; }
  void OnCancel();

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;
  void reject() override { OnCancel(); }

 private:
  UrlDownloadJob* job_;
  QProgressBar* bar_;
  std::thread worker_;
  bool shown_ = false;
};

// Downloads an address (http or https only) with the progress dialog. 0 with the bytes, 42 when
// the user cancelled, else the transfer library's code; `error` gets its text.
int DownloadWithProgress(const QString& address, std::string& data, QString* error, QWidget* parent = nullptr);
// The transfer library's code for a transfer its caller stopped.
constexpr int kDownloadCancelled = 42;
// Bytes a web download may bring at most.
constexpr uint64_t kUrlDownloadLimit = uint64_t(1) << 30;
