// Private window messages: a message number and two parameters, posted as a Qt event to a
// receiver or sent to it synchronously. A number means something only to its receiver class,
// so each receiver class registers its own handlers (MessageTarget). Heap data posted with a
// message travels as an owned payload: it is freed with the event when the receiver is gone
// or does not take it.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

using HWND = void*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

namespace ui {

// Base of every heap record posted with a message.
struct Payload {
  virtual ~Payload() = default;
};
template <class T>
struct Boxed : Payload {
  explicit Boxed(T v) : value(std::move(v)) {}
  T value;
};

class MessageEvent : public QEvent {
 public:
  MessageEvent(UINT msg, WPARAM w, LPARAM l, std::unique_ptr<Payload> payload = nullptr);
  static QEvent::Type EventType();

  // The payload as T, or null when there is none or it has another type.
  template <class T>
  T* Data() const {
    auto* b = dynamic_cast<Boxed<T>*>(payload.get());
    return b ? &b->value : nullptr;
  }

  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  std::unique_ptr<Payload> payload;
};

// The message an event is, or null. For event filters, which see a message before its receiver
// does: the message built on another thread is handed over as it is to its receiver.
MessageEvent* MessageOf(QEvent* e);

// Mixin of every receiver of private messages. A QObject subclass forwards its events with
// HandleMessageEvent from its event() override.
class MessageTarget {
 public:
  using Handler = std::function<LRESULT(MessageEvent&)>;
  virtual ~MessageTarget() = default;

  // Runs this receiver's handler of the message; false when it has none.
  bool Dispatch(MessageEvent& m, LRESULT* result = nullptr);
  // For event(): true when e was a message event (handled or not).
  bool HandleMessageEvent(QEvent* e);
  bool Handles(UINT msg) const { return handlers_.count(msg) != 0; }

 protected:
  void OnMessage(UINT msg, Handler h) { handlers_[msg] = std::move(h); }

 private:
  std::unordered_map<UINT, Handler> handlers_;
};

// Queues a message for the receiver (any thread). False, with the payload freed, when there
// is no receiver.
bool Post(QObject* target, UINT msg, WPARAM w = 0, LPARAM l = 0, std::unique_ptr<Payload> payload = nullptr);
// Delivers a message now and returns the handler's result (0 when unhandled). From another
// thread the caller blocks until the receiver's thread has handled it.
LRESULT Send(QObject* target, UINT msg, WPARAM w = 0, LPARAM l = 0, std::unique_ptr<Payload> payload = nullptr);
// Sends the message to root and to every descendant object that receives messages.
void Broadcast(QObject* root, UINT msg, WPARAM w = 0, LPARAM l = 0);

// Window handles for code that only keeps a number (the camera library, drag data): a handle
// names a live object until that object is destroyed, then nothing.
HWND HandleOf(QObject* object);
// The object of a handle, or null. User-interface thread only.
QObject* FromHandle(HWND handle);
// Post by handle with a payload (any thread): false, with the payload freed, when the handle
// names no window.
bool PostToHandle(HWND handle, UINT msg, WPARAM w, LPARAM l, std::unique_ptr<Payload> payload);

}  // namespace ui

// The platform's posting entry, found by name (dlsym) by the camera library. Returns non-zero
// when the message was queued, 0 when the handle names no window.
extern "C" __attribute__((visibility("default"))) int PostMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
