#include "app/frame/EngineCallbacks.h"
#include "platform/lokyra/Lokyra.h"

#include <QApplication>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/camera/RoiPresets.h"
#include "app/view/FrameUseLatch.h"
#include "app/view/LiveFrameSink.h"
#include "app/view/TriggeredFrames.h"
#include "app/view/ViewEnv.h"
#include "platform/graventa/Graventa.h"
#include "app/core/CameraOptions.h"
#include "app/engine/Trelvo.h"
#include "platform/win/Clock.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/include/ICam.h"

int DemosaicMethod(ICam* camera, int bitDepth) {
  int option = 0;
  if (!camera || camera->get_Option(kOptionDemosaic, &option) < 0) return 0;
  if (option == 4) return 2;
  if (option == 1 && bitDepth <= 8) return 1;
  return 0;
}

extern "C" {

void OnEngineFrame(void* context) {
  auto* sink = static_cast<LiveFrameSink*>(context);
  if (!sink) return;
  FrameUseGuard use(sink->Latch());
  if (!use) return;
  // A frame a trigger run waits for, else a tick of a time lapse on every frame.
  if (GrabTriggeredFrame(*sink)) return;
  sink->EveryFrameTick();
}

int OnEngineWait(intptr_t milliseconds) {
  // A dialog only on the user-interface thread; an engine thread gets "cancelled" at once.
  if (!qApp || QThread::currentThread() != qApp->thread()) return QDialog::Rejected;
  CWaitDlg dlg(uint32_t(milliseconds < 0 ? 0 : milliseconds), QApplication::activeWindow());
  return dlg.exec();
}

int OnEngineDemosaic(unsigned fourcc, int width, int height, const void* input, void* output,
                     unsigned char bitDepth, void* context) {
  int method = 0;
  if (auto* sink = static_cast<LiveFrameSink*>(context)) {
    // The camera is read inside the latch: the window cannot let it go meanwhile.
    FrameUseGuard use(sink->Latch());
    const CaptureSource& source = sink->Bound().capture;
    if (use && source.kind == 1) method = DemosaicMethod(static_cast<ICam*>(source.camera), bitDepth);
  }
  // The image library takes the mosaic's cell as its grid code.
  const int pattern = BayerPatternOfFourCC(fourcc);
  if (pattern < 0) return -1;
  return graventa_demosaic(input, output, width, height, bitDepth, kIppGridRowB[pattern], 0, method);
}

void* OnEngineResolutionKeys(void* camera) {
  // The default region of every resolution (or binning value), from the region presets.
  const std::vector<RoiRect> table = DefaultRoiTable(Env().profile, static_cast<ICam*>(camera));
  if (table.empty()) return nullptr;
  auto* block = static_cast<RoiRect*>(trelvo_malloc(table.size() * sizeof(RoiRect)));
  if (!block) return nullptr;
  std::memcpy(block, table.data(), table.size() * sizeof(RoiRect));
  return block;
}

}  // extern "C"

CWaitDlg::CWaitDlg(uint32_t milliseconds, QWidget* parent)
    : QDialog(parent), waitMs_(milliseconds), startMs_(win::DefaultClock().NowMs()) {
  setObjectName("IDD_WAIT");
  setWindowTitle("Wait");
  label_ = new QLabel(QString::number(waitMs_ / 1000), this);
  label_->setObjectName("1141");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  lokyra_dialog(this, "IDD_WAIT");
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] { Tick(); });
  timer->start(1000);
}

void CWaitDlg::Tick() {
  const uint64_t elapsed = win::DefaultClock().NowMs() - startMs_;
  label_->setText(QString("%1/%2").arg(elapsed / 1000).arg(waitMs_ / 1000));
  if (elapsed > waitMs_) reject();
}

QString CWaitDlg::LabelText() const { return label_->text(); }
