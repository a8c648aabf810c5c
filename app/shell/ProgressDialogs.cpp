#include "app/shell/ProgressDialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/AppCommands.h"
#include "platform/lokyra/Lokyra.h"

CProgressDlg::CProgressDlg(JobContext* job, QWidget* parent) : QDialog(parent), job_(job) {
  if (job_) job_->AddRef();
  setObjectName("IDD_PROGRESS");
  setWindowTitle("Progress");
  auto* box = new QVBoxLayout(this);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("1169");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  box->addWidget(bar_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
  box->addWidget(buttons);
  lokyra_dialog(this, "IDD_PROGRESS");
  OnMessage(kProgressMessage, [this](ui::MessageEvent& m) -> LRESULT {
    if (m.wParam > 100) done(QDialog::Accepted);
    else bar_->setValue(int(m.wParam));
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
  if (shown_) return;
  shown_ = true;
  if (!job_) return;
  job_->dialog.store(ui::HandleOf(this));
  started_ = job_->Start();
  if (!started_) done(QDialog::Rejected);
}

bool CProgressDlg::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return QDialog::event(e);
}

void CProgressDlg::OnCancel() {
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
