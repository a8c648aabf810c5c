// The mouse wheel over the camera pane as a user turns it: over a slider the user has not
// focused it scrolls the pane and leaves the slider's value; a focused slider takes the wheel.
#include "app/camera/TaskGroupPane.h"

#include <QApplication>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A wheel notch down at the middle of the widget, delivered to it as to the widget under the
// pointer.
void WheelDown(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(w, &e);
}

TEST(TaskGroupPaneWheel, TheWheelScrollsThePaneUnlessTheSliderHasFocus) {
  CTaskGroupPane pane;
  pane.resize(240, 200);
  // Two groups of tall sections, so that the pane has something to scroll; a slider in each
  // (one built before its section joins the pane, one added once it is shown).
  QSlider* sliders[2] = {};
  for (int g = 0; g < 2; ++g) {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    if (g == 0) sliders[0] = new QSlider(Qt::Horizontal, section), layout->addWidget(sliders[0]);
    layout->addStretch(1);
    pane.AddWindowTask(pane.AddGroup(QString("Group %1").arg(g), QIcon()), section, 300, 0);
    if (g == 1) {
      pane.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
      sliders[1] = new QSlider(Qt::Horizontal, section);
      layout->insertWidget(0, sliders[1]);
      sliders[1]->show();
    }
  }
  QApplication::processEvents();
  pane.activateWindow();
  QApplication::processEvents();
  for (QSlider* s : sliders) {
    s->setRange(0, 100);
    s->setValue(50);
  }
  QScrollBar* bar = pane.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    pane.setFocus();
    pane.ensureWidgetVisible(sliders[i]);
    const int before = bar->value();
    WheelDown(sliders[i]);
    EXPECT_EQ(sliders[i]->value(), 50) << "a slider without focus keeps its value";
    EXPECT_GT(bar->value(), before) << "the pane scrolls";
    // The user tabs to the slider (or clicks it): now the wheel moves it, and not the pane.
    sliders[i]->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(sliders[i]->hasFocus());
    const int scrolled = bar->value();
    WheelDown(sliders[i]);
    EXPECT_NE(sliders[i]->value(), 50);
    EXPECT_EQ(bar->value(), scrolled);
    sliders[i]->setValue(50);
  }
}

}  // namespace
