/*
 * Pairs two arrow buttons with a text edit and keeps a number in step with it. A click moves the
 * position and, with setsBuddy, rewrites the edit; a text change that reads as an integer sets the
 * position in turn. AttachUpDown creates the control and EditWithUpDown lays it beside the edit.
 */
#include "app/widgets/UpDownField.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

CUpDownCtrl::CUpDownCtrl(QLineEdit* buddy, bool setsBuddy, QWidget* parent)
    : QWidget(parent), buddy_(buddy), setsBuddy_(setsBuddy) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  for (int d : {1, -1}) {
    auto* b = new QToolButton(this);
    b->setObjectName(d > 0 ? "up" : "down");
    b->setArrowType(d > 0 ? Qt::UpArrow : Qt::DownArrow);
    b->setAutoRepeat(true);
    box->addWidget(b);
    connect(b, &QToolButton::clicked, this, [this, d] { Step(d); });
  }
  if (buddy_)
    connect(buddy_, &QLineEdit::textChanged, this, [this](const QString& t) {
      bool ok = false;
      const int v = t.trimmed().toInt(&ok);
      // Text such as "12a" keeps the last position. A typed number is not clamped: with 0..100,
      // 250 stays until a click brings it to 100.
      if (ok) pos_ = v;
    });
}

void CUpDownCtrl::SetRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = maximum;
}

void CUpDownCtrl::SetPos(int position) { pos_ = position; }

void CUpDownCtrl::Step(int delta) {
  // The range may be given reversed, but std::clamp needs lo <= hi.
  const int lo = std::min(min_, max_), hi = std::max(min_, max_);
  // Added in 64 bits so that a step up from INT_MAX cannot overflow.
  const long long next = std::clamp<long long>(static_cast<long long>(pos_) + delta, lo, hi);
  pos_ = int(next);
  if (setsBuddy_ && buddy_) buddy_->setText(QString::number(pos_));
  if (onScroll) onScroll(pos_);
}

CUpDownCtrl* AttachUpDown(QLineEdit* edit, int id, int lo, int hi) {
  auto* upDown = new CUpDownCtrl(edit, true, edit->parentWidget());
  upDown->setObjectName(QString::number(id));
  upDown->SetRange(lo, hi);
  // The constructor's connection sees only later changes, so text already in the edit is read
  // here.
  bool ok = false;
  const int v = edit->text().trimmed().toInt(&ok);
  if (ok) upDown->SetPos(v);
  return upDown;
}

QHBoxLayout* EditWithUpDown(QLineEdit* edit, CUpDownCtrl* upDown) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(edit);
  row->addWidget(upDown);
  return row;
}
