/*
 * Keeps the application's device list in step with the capture engine and turns camera menu items
 * into requests to open a device. A filter on the main frame answers the rescan message by
 * rebuilding the shared list and posting a refresh. FillCameraMenu numbers the entries from
 * kFirstCameraCommand, and OnCameraListCommand gets the entry back from that offset. An id thus
 * holds only a position, so the menu has to be filled from the same list the command will read.
 */
#include "app/frame/CameraList.h"

#include <QMdiArea>
#include <QMenu>
#include <QMdiSubWindow>

#include <memory>

#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameCommands.h"
#include "app/frame/MainFrameMessages.h"
#include "app/view/ScopeFrame.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"

namespace {

// Takes the rescan message before the main frame's own table.
class CameraListFilter : public QObject {
 public:
  // The frame becomes the QObject parent and deletes the filter, which is why InstallCameraList
  // can drop the pointer.
  explicit CameraListFilter(CMainFrame* frame) : QObject(frame), frame_(frame) {
    frame->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != frame_) return false;
    // Every message to the frame passes here, also those posted from engine and save threads.
    const ui::MessageEvent* m = ui::MessageOf(e);
    if (m && m->msg == msg::kDeviceRescan) {
      const bool changed = TheDeviceList().Enumerate();
      // Posted after every rescan, even one that found nothing new; the last argument tells the
      // receiver which it was.
      ui::Post(frame_, msg::kRefreshCameraList, 0, changed ? 1 : 0);
      return true;
    }
    return false;
  }

 private:
  CMainFrame* frame_;
};

QString FromEngine(const char16_t* s) { return s ? QString::fromUtf16(s) : QString(); }

// A UVC camera (kind 3) shows the vendor's name for the first listed pidvid its identifier holds.
QString DisplayName(const TrelvoDeviceInfo* d) {
  const QString id = FromEngine(d->id);
  // An empty vendor name does not end the search, and without a match the engine's own name is
  // used.
  if (d->kind == 3 && g_mainFrame)
    for (const auto& [pidvid, name] : g_mainFrame->Context().oem.uvcNames)
      if (!name.isEmpty() && id.contains(pidvid)) return name;
  return FromEngine(d->name);
}

// The camera menu's items; they answer no state.
constexpr core::CommandRow<MainFrameCommands> kCameraListRows[] = {
    {cmd::kFirstCamera, nullptr, [](MainFrameCommands&, uint32_t, core::CommandState&) { return false; },
     [](MainFrameCommands&, uint32_t id) { return OnCameraListCommand(id); }, cmd::kLastCamera},
};

}  // namespace

void RegisterCameraListCommands(core::ModuleRegistry& registry) { registry.AddCommands(kCameraListRows); }

DeviceList& TheDeviceList() {
  static DeviceList list;
  return list;
}

bool DeviceList::Enumerate() {
  std::vector<DeviceEntry> fresh;
  if (TrelvoDeviceInfo* list = trelvo_enum_device()) {
    // The engine's array ends at an entry with a null id. Its strings are copied into QStrings
    // before the array is freed.
    for (const TrelvoDeviceInfo* d = list; d->id; ++d)
      fresh.push_back({FromEngine(d->id), DisplayName(d), d->kind, d->value1, d->value2});
    trelvo_free_dsvi(list);
  }
  // Compared position by position, so the same devices in another order count as a change. A new
  // kind or value does not, but is stored all the same.
  bool changed = fresh.size() != entries_.size();
  for (size_t i = 0; !changed && i < fresh.size(); ++i)
    changed = fresh[i].id != entries_[i].id || fresh[i].name != entries_[i].name;
  entries_ = std::move(fresh);
  return changed;
}

bool OnCameraListCommand(uint32_t id) {
  if (id < kFirstCameraCommand || id > kLastCameraCommand) return false;
  auto* live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  // One live camera at a time: its window comes to the front.
  if (live && live->SourceKind() >= 1 && live->SourceKind() <= 3) {
    if (QMdiSubWindow* sub = live->SubWindow(); sub && sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
    return true;
  }
  const std::vector<DeviceEntry>& entries = TheDeviceList().Entries();
  const size_t index = id - kFirstCameraCommand;
  // Also reached by the first id while the list is empty. The id belongs to this menu, so it
  // counts as handled though nothing opens.
  if (index >= entries.size()) return true;
  const DeviceEntry& e = entries[index];
  if (e.kind == 2 && e.name.contains("(!)")) return true;  // a device that cannot be opened
  auto request = std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{e.id, e.name, e.kind, e.value1, nullptr});
  // An active capture window that is not showing a camera is reused; a new live window is made
  // only when there is none.
  if (g_activeCaptureFrame) ui::Post(g_activeCaptureFrame, msg::kOpenCameraInWindow, 0, 0, std::move(request));
  else if (g_mainFrame) ui::Post(g_mainFrame, msg::kCreateLiveWindow, 0, 0, std::move(request));
  return true;
}

void FillCameraMenu(QMenu* menu) {
  if (!menu) return;
  const QList<QAction*> actions = menu->actions();
  // The popup is known by its first item's id, so the disabled placeholder below carries that id
  // too; otherwise the menu could not be filled again later.
  if (actions.isEmpty() || actions.front()->data().toUInt() != kFirstCameraCommand) return;
  menu->clear();
  const std::vector<DeviceEntry>& entries = TheDeviceList().Entries();
  uint32_t id = kFirstCameraCommand;
  for (const DeviceEntry& e : entries) {
    if (id > kLastCameraCommand) break;
    QString name = e.name;
    // replace changes the string in place, hence the copy. The doubled ampersand shows as one
    // instead of marking a shortcut key.
    QAction* a = menu->addAction(name.replace("&", "&&"));
    a->setData(id);
    a->setObjectName(QString("cmd_%1").arg(id));
    ++id;
  }
  if (entries.empty()) {
    QAction* none = menu->addAction(LoText("ids_none"));
    none->setData(kFirstCameraCommand);
    none->setEnabled(false);
  }
}

void InstallCameraList(CMainFrame* frame) { new CameraListFilter(frame); }
