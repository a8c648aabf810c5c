// Base of the tests that run in a shown main window: the window over the test's profile, image
// windows opened into it, commands posted to it and their states asked as a menu asks them.
// Message boxes go to a scripted prompter. Every image window is closed without asking and the
// shared view state is reset afterwards.
#pragma once

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/AppContext.h"
#include "app/frame/Globals.h"
#include "app/core/PackedDib.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_currentToolMode = 0;
    g_currentToolKind = 0;
    frame_ = MakeShownMainFrame(profile_, astronomy_);
    ASSERT_TRUE(frame_);
    // As start-up does: the modules' context carries the profile and the edition.
    Env().app->profile = profile_.profile.get();
    Env().app->astronomy = astronomy_;
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
  }
  void TearDown() override {
    prompter_.reset();
    CloseAllFrames(frame_.get());
    PumpEvents();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().app->profile = nullptr;
    Env().app->astronomy = false;
    Env().profile = nullptr;
    Env().astronomy = false;
    g_currentToolMode = 0;
    g_currentToolKind = 0;
  }

  // An image window (the window takes the image), at a zoom of num/den when num is set.
  static CScopeView* ImageWindow(PackedDib* image, int num = 0, int den = 1) {
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "*window");
    if (v && num > 0) v->SetZoomRatio(num, den);
    PumpEvents();
    return v;
  }
  // The state a menu shows for a command of the active window.
  static CommandState State(uint32_t id) {
    CommandState s;
    EXPECT_TRUE(QueryCommandState(id, s)) << id;
    return s;
  }
  // A command as a menu sends it.
  static void Command(uint32_t id) {
    ui::Post(g_mainFrame.data(), msg::kCommand, id);
    PumpEvents();
  }
  // Mouse input on a view's client area; a move carries the left button when `held`.
  static void Press(CScopeView* v, QPoint p, Qt::MouseButton b = Qt::LeftButton) { Mouse(v, QEvent::MouseButtonPress, p, b, b); }
  static void Release(CScopeView* v, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    Mouse(v, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
  }
  static void Move(CScopeView* v, QPoint p, bool held = true) {
    Mouse(v, QEvent::MouseMove, p, Qt::NoButton, held ? Qt::LeftButton : Qt::NoButton);
  }

  // The client point of an image pixel (its top-left corner) at the view's zoom.
  static QPoint ClientOf(const CScopeView* v, QPoint pixel) {
    return v->GetImageRect().topLeft() - v->ScrollPosition() +
           QPoint(pixel.x() * v->ZoomNum() / v->ZoomDen(), pixel.y() * v->ZoomNum() / v->ZoomDen());
  }

  bool astronomy_ = false;
  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  // Message boxes are answered from here.
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;

 private:
  static void Mouse(CScopeView* v, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QWidget* w = v->viewport();
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, {});
    QApplication::sendEvent(w, &e);
  }
};
