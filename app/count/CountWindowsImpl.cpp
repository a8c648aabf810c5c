#include "app/count/CountWindowsImpl.h"

#include <QWidget>

#include "app/core/ModuleRegistry.h"
#include "app/core/ImageDocument.h"
#include "app/count/CountAutoDlg.h"
#include "app/count/CountColorCubeDlg.h"

namespace count {

const CountViewState* CountWindowsImpl::FindState(const core::ImageDocument& document) const {
  auto it = states_.find(&document);
  return it == states_.end() ? nullptr : &it->second;
}

bool CountWindowsImpl::AutoPicking(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  return s && s->colourPick && s->dialog && s->dialog->ColorCubeDialog();
}

int CountWindowsImpl::PickSampleSize(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  return s ? s->sampleSize : 0;
}

void CountWindowsImpl::ShowPixelColour(core::ImageDocument& document, const core::CountPixel* pixel) {
  const CountViewState* s = FindState(document);
  if (!s || !s->dialog) return;
  const int rgb[3] = {pixel ? pixel->red : -1, pixel ? pixel->green : -1, pixel ? pixel->blue : -1};
  s->dialog->ShowPixelColor(pixel ? rgb : nullptr);
}

void CountWindowsImpl::PickColour(core::ImageDocument& document, QPoint image) {
  if (!AutoPicking(document)) return;
  const CountViewState* s = FindState(document);
  core::CountRun* run = document.Count();
  if (!run) return;
  core::CountPixel c;
  run->Position(1, image.x(), image.y(), s->sampleSize, c);
  if (c.red >= 0) s->dialog->ColorCubeDialog()->PickColorAt(c.red, c.green, c.blue);
}

int CountWindowsImpl::CurrentClass(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  return s && s->dialog ? s->dialog->CurrentRow() : 0;
}

uint32_t CountWindowsImpl::ClassColour(const core::ImageDocument& document, int classIndex) {
  const CountViewState* s = FindState(document);
  if (!s || classIndex < 0 || classIndex >= int(s->classes.size())) return 0xFFFFFFu;
  return s->classes[size_t(classIndex)].options.labelcolor;
}

void CountWindowsImpl::RefreshAutoDialog(core::ImageDocument& document) {
  if (CountViewState* s = &StateOf(document); s->dialog && !s->dialog->Closing()) s->dialog->FillList();
}

bool CountWindowsImpl::AutoDialogOpen(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  return s && s->dialog && !s->dialog->Closing();
}

void CountWindowsImpl::OpenWindow(core::ImageDocument& document, core::CountWindow window) {
  if (window != core::CountWindow::automatic || AutoDialogOpen(document)) return;
  core::CountViewHost* host = registry_.Service<core::CountViewHost>();
  QWidget* parent = host ? host->ViewWidget(document) : nullptr;
  CountViewState& s = StateOf(document);
  if (s.dialog) delete s.dialog.data();
  auto* dialog = new CCountAutoDlg(document, *this, parent);
  s.dialog = dialog;
  if (parent) {
    const QPoint centre = parent->mapToGlobal(parent->rect().center());
    dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  dialog->show();
}

void CountWindowsImpl::DestroyWindow(core::ImageDocument& document, core::CountWindow window) {
  if (window != core::CountWindow::automatic) return;
  auto it = states_.find(&document);
  if (it == states_.end() || !it->second.dialog) return;
  delete it->second.dialog.data();
}

void CountWindowsImpl::DocumentChanged(core::ImageDocument& document, uint32_t what) {
  if (!(what & core::kDocumentClosing)) return;
  auto it = states_.find(&document);
  if (it == states_.end()) return;
  if (it->second.dialog) delete it->second.dialog.data();
  states_.erase(it);
}

}  // namespace count
