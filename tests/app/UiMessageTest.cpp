/*
 * Checks numbered messages posted, sent and broadcast to Qt objects, and the scripted answers to
 * message boxes. A receiver registers one handler per number with OnMessage and offers each Qt
 * event to HandleMessageEvent before its base class. Send gives back the handler's result, while a
 * posted message waits for the event loop, so the tests call processEvents before they read what
 * the handlers recorded.
 */
#include "platform/ui/Descendants.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

// Counts live payloads, so a test sees whether one was freed.
struct Counted {
  // Shared by every test in the program, so a test sets it to 0 before counting.
  static inline int alive = 0;
  Counted() { ++alive; }
  // Declaring this copy constructor also suppresses the implicit move, so moving a payload into
  // its box counts as a copy.
  Counted(const Counted&) { ++alive; }
  ~Counted() { --alive; }
};

class WidgetReceiver : public QWidget, public ui::MessageTarget {
 public:
  explicit WidgetReceiver(QWidget* parent = nullptr) : QWidget(parent) {
    OnMessage(1130, [this](ui::MessageEvent& m) {
      log.push_back({m.msg, m.wParam, m.lParam});
      return 7;
    });
    OnMessage(1125, [this](ui::MessageEvent& m) {
      // The pointer is tested first, so a 1125 that carries no QString leaves paths as it was.
      if (const QString* p = m.Data<QString>()) paths.push_back(*p);
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QWidget::event(e); }

  struct Entry {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  std::vector<Entry> log;
  std::vector<QString> paths;
};

// Another receiver class gives the same number another meaning.
class OtherReceiver : public QObject, public ui::MessageTarget {
 public:
  OtherReceiver() {
    OnMessage(1130, [this](ui::MessageEvent&) {
      ++hits;
      return 1;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  int hits = 0;
};

}  // namespace

TEST(UiMessage, PostedMessagesArriveInOrderWithTheirParameters) {
  WidgetReceiver r;
  OtherReceiver o;
  ASSERT_TRUE(ui::Post(&r, 1130, 1, -2));
  ASSERT_TRUE(ui::Post(&r, 1130, 3, 4));
  // Same number as above: hits reaching 1 while r.log holds two entries shows that handlers belong
  // to their receiver.
  ASSERT_TRUE(ui::Post(&o, 1130, 0, 0));
  ui::Post(&r, 1125, 0, 0, std::make_unique<ui::Boxed<QString>>("/tmp/a.png"));
  EXPECT_TRUE(r.log.empty());  // nothing before the event loop runs
  QCoreApplication::processEvents();
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0].w, 1u);
  EXPECT_EQ(r.log[0].l, -2);
  EXPECT_EQ(r.log[1].w, 3u);
  EXPECT_EQ(o.hits, 1);
  ASSERT_EQ(r.paths.size(), 1u);
  EXPECT_EQ(r.paths[0], "/tmp/a.png");
}

TEST(UiMessage, PayloadIsFreedWhenTheReceiverIsGoneOrIgnoresIt) {
  Counted::alive = 0;
  {
    auto* r = new WidgetReceiver;
    // The temporary Counted dies at the end of this statement, leaving only the one in the box:
    // alive is 1.
    ui::Post(r, 1125, 0, 0, std::make_unique<ui::Boxed<Counted>>(Counted{}));
    EXPECT_EQ(Counted::alive, 1);
    delete r;  // before delivery
  }
  EXPECT_EQ(Counted::alive, 0);
  WidgetReceiver r;
  ui::Post(&r, 4242, 0, 0, std::make_unique<ui::Boxed<Counted>>(Counted{}));  // no handler
  QCoreApplication::processEvents();
  EXPECT_EQ(Counted::alive, 0);
  // Post owns the payload from the call on, so it frees it even when it refuses a null receiver.
  EXPECT_FALSE(ui::Post(nullptr, 1130, 0, 0, std::make_unique<ui::Boxed<Counted>>(Counted{})));
  EXPECT_EQ(Counted::alive, 0);
}

TEST(UiMessage, SendReturnsTheResultAndBroadcastReachesDescendants) {
  WidgetReceiver root;
  auto* child = new WidgetReceiver(&root);
  auto* grandchild = new WidgetReceiver(child);
  EXPECT_EQ(ui::Send(&root, 1130, 9, 0), 7);
  EXPECT_EQ(ui::Send(&root, 999, 0, 0), 0);
  ui::Broadcast(&root, 1130, 5, 6);
  // Broadcast tells the root as well: one entry from Send (9) and one from Broadcast (5) make two.
  EXPECT_EQ(root.log.size(), 2u);
  EXPECT_EQ(child->log.size(), 1u);
  ASSERT_EQ(grandchild->log.size(), 1u);
  EXPECT_EQ(grandchild->log[0].w, 5u);
}

// A frame tells the windows inside it, parents before children: not itself and not the windows of
// their own that it owns (a dialog over it and what is inside that). A receiver that goes while
// others are told is passed over.
TEST(UiMessage, DescendantsAreTheChildWindowsOnly) {
  struct Told : QWidget, ui::MessageTarget {
    Told(QWidget* parent, std::vector<QWidget*>& order, QWidget** victim = nullptr) : QWidget(parent) {
      OnMessage(1144, [this, &order, victim](ui::MessageEvent&) -> LRESULT {
        order.push_back(this);
        // The caller's pointer is nulled before the delete, so a second call deletes nothing and
        // the test can see that it ran.
        if (victim) delete std::exchange(*victim, nullptr);
        return 0;
      });
    }
    bool event(QEvent* e) override { return HandleMessageEvent(e) || QWidget::event(e); }
  };
  std::vector<QWidget*> order;
  QWidget* doomed = nullptr;
  Told root(nullptr, order);
  auto* first = new Told(&root, order, &doomed);
  // The plain QWidget between them is no message target; the walk has to pass through it to reach
  // inner.
  auto* inner = new Told(new QWidget(first), order);
  auto* dialog = new Told(&root, order);
  // The flag makes it a window while it keeps its parent, so it and its child must be missing from
  // the order.
  dialog->setWindowFlags(Qt::Dialog);
  new Told(dialog, order);
  // first holds the address of this variable, not its value, so assigning it now is early enough:
  // the delete comes during delivery, before doomed's turn.
  doomed = new Told(&root, order);
  new Told(doomed, order);
  auto* last = new Told(&root, order);
  ui::SendToDescendants(&root, 1144);
  EXPECT_EQ(order, (std::vector<QWidget*>{first, inner, last}));
  EXPECT_EQ(doomed, nullptr);
}

TEST(UiMessage, SendFromAWorkerRunsOnTheReceiverThread) {
  std::thread::id handlerThread;
  // Re-register to see the thread that handles it.
  struct Probe : WidgetReceiver {
    std::thread::id* seen;
    explicit Probe(std::thread::id* s) : seen(s) {
      OnMessage(77, [this](ui::MessageEvent&) {
        *seen = std::this_thread::get_id();
        return 5;
      });
    }
  } probe(&handlerThread);
  LRESULT result = 0;
  std::atomic<bool> done{false};
  // Send waits here for the receiver's thread, so that thread must keep processing events until
  // done is set; joining straight away would hang both.
  std::thread worker([&] {
    result = ui::Send(&probe, 77, 0, 0);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  EXPECT_EQ(result, 5);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(UiMessage, ExportedPostMessageFindsLiveWindowsOnly) {
  using PostFn = int (*)(HWND, UINT, WPARAM, LPARAM);
  auto post = reinterpret_cast<PostFn>(dlsym(RTLD_DEFAULT, "PostMessageW"));
  ASSERT_NE(post, nullptr);
  auto* r = new WidgetReceiver;
  HWND h = ui::HandleOf(r);
  EXPECT_EQ(ui::HandleOf(r), h);
  EXPECT_EQ(ui::FromHandle(h), r);
  std::thread worker([&] { EXPECT_EQ(post(h, 1130, 11, 12), 1); });
  // Joined before events are processed, so the message is surely queued by then.
  worker.join();
  QCoreApplication::processEvents();
  ASSERT_EQ(r->log.size(), 1u);
  EXPECT_EQ(r->log[0].w, 11u);
  delete r;
  EXPECT_EQ(ui::FromHandle(h), nullptr);
  EXPECT_EQ(post(h, 1130, 0, 0), 0);
}

TEST(UiPrompter, ScriptedAnswersAreGivenInOrder) {
  ui::ScriptedPrompter p;
  ui::ScopedPrompter scope(p);
  p.answers = {ui::IDNO};
  EXPECT_EQ(ui::MessageBox("first", ui::Icon::Question, ui::Buttons::YesNo), ui::IDNO);
  // The one scripted answer is used up, so this box gets IDOK.
  EXPECT_EQ(ui::MessageBox("second", ui::Icon::Warning), ui::IDOK);
  ASSERT_EQ(p.shown.size(), 2u);
  EXPECT_EQ(p.shown[0].text, "first");
  EXPECT_EQ(p.shown[1].icon, ui::Icon::Warning);
}
