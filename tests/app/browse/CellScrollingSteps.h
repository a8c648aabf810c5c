// Drives a view of cells as a person does, by keys sent to the focused widget and by wheel
// notches, and checks where it scrolls: Page Down by the whole rows that fit, the wheel by a row
// per notch, End to the last row's bottom edge.
#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace browsetest {

inline void ExpectCellScrolling(QAbstractScrollArea& view, int cellHeight, int rows) {
  view.activateWindow();
  view.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.window()));
  QWidget* focus = QApplication::focusWidget();
  ASSERT_TRUE(focus);
  QScrollBar* v = view.verticalScrollBar();
  const int height = view.viewport()->height();
  const int page = std::max(1, height / cellHeight) * cellHeight;
  const int bottom = rows * cellHeight - height;
  ASSERT_GT(bottom, 2 * page) << "the test needs more rows than two pages";
  struct Step {
    int key;
    int notches;  // a wheel turn instead of a key (downwards positive)
    int expected;
  };
  const Step steps[] = {{Qt::Key_PageDown, 0, page},       {Qt::Key_PageDown, 0, 2 * page},
                        {Qt::Key_PageUp, 0, page},         {Qt::Key_End, 0, bottom},
                        {Qt::Key_Home, 0, 0},              {0, 1, cellHeight},
                        {0, 2, 3 * cellHeight},            {0, -1, 2 * cellHeight},
                        {Qt::Key_Down, 0, 2 * cellHeight + std::max(1, cellHeight / 10)}};
  for (const Step& s : steps) {
    if (s.key) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key(s.key));
    } else {
      const QPoint at = view.viewport()->rect().center();
      QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * s.notches), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(view.viewport(), &wheel);
    }
    EXPECT_EQ(v->value(), s.expected) << "key " << s.key << ", notches " << s.notches;
  }
}

}  // namespace browsetest
