#include "platform/ui/Message.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>

namespace ui {

namespace {

// Qt's event queue is not visible to thread checkers; this counter makes the hand-off of a
// message built on one thread and read on another explicit (release on post, acquire on
// receipt).
std::atomic<uint64_t> g_posted{0};

void PostEvent(QObject* target, MessageEvent* e) {
  g_posted.fetch_add(1, std::memory_order_release);
  QCoreApplication::postEvent(target, e);
}

}  // namespace

MessageEvent::MessageEvent(UINT m, WPARAM w, LPARAM l, std::unique_ptr<Payload> p)
    : QEvent(EventType()), msg(m), wParam(w), lParam(l), payload(std::move(p)) {}

QEvent::Type MessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool MessageTarget::Dispatch(MessageEvent& m, LRESULT* result) {
  auto it = handlers_.find(m.msg);
  if (it == handlers_.end()) return false;
  // Copy: a handler may register or replace handlers while it runs.
  Handler h = it->second;
  LRESULT r = h(m);
  if (result) *result = r;
  return true;
}

MessageEvent* MessageOf(QEvent* e) {
  g_posted.load(std::memory_order_acquire);
  return e && e->type() == MessageEvent::EventType() ? static_cast<MessageEvent*>(e) : nullptr;
}

bool MessageTarget::HandleMessageEvent(QEvent* e) {
  MessageEvent* m = MessageOf(e);
  if (!m) return false;
  Dispatch(*m);
  return true;
}

bool Post(QObject* target, UINT msg, WPARAM w, LPARAM l, std::unique_ptr<Payload> payload) {
  if (!target) return false;
  PostEvent(target, new MessageEvent(msg, w, l, std::move(payload)));
  return true;
}

LRESULT Send(QObject* target, UINT msg, WPARAM w, LPARAM l, std::unique_ptr<Payload> payload) {
  auto* receiver = dynamic_cast<MessageTarget*>(target);
  if (!receiver) return 0;
  auto deliver = [&]() -> LRESULT {
    MessageEvent ev(msg, w, l, std::move(payload));
    LRESULT r = 0;
    receiver->Dispatch(ev, &r);
    return r;
  };
  if (target->thread() == QThread::currentThread()) return deliver();
  LRESULT r = 0;
  QMetaObject::invokeMethod(target, [&] { r = deliver(); }, Qt::BlockingQueuedConnection);
  return r;
}

void Broadcast(QObject* root, UINT msg, WPARAM w, LPARAM l) {
  if (!root) return;
  Send(root, msg, w, l);
  const auto children = root->findChildren<QObject*>();
  for (QObject* c : children) Send(c, msg, w, l);
}

namespace {

// Handle table. Posting from other threads holds the lock while it queues, and an object
// leaves the table (under the lock) when it emits destroyed(), before Qt drops its queued
// events: so a post either lands before that drop or finds no object.
struct HandleTable {
  std::mutex mu;
  uintptr_t next = 0x100;
  std::unordered_map<uintptr_t, QObject*> byHandle;
  std::unordered_map<QObject*, uintptr_t> byObject;
};
HandleTable& Table() {
  static HandleTable t;
  return t;
}

}  // namespace

HWND HandleOf(QObject* object) {
  if (!object) return nullptr;
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  auto it = t.byObject.find(object);
  if (it != t.byObject.end()) return reinterpret_cast<HWND>(it->second);
  uintptr_t h = t.next;
  t.next += 4;
  t.byHandle[h] = object;
  t.byObject[object] = h;
  QObject::connect(object, &QObject::destroyed, [object] {
    HandleTable& tt = Table();
    std::lock_guard l(tt.mu);
    auto f = tt.byObject.find(object);
    if (f == tt.byObject.end()) return;
    tt.byHandle.erase(f->second);
    tt.byObject.erase(f);
  });
  return reinterpret_cast<HWND>(h);
}

QObject* FromHandle(HWND handle) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.byHandle.end() ? nullptr : it->second;
}

bool PostToHandle(HWND handle, UINT msg, WPARAM w, LPARAM l, std::unique_ptr<Payload> payload) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.byHandle.end()) return false;
  PostEvent(it->second, new MessageEvent(msg, w, l, std::move(payload)));
  return true;
}

}  // namespace ui

extern "C" int PostMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  ui::HandleTable& t = ui::Table();
  std::lock_guard lock(t.mu);
  auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == t.byHandle.end()) return 0;
  ui::PostEvent(it->second, new ui::MessageEvent(msg, w, l));
  return 1;
}
