/*
 * Builds a scrolling column of groups, each a box with a header button above a body that holds its
 * tasks. Groups are addressed by their index in groups_, and a header click toggles the collapsed
 * flag, applies it and then tells the owner through a callback. Task windows are only borrowed:
 * they are placed in a body while shown here and detached before that body is emptied or
 * destroyed. An event filter on these windows and their sliders sends the wheel to the pane's
 * scroll bar unless the slider has focus.
 */
#include "app/camera/TaskGroupPane.h"

#include <QAbstractSlider>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The widget style draws the parts of a task pane by their "taskPanePart" property: "pane" behind
// the groups, "group" behind a group's tasks, "caption" a group's header. This area asks it for
// its background as a style-drawn widget does.
class TaskArea : public QWidget {
 public:
  TaskArea(const char* part, QWidget* parent) : QWidget(parent) { setProperty("taskPanePart", part); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOption o;
    o.initFrom(this);
    QPainter p(this);
    // The widget is passed along so that the style can read its taskPanePart property.
    style()->drawPrimitive(QStyle::PE_Widget, &o, &p, this);
  }
};

}  // namespace

CTaskGroupPane::CTaskGroupPane(QWidget* parent) : QScrollArea(parent), content_(new TaskArea("pane", nullptr)) {
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout_ = new QVBoxLayout(content_);
  layout_->setContentsMargins(4, 4, 4, 4);
  layout_->setSpacing(4);
  // The stretch stays the last item and takes up the spare height, which keeps the groups packed
  // at the top.
  layout_->addStretch(1);
  // The scroll area takes ownership of the content here, which is why it was created without a
  // parent. Its layout is set beforehand, as QScrollArea needs it for sizing.
  setWidget(content_);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (onScrolled) onScrolled();
  });
}

int CTaskGroupPane::AddGroup(const QString& caption, const QIcon& icon) {
  Group g;
  g.box = new QWidget(content_);
  auto* v = new QVBoxLayout(g.box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  g.header = new QToolButton(g.box);
  g.header->setProperty("taskPanePart", "caption");
  // Captions are shown as they stand: "Capture & Resolution" has no keyboard mnemonic.
  g.header->setText(QString(caption).replace('&', "&&"));
  g.header->setIcon(icon);
  g.header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  g.header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  g.header->setAutoRaise(true);
  // The number is the group's index at creation; removing an earlier group does not rename it.
  g.header->setObjectName(QString("group_%1").arg(groups_.size()));
  v->addWidget(g.header);
  g.body = new TaskArea("group", g.box);
  g.bodyLayout = new QVBoxLayout(g.body);
  g.bodyLayout->setContentsMargins(0, 0, 0, 0);
  g.bodyLayout->setSpacing(0);
  v->addWidget(g.body);
  // Inserts before the stretch: with two groups the layout has 3 items, so the new box goes to
  // position 2.
  layout_->insertWidget(layout_->count() - 1, g.box);
  QToolButton* header = g.header;
  // The header is captured instead of the index, because RemoveGroup shifts the indexes of later
  // groups. The current index is looked up at each click.
  connect(header, &QToolButton::clicked, this, [this, header] {
    for (size_t i = 0; i < groups_.size(); ++i)
      if (groups_[i].header == header) {
        CollapseGroup(int(i), !groups_[i].collapsed);
        if (onGroupClicked) onGroupClicked(int(i));
        // Leaves at once, since the callback may have changed groups_ and the loop must not go on
        // over it.
        return;
      }
  });
  groups_.push_back(g);
  return int(groups_.size()) - 1;
}

void CTaskGroupPane::AddWindowTask(int group, QWidget* window, int height, int userData) {
  if (group < 0 || group >= GroupCount() || !window) return;
  Group& g = groups_[size_t(group)];
  window->setParent(g.body);
  window->setFixedHeight(height);
  g.bodyLayout->addWidget(window);
  // The group remembers one window, the last one given. That is the window RemoveAllTasks and
  // RemoveGroup detach instead of destroying.
  g.window = window;
  g.userData = userData;
  // Changing the parent hides a widget, so its visibility has to be set again, following the
  // group's state.
  window->setVisible(!g.collapsed);
  // Sections build or rebuild their controls when shown: look for sliders then too.
  window->installEventFilter(this);
  WatchSliders(window);
}

void CTaskGroupPane::WatchSliders(QWidget* window) {
  for (QAbstractSlider* s : window->findChildren<QAbstractSlider*>()) {
    s->removeEventFilter(this);  // once each
    s->installEventFilter(this);
    // Clicked or tabbed to, a slider takes focus, and with it the wheel.
    if (s->focusPolicy() == Qt::WheelFocus) s->setFocusPolicy(Qt::StrongFocus);
  }
}

bool CTaskGroupPane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest) {
    // A rescan on show or on a new layout finds sliders created after the window was added.
    if (auto* w = qobject_cast<QWidget*>(watched); w && !qobject_cast<QAbstractSlider*>(w)) WatchSliders(w);
  } else if (event->type() == QEvent::Wheel) {
    // The pane's own scroll bars are sliders too: only those of the sections are meant.
    if (auto* s = qobject_cast<QAbstractSlider*>(watched); s && !s->hasFocus() && content_->isAncestorOf(s)) {
      QCoreApplication::sendEvent(verticalScrollBar(), event);
      // Returning true keeps the event from the slider, which would otherwise move as well.
      return true;
    }
  }
  // QScrollArea watches its content widget through this same function to follow its size, so other
  // events must reach the base class.
  return QScrollArea::eventFilter(watched, event);
}

