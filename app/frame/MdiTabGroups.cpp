/*
 * Spreads the MDI windows over one or more tabbed areas that share a splitter, and moves windows
 * between them. The list of groups and the splitter's children are kept in the same order, so an
 * index means the same place in both. Activation signals from each area decide which group is
 * active, and the create and move commands work from that group's active window. Groups left empty
 * are removed, except the first, which stays for the life of the object.
 */
#include "app/frame/MdiTabGroups.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSplitter>
#include <QTimer>

MdiTabGroups::MdiTabGroups(QMdiArea* first, QWidget* parent) : QObject(parent), splitter_(new QSplitter(parent)) {
  splitter_->setObjectName("mdigroups");
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(first);
  groups_.push_back(first);
  active_ = first;
  Watch(first);
}

QWidget* MdiTabGroups::Widget() const { return splitter_; }

int MdiTabGroups::IndexOf(const QObject* area) const {
  for (int i = 0; i < Count(); ++i)
    if (groups_[i] == area) return i;
  return -1;
}

// Before any activation is recorded the constructor's area answers; the list holds at least that
// one.
QMdiArea* MdiTabGroups::ActiveGroup() const { return active_ ? active_.data() : groups_.front(); }

QMdiSubWindow* MdiTabGroups::CurrentTab(QMdiArea* group) {
  if (!group) return nullptr;
  if (QMdiSubWindow* s = group->activeSubWindow()) return s;
  return group->currentSubWindow();
}

QMdiSubWindow* MdiTabGroups::ActiveSubWindow() const { return ActiveGroup()->activeSubWindow(); }

QList<QMdiSubWindow*> MdiTabGroups::AllSubWindows() const {
  QList<QMdiSubWindow*> all;
  for (QMdiArea* g : groups_) all += g->subWindowList();
  return all;
}

void MdiTabGroups::Watch(QMdiArea* area) {
  connect(area, &QMdiArea::subWindowActivated, this, [this, area](QMdiSubWindow* sub) {
    if (sub) active_ = area;
    // A closing window leaves its group empty only after it is gone.
    if (!sub && !moving_) QTimer::singleShot(0, this, [this] { DropEmptyGroups(); });
  });
}

QMdiArea* MdiTabGroups::AddGroup(int at) {
  QMdiArea* first = groups_.front();
  auto* area = new QMdiArea;
  area->setObjectName(first->objectName());
  area->setViewMode(QMdiArea::TabbedView);
  area->setTabsClosable(first->tabsClosable());
  area->setTabsMovable(first->tabsMovable());
  area->setActivationOrder(first->activationOrder());
  area->setBackground(first->background());
  splitter_->insertWidget(at, area);
  groups_.insert(at, area);
  Watch(area);
  return area;
}

// The flag is up during the move because taking the last window out can signal a null activation,
// which would otherwise schedule a cleanup midway. Callers that may empty the source group must
// therefore clean up themselves, as MoveActive does.
void MdiTabGroups::MoveWindow(QMdiSubWindow* sub, QMdiArea* to) {
  moving_ = true;
  if (QMdiArea* from = sub->mdiArea()) from->removeSubWindow(sub);
  to->addSubWindow(sub);
  sub->showMaximized();
  to->setActiveSubWindow(sub);
  active_ = to;
  moving_ = false;
}

bool MdiTabGroups::CanCreateGroup(Qt::Orientation o) const {
  QMdiArea* g = ActiveGroup();
  if (!g->activeSubWindow() || g->subWindowList().size() < 2) return false;
  // Horizontal groups lie one above the other, vertical ones side by side.
  const Qt::Orientation split = o == Qt::Horizontal ? Qt::Vertical : Qt::Horizontal;
  // One splitter has one orientation, so once there are two groups further ones can only go the
  // same way.
  return Count() == 1 || splitter_->orientation() == split;
}

bool MdiTabGroups::NewGroup(Qt::Orientation o) {
  if (!CanCreateGroup(o)) return false;
  QMdiSubWindow* sub = ActiveSubWindow();
  splitter_->setOrientation(o == Qt::Horizontal ? Qt::Vertical : Qt::Horizontal);
  QMdiArea* area = AddGroup(IndexOf(ActiveGroup()) + 1);
  MoveWindow(sub, area);
  // The splitter treats sizes as relative weights, so 1, 1, 1 gives three equal shares.
  QList<int> sizes;
  for (int i = 0; i < Count(); ++i) sizes << 1;
  splitter_->setSizes(sizes);
  return true;
}

bool MdiTabGroups::CanMove(bool next) const {
  const int i = IndexOf(ActiveGroup());
  const int to = next ? i + 1 : i - 1;
  return ActiveSubWindow() && to >= 0 && to < Count();
}

bool MdiTabGroups::MoveActive(bool next) {
  if (!CanMove(next)) return false;
  QMdiArea* to = groups_[IndexOf(ActiveGroup()) + (next ? 1 : -1)];
  MoveWindow(ActiveSubWindow(), to);
  DropEmptyGroups();
  return true;
}

void MdiTabGroups::DropEmptyGroups() {
  if (Count() > 1 && groups_.front()->subWindowList().isEmpty()) {
    // The first area stays: it takes the windows of the second.
    QMdiArea* second = groups_[1];
    const auto windows = second->subWindowList();
    for (QMdiSubWindow* s : windows) MoveWindow(s, groups_.front());
  }
  // Runs backwards so that taking out group 2 leaves indexes 1 and 0 valid.
  for (int i = Count() - 1; i > 0; --i) {
    if (!groups_[i]->subWindowList().isEmpty()) continue;
    QMdiArea* gone = groups_.takeAt(i);
    if (active_ == gone) active_ = groups_[i - 1];
    gone->deleteLater();
    gone->hide();
  }
}
