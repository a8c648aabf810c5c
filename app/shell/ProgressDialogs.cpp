/*
 * Downloads a web address into memory while a modal dialog shows the progress.
 * DownloadWithProgress owns the job and lends it to the dialog, whose first show starts the
 * worker. The worker appends to the job and posts percentages and a final message to the dialog's
 * handle. Leaving the dialog's scope joins the worker, and only then are the result and the data
 * read.
 */
#include "app/shell/ProgressDialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <curl/curl.h>

#include <functional>
#include <mutex>

#include "app/core/BackgroundJob.h"
#include "platform/lokyra/Lokyra.h"

// ---- Web download ---------------------------------------------------------------------------

namespace {

size_t OnUrlData(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<UrlDownloadJob*>(user);
  const size_t n = size * count;
  // Past the limit the transfer ends with a write error; the block never grows unbounded.
  if (job->data.size() + n > kUrlDownloadLimit) return 0;
  // An exception must not travel through libcurl's C frames, so running out of memory becomes a
  // write error.
  try {
    job->data.append(data, n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

int OnUrlProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* job = static_cast<UrlDownloadJob*>(user);
  // A non-zero return makes libcurl stop with code 42, which is kDownloadCancelled.
  if (job->cancel.load()) return -1;
  // The total is 0 while the size is unknown; this also avoids the division by zero below.
  if (total <= 0) return 0;
  ui::PostToHandle(job->dialog, kProgressMessage, WPARAM(now * 100 / total), 0, nullptr);
  return 0;
}

void RunUrlDownload(UrlDownloadJob* job) {
  CURL* c = curl_easy_init();
  if (!c) {
    job->result = CURLE_FAILED_INIT;
  } else {
    curl_easy_setopt(c, CURLOPT_URL, job->address.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Refuses an announced size above the limit at the start; OnUrlData covers replies whose size
    // is not known beforehand.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kUrlDownloadLimit));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnUrlData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, job);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnUrlProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, job);
    job->result = curl_easy_perform(c);
    curl_easy_cleanup(c);
  }
  // Sent after failures too, since this message is what closes the dialog.
  ui::PostToHandle(job->dialog, kProgressMessage, 0, 1, nullptr);
}

}  // namespace

CDlGetProgressDlg::CDlGetProgressDlg(UrlDownloadJob* job, QWidget* parent) : QDialog(parent), job_(job) {
  bar_ = BuildProgressDialog(this, [this] { OnCancel(); });
  OnMessage(kProgressMessage, [this](ui::MessageEvent& m) -> LRESULT {
    if (m.lParam) {
      job_->cancel.store(true);
      done(QDialog::Accepted);
    } else {
      bar_->setValue(int(m.wParam));
    }
    return 0;
  });
}

CDlGetProgressDlg::~CDlGetProgressDlg() {
  // The owner's wait: the worker reads the job until it ends.
  if (worker_.joinable()) worker_.join();
}

void CDlGetProgressDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A dialog can be shown more than once, but the worker must start only once.
  if (shown_) return;
  shown_ = true;
  // The worker reads this handle without a lock, so it is set before the thread starts.
  job_->dialog = ui::HandleOf(this);
  worker_ = std::thread(RunUrlDownload, job_);
}

bool CDlGetProgressDlg::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return QDialog::event(e);
}

// Closes the dialog at once; the destructor then waits until the worker has noticed the flag.
void CDlGetProgressDlg::OnCancel() {
  job_->cancel.store(true);
  done(QDialog::Rejected);
}

int DownloadWithProgress(const QString& address, std::string& data, QString* error, QWidget* parent) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
  UrlDownloadJob job;
  job.address = address.toStdString();
  {
    CDlGetProgressDlg dlg(&job, parent);
    dlg.exec();
  }  // waits for the worker
  data.clear();
  if (job.result == CURLE_OK) data = std::move(job.data);
  else if (error) *error = QString::fromUtf8(curl_easy_strerror(CURLcode(job.result)));
  return job.result;
}
