/*
 * Builds a status bar from labels, one per pane descriptor, and finds them again by the id kept in
 * their paneId property. SetIndicators replaces the whole set, so texts, tips, progress and
 * pointers got from Pane do not outlive that call. The setters do nothing for an id that has no
 * pane. Mouse events are turned into a pane id by PaneAt and posted to the owner, or to the parent
 * while no owner is set.
 */
#include "app/frame/StatusBar.h"

#include <algorithm>

#include "app/core/CommandIds.h"
#include "app/widgets/Styles.h"
#include "platform/ui/Message.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

// A pane that can show a progress bar with its text centred over it.
class StatusPaneLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // While total is below 1 the pane paints as an ordinary label.
  int total = 0, value = 0;

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (total < 1) return QLabel::paintEvent(e);
    QPainter p(this);
    const QRect r = contentsRect();
    if (r.isEmpty()) return;
    // The product is taken in 64 bits so that it cannot overflow, and the clamp keeps the bar
    // inside the pane. Width 200, value 30 and total 120 fill 50 pixels.
    const int filled = int(int64_t(r.width()) * std::clamp(value, 0, total) / total);
    p.fillRect(QRect(r.left(), r.top(), filled, r.height()), StatusProgressColor(palette()));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
  }
};

}  // namespace

CMFCStatusBarMoreClick::CMFCStatusBarMoreClick(QWidget* parent) : QStatusBar(parent) {
  setObjectName("statusbar_59393");
  setSizeGripEnabled(false);
}

void CMFCStatusBarMoreClick::SetIndicators(const std::vector<StatusPane>& panes) {
  for (QLabel* l : panes_) {
    // removeWidget only takes the label out of the layout; the label still has to be deleted.
    removeWidget(l);
    delete l;
  }
  panes_.clear();
  for (const StatusPane& p : panes) {
    auto* l = new StatusPaneLabel(this);
    l->setObjectName(QString("pane_%1").arg(p.id));
    l->setProperty("paneId", p.id);
    l->setFrameStyle(QFrame::Panel | QFrame::Raised);
    l->setMinimumWidth(p.width);
    // Equal minimum and maximum widths fix the size of a pane that does not stretch.
    if (!p.stretch) l->setMaximumWidth(p.width);
    addWidget(l, p.stretch ? 1 : 0);
    l->show();
    panes_.push_back(l);
  }
}

std::vector<uint32_t> CMFCStatusBarMoreClick::PaneIds() const {
  std::vector<uint32_t> ids;
  for (QLabel* l : panes_) ids.push_back(l->property("paneId").toUInt());
  return ids;
}

QLabel* CMFCStatusBarMoreClick::Pane(uint32_t id) const {
  for (QLabel* l : panes_)
    if (l->property("paneId").toUInt() == id) return l;
  return nullptr;
}

void CMFCStatusBarMoreClick::SetPaneText(uint32_t id, const QString& text) {
  if (QLabel* l = Pane(id)) l->setText(text);
}

void CMFCStatusBarMoreClick::SetPaneTip(uint32_t id, const QString& tip) {
  if (QLabel* l = Pane(id)) l->setToolTip(tip);
}

void CMFCStatusBarMoreClick::SetPaneProgressTotal(uint32_t id, int total) {
  // The cast holds because SetIndicators alone fills panes_, and with this type only; a null
  // pointer stays null.
  if (auto* l = static_cast<StatusPaneLabel*>(Pane(id))) {
    l->total = std::max(0, total);
    // A new total restarts the bar, so the total has to be set before the value.
    l->value = 0;
    l->update();
  }
}

void CMFCStatusBarMoreClick::SetPaneProgress(uint32_t id, int value) {
  if (auto* l = static_cast<StatusPaneLabel*>(Pane(id))) {
    // Kept as given, and PaneProgress returns it so; only painting clamps it.
    l->value = value;
    l->update();
  }
}

int CMFCStatusBarMoreClick::PaneProgressTotal(uint32_t id) const {
  auto* l = static_cast<StatusPaneLabel*>(Pane(id));
  return l ? l->total : 0;
}

int CMFCStatusBarMoreClick::PaneProgress(uint32_t id) const {
  auto* l = static_cast<StatusPaneLabel*>(Pane(id));
  return l ? l->value : 0;
}

uint32_t CMFCStatusBarMoreClick::PaneAt(const QPoint& p) const {
  for (QLabel* l : panes_)
    if (l->isVisible() && l->geometry().contains(p)) return l->property("paneId").toUInt();
  return 0;
}

void CMFCStatusBarMoreClick::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    const QPoint p = e->position().toPoint();
    if (uint32_t id = PaneAt(p)) {
      QObject* target = owner_ ? owner_ : parent();
      // The point, relative to the status bar, is packed with x in the low 16 bits and y in the
      // next 16: x 300, y 10 gives 655660.
      ui::Post(target, msg::kPaneRightClick, id, static_cast<LPARAM>((p.x() & 0xFFFF) | ((p.y() & 0xFFFF) << 16)));
    }
  }
  QStatusBar::mouseReleaseEvent(e);
}

void CMFCStatusBarMoreClick::mouseDoubleClickEvent(QMouseEvent* e) {
  if (uint32_t id = PaneAt(e->position().toPoint())) ui::Post(owner_ ? owner_ : parent(), msg::kCommand, id, 0);
  QStatusBar::mouseDoubleClickEvent(e);
}