void CTaskGroupPane::AddTextTask(int group, const QString& text, const QIcon& icon, int command) {
  if (group < 0 || group >= GroupCount()) return;
  Group& g = groups_[size_t(group)];
  QWidget* w;
  // Tested before the command, so an empty text gives a 4-pixel gap even with a command id.
  if (text.isEmpty()) {
    w = new QWidget(g.body);
    w->setFixedHeight(4);
  } else if (command) {
    auto* b = new QToolButton(g.body);
    b->setText(text);
    b->setIcon(icon);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setObjectName(QString("task_%1").arg(command));
    connect(b, &QToolButton::clicked, this, [this, command] {
      if (onTaskCommand) onTaskCommand(command);
    });
    w = b;
  } else {
    w = new QLabel(text, g.body);  // no command: the style's text colour
  }
  g.bodyLayout->addWidget(w);
  // Spacers are recorded too, so TextTasks lists the tasks as they were added.
  g.texts.emplace_back(text, command);
}

void CTaskGroupPane::RemoveAllTasks(int group) {
  if (group < 0 || group >= GroupCount()) return;
  Group& g = groups_[size_t(group)];
  // takeAt hands the layout item over to the caller and returns null once the layout is empty.
  // Deleting an item does not delete its widget, so the two are dealt with separately.
  while (QLayoutItem* item = g.bodyLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      if (w == g.window) {
        // Without a parent the window survives the deletion of the group's box, and it is then up
        // to its owner. It is hidden because a widget without a parent is a top-level window.
        w->hide();
        w->setParent(nullptr);
      } else {
        delete w;
      }
    }
    delete item;
  }
  g.window = nullptr;
  g.texts.clear();
}

void CTaskGroupPane::RemoveGroup(int group) {
  if (group < 0 || group >= GroupCount()) return;
  Group& g = groups_[size_t(group)];
  // The window must leave the box first, because deleting the box destroys its children.
  if (g.window) {
    g.window->hide();
    g.bodyLayout->removeWidget(g.window);
    g.window->setParent(nullptr);
    g.window = nullptr;
  }
  delete g.box;
  // Later groups move down by one: after removing group 1 of four, the former groups 2 and 3 are 1
  // and 2. Indexes kept by callers must be adjusted.
  groups_.erase(groups_.begin() + group);
}

bool CTaskGroupPane::IsCollapsed(int group) const {
  // An index out of range counts as collapsed.
  return group < 0 || group >= GroupCount() || groups_[size_t(group)].collapsed;
}

// Does not call onGroupClicked, which is kept for clicks on the header.
void CTaskGroupPane::CollapseGroup(int group, bool collapse) {
  if (group < 0 || group >= GroupCount()) return;
  groups_[size_t(group)].collapsed = collapse;
  Apply(groups_[size_t(group)]);
}

void CTaskGroupPane::Apply(Group& g) {
  g.body->setVisible(!g.collapsed);
  // Showing the body alone is not enough: a window added while the group was collapsed was hidden
  // itself and would stay so.
  if (g.window) g.window->setVisible(!g.collapsed);
}

int CTaskGroupPane::GroupUserData(int group) const {
  // Gives -1 for an index out of range, and 0 for a group that has not been given a window task.
  return group < 0 || group >= GroupCount() ? -1 : groups_[size_t(group)].userData;
}

QWidget* CTaskGroupPane::GroupWindow(int group) const {
  return group < 0 || group >= GroupCount() ? nullptr : groups_[size_t(group)].window;
}

QString CTaskGroupPane::GroupCaption(int group) const {
  // Undoes the doubling from AddGroup: "Capture && Resolution" on the button comes back as
  // "Capture & Resolution".
  return group < 0 || group >= GroupCount() ? QString() : groups_[size_t(group)].header->text().replace("&&", "&");
}

QToolButton* CTaskGroupPane::GroupHeader(int group) const {
  return group < 0 || group >= GroupCount() ? nullptr : groups_[size_t(group)].header;
}

std::vector<std::pair<QString, int>> CTaskGroupPane::TextTasks(int group) const {
  return group < 0 || group >= GroupCount() ? std::vector<std::pair<QString, int>>{} : groups_[size_t(group)].texts;
}
