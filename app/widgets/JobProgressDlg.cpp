/*
 * Shows a background job's progress and keeps the dialog's life in step with its worker. The first
 * showing hands the job the window handle and starts it; the worker's messages then move the bar
 * or, above 100, accept the dialog. Cancelling waits for the worker before rejecting.
 */
#include "app/widgets/JobProgressDlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/BackgroundJob.h"
#include "platform/lokyra/Lokyra.h"

// The "Progress" template: bar 1169 and Cancel.
QProgressBar* BuildProgressDialog(QDialog* d, const std::function<void()>& onCancel) {
  d->setObjectName("IDD_PROGRESS");
  d->setWindowTitle("Progress");
  auto* box = new QVBoxLayout(d);
  auto* bar = new QProgressBar(d);
  bar->setObjectName("1169");
  bar->setRange(0, 100);
  bar->setValue(0);
  box->addWidget(bar);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, d);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::rejected, d, onCancel);
  box->addWidget(buttons);
  lokyra_dialog(d, "IDD_PROGRESS");
  return bar;
}

CProgressDlg::CProgressDlg(JobContext* job, QWidget* parent) : QDialog(parent), job_(job) {
  // Keeps the job alive while the dialog uses it; the destructor gives the reference back.
  if (job_) job_->AddRef();
  bar_ = BuildProgressDialog(this, [this] { OnCancel(); });
  OnMessage(kProgressMessage, [this](ui::MessageEvent& m) -> LRESULT {
    // A cancelled job's end, handled after the cancel, leaves the dialog rejected.
    if (m.wParam > 100) {
      if (!cancelling_) done(QDialog::Accepted);
    } else {
      bar_->setValue(int(m.wParam));
    }
    return 0;
  });
}

CProgressDlg::~CProgressDlg() {
  if (job_) {
    job_->dialog.store(nullptr);
    job_->Release();
  }
}

void CProgressDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A dialog can be shown again after being hidden; the job must start only once.
  if (shown_) return;
  shown_ = true;
  if (!job_) return;
  // Set before Start, so that the worker's first message already has a target.
  job_->dialog.store(ui::HandleOf(this));
  started_ = job_->Start();
  if (!started_) done(QDialog::Rejected);
}

bool CProgressDlg::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return QDialog::event(e);
}

void CProgressDlg::OnCancel() {
  // The event loop run below can deliver a second cancel while the first still waits.
  if (cancelling_) return;
  cancelling_ = true;
  if (job_ && job_->HasWorker()) {
    job_->cancel.store(true);
    // The worker's last posts are still handled while it ends.
    while (!job_->Finished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    job_->Join();
  }
  done(QDialog::Rejected);
}
