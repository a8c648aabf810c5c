// Still image windows in a shown main frame with the real undo history, for the image commands
// and their dialogs.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "app/core/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/view/DibFunctions.h"
#include "app/view/OpenImageViews.h"
#include "app/core/PddllKey.h"
#include "app/view/ImageCommands.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/view/MainFrameFixture.h"

namespace image_commands_test {

// One turn of the mouse wheel over the middle of a widget.
inline void Wheel(QWidget* w, int delta) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(w, &e);
}

// An image of the bit count with varied pixel bytes; palette images get a colour table (grey when
// `greyTable`).
inline PackedDib* Patterned(unsigned bits, int w = 24, int h = 16, bool greyTable = false) {
  PackedDib* d = PackedDib::Create(w, h, bits);
  if (!d) return nullptr;
  uint8_t* p = d->Bits();
  for (size_t i = 0; i < d->PixelBytes(); ++i) p[i] = uint8_t(i * 37 + 11 + i / 97);
  if (const int n = PackedDib::PaletteEntryCount(d)) {
    RGBQUAD* t = d->Table();
    for (int i = 0; i < n; ++i) {
      const uint8_t v = uint8_t(i * 255 / (n - 1));
      t[i] = greyTable ? RGBQUAD{v, v, v, 0} : RGBQUAD{v, uint8_t(255 - v), uint8_t(v * 3), 0};
    }
  }
  return d;
}

// Opens the file by the user's path; the view of its new window, or null when none stayed open.
inline CScopeView* OpenInView(const QString& path) {
  CScopeFrame* f = OpenImageFile(path);
  PumpEvents();
  for (CScopeView* v : OpenImageViews())
    if (f && v->Frame() == f) return v;
  return nullptr;
}

inline std::vector<uint8_t> Bytes(const PackedDib* d) {
  const auto* b = reinterpret_cast<const uint8_t*>(d);
  return std::vector<uint8_t>(b, b + PackedDib::BlockSize(d));
}

class ImageCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitUndoRegistry();
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    Env().profile = profile_.profile.get();
    PddllKey::Open(profile_.profile.get());
    ui::SetPrompter(&prompter_);
  }
  void TearDown() override {
    ui::SetPrompter(nullptr);
    CloseAllFrames(frame_.get());
    PumpEvents();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    PddllKey::Open(nullptr);
  }
  CScopeView* Window(PackedDib* image) {
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "*t");
    PumpEvents();
    // A new untitled image counts as modified; start clean so that the commands' marks show.
    if (v) v->SetModified(false);
    return v;
  }
  // Runs the command with `act` driving its modal dialog.
  static void Run(CScopeView* v, uint32_t id, std::function<void(QDialog*)> act = nullptr) {
    if (act) OnModal(act);
    ASSERT_TRUE(OnImageCommand(v, id));
    PumpEvents();
  }
  static size_t Steps(CScopeView* v) { return FindUndoHistory(v).steps.size(); }
  static QString LastCaption(CScopeView* v) {
    const UndoHistory& h = FindUndoHistory(v);
    return h.steps.empty() ? QString() : QString::fromStdU16String(h.steps.back().caption);
  }
  static bool Modified(CScopeView* v) { return v->Flags() & CScopeView::kImageModified; }
  template <typename T>
  static T* Child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }

  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  ui::ScriptedPrompter prompter_;
};

}  // namespace image_commands_test
