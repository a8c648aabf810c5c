// The camera pane's context menu per camera state, its commands and the two small dialogs.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CameraDialogs.h"
#include "app/shell/LibraryBinding.h"
#include "app/widgets/NameDlg.h"
#include "platform/ui/Prompter.h"
#include "tests/sim/ProbeCam.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

using namespace panetest;

namespace {

// Item texts of a menu with their ids; submenus as "[title]" followed by their items.
void Flatten(QMenu* m, std::vector<std::pair<QString, int>>& out, bool* grayed = nullptr) {
  // Actions are taken in display order and separators are dropped. A submenu title gets id 0,
  // which lets Ids tell it from a command.
  for (QAction* a : m->actions()) {
    if (a->isSeparator()) continue;
    if (a->menu()) {
      out.emplace_back("[" + a->text() + "]", 0);
      Flatten(a->menu(), out, grayed);
    } else {
      out.emplace_back(a->text(), a->data().toInt());
    }
  }
}
// Id 0 is filtered out, which removes submenu titles and also items without data, since an empty
// variant converts to 0. The order left is the one the user sees.
std::vector<int> Ids(QMenu& m) {
  std::vector<std::pair<QString, int>> items;
  Flatten(&m, items);
  std::vector<int> ids;
  for (auto& [t, id] : items)
    if (id) ids.push_back(id);
  return ids;
}
// The search goes depth first into submenus and returns null when the id is not in the menu. The
// callers use the result without a check, so they ask for ids they have just compared with the
// list.
QAction* MenuAction(QMenu* m, int id) {
  for (QAction* a : m->actions()) {
    if (a->menu())
      if (QAction* f = MenuAction(a->menu(), id)) return f;
    if (a->data().toInt() == id) return a;
  }
  return nullptr;
}

struct MenuPane : PaneFixture {
  MenuPane() { Make(); }
  // The model bytes are copied into a member, so the pointer handed to the pane stays valid after
  // this call returns. The third argument is the kind of source: 1 here for an SDK camera, while
  // other tests pass 2 for harvex, 3 for an engine device, 4 for a video file and 0 for none.
  void OpenSdk(uint64_t flags) {
    model = ModelOf(flags);
    pane->OnCameraChanged(FakeHandle(), &cam, 1, 0, model.data());
  }
  sim::ProbeCam cam;
  std::array<uint8_t, 176> model{};
};

TEST(CameraPaneMenu, ItemsFollowTheOpenCamera) {
  {
    MenuPane f;  // no camera
    QMenu m;
    f.pane->OnFillContextMenu(&m);
    EXPECT_EQ(Ids(m), (std::vector<int>{30241, 30240}));
    f.pane->OnCameraChanged(FakeHandle(), nullptr, 4, 0, nullptr);  // a video file
    QMenu v;
    f.pane->OnFillContextMenu(&v);
    EXPECT_EQ(Ids(v), (std::vector<int>{30241, 30240}));
  }
  {
    MenuPane f;  // monochrome camera without test patterns or EEPROM
    f.cam.optionsOnly = true;
    f.cam.SetAnswer(sim::Iface::ICam, 143, 0);
    f.OpenSdk(0x10);
    QMenu m;
    f.pane->OnFillContextMenu(&m);
    EXPECT_EQ(Ids(m), (std::vector<int>{31673, 31674, 31582, 30241, 30240}));
    EXPECT_FALSE(MenuAction(&m, 31674)->isEnabled());
    EXPECT_FALSE(MenuAction(&m, 31582)->isEnabled());
  }
  {
    MenuPane f;  // network camera with temperature and test patterns
    f.cam.optionsOnly = true;
    // The check mark follows the camera's current option 40 and not the last command: value 5
    // belongs to command 30712, so that item is checked and 30710 is not.
    f.cam.options[40].value = 5;
    f.cam.SetAnswer(sim::Iface::ICam, 143, 4096);
    f.OpenSdk((uint64_t(0x2000) << 32) | 0x400);
    QMenu m;
    f.pane->OnFillContextMenu(&m);
    EXPECT_EQ(Ids(m), (std::vector<int>{31673, 31674, 31582, 31679, 31684, 31231, 30710, 30711, 30712, 30713, 30714,
                                        30241, 30240}));
    EXPECT_TRUE(MenuAction(&m, 31674)->isEnabled());
    EXPECT_FALSE(MenuAction(&m, 31231)->isEnabled());  // the log is empty
    EXPECT_TRUE(MenuAction(&m, 30712)->isChecked());
    EXPECT_FALSE(MenuAction(&m, 30710)->isChecked());
    EXPECT_EQ(MenuAction(&m, 31684)->text(), "&IP Address...");
  }
}

TEST(CameraPaneMenu, TestPatternsCollapseAndExpand) {
  MenuPane f;
  f.cam.optionsOnly = true;
  f.cam.options[40] = {};
  f.OpenSdk(0);
  // The five commands write 0, 3, 5, 7 and 9 to option 40, so the value can't be computed from the
  // id by a plain offset.
  for (int id : {30710, 30711, 30712, 30713, 30714}) f.pane->OnContextMenuCommand(id);
  EXPECT_EQ(f.cam.optionWrites,
            (std::vector<std::pair<unsigned, int>>{{40, 0}, {40, 3}, {40, 5}, {40, 7}, {40, 9}}));
  f.pane->OnContextMenuCommand(30240);
  for (int g = 0; g < f.pane->Tasks()->GroupCount(); ++g) EXPECT_FALSE(f.pane->Tasks()->IsCollapsed(g));
  // Earlier posts are taken out first, so whatever the final check finds was caused by the
  // collapse.
  f.main.Take();
  f.pane->OnContextMenuCommand(30241);
  for (int g = 0; g < f.pane->Tasks()->GroupCount(); ++g) EXPECT_TRUE(f.pane->Tasks()->IsCollapsed(g));
  EXPECT_FALSE(f.main.Take().empty());  // the group check hid the overlays
}

TEST(CameraPaneMenu, ConfigurationExportReportsEveryFailure) {
  MenuPane f;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  f.pane->MutableEnv().askSavePath = [](const QString& ext, const QString&) { return "/tmp/cfg-é" + ext; };
  f.OpenSdk(0);
  // Success must stay silent, so it is tried before the failures. The two failing commands then
  // add one box apiece, which makes the total of 2 exact.
  f.cam.SetAnswer(sim::Iface::ICam, 170, S_OK);
  f.pane->OnContextMenuCommand(31673);
  EXPECT_TRUE(prompter.shown.empty());
  f.cam.SetAnswer(sim::Iface::ICam, 170, E_FAIL);
  f.pane->OnContextMenuCommand(31673);  // the file form: an error box too
  f.pane->OnContextMenuCommand(31674);
  ASSERT_EQ(prompter.shown.size(), 2u);
  EXPECT_TRUE(prompter.shown[0].text.startsWith(LoText("ids_dfcexportfail")));
}

// Blanks around the text are ignored, a 0x or 0X prefix selects hexadecimal and anything else has
// to be decimal: "0X1F" is 16 + 15 = 31, but "12ab" is refused for lack of the prefix. 4294967295
// is the largest 32-bit value; one more is refused instead of wrapping to 0.
TEST(CameraPaneMenu, EepromAddressesAreReadAsTheDialogShowsThem) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"0X1F", 31u}, {"12ab", std::nullopt}, {" 0x10 ", 16u}, {"0x", std::nullopt}, {"", std::nullopt},
      {"4294967295", 0xFFFFFFFFu}, {"4294967296", std::nullopt}, {"0x1FFFFFFFF", std::nullopt}, {"-1", std::nullopt},
      {"0x0", 0u}, {"12 3", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseEepromAddress(text), expected) << text;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  CAddressDlg dlg;
  EXPECT_EQ(dlg.Edit()->text(), "0x0");
  // The dialog has to be shown first, otherwise isVisible could not tell a refused accept from a
  // dialog that was never open.
  dlg.show();
  dlg.Edit()->setText("12ab");
  dlg.accept();
  EXPECT_TRUE(dlg.isVisible());
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text, LoText("ids_inputv"));
  dlg.Edit()->setText(" 0x10 ");
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.address, 16u);
}

TEST(CameraPaneMenu, RenameRefusesFileNameCharactersAndPostsTheListChange) {
  MenuPane f;
  f.OpenSdk(uint64_t(0x80000) << 32);
  f.cam.SetAnswer(sim::Iface::ICam, 191, S_OK);
  bool checked = false;
  // The command runs a modal dialog and does not return until it closes, so the steps are queued
  // beforehand and run inside the dialog's event loop. A failed ASSERT leaves just the lambda,
  // which is why checked is tested afterwards.
  QTimer::singleShot(0, [&] {
    auto* dlg = dynamic_cast<CNameDlg*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dlg);
    dlg->Edit()->setText("a/b");
    EXPECT_FALSE(dlg->OkButton()->isEnabled());
    dlg->Edit()->setText(QString(70, 'x'));
    EXPECT_LT(dlg->Edit()->text().size(), 64);
    dlg->Edit()->setText("Scope 2");
    EXPECT_TRUE(dlg->OkButton()->isEnabled());
    checked = true;
    dlg->accept();
  });
  f.main.Take();
  f.pane->OnContextMenuCommand(31679);
  EXPECT_TRUE(checked);
  EXPECT_EQ(f.main.Take(), (std::vector<Receiver::Msg>{{1164, 0, 0}}));
}

GigeAddressRecord g_camRecord{};
int g_writes = 0;
// Plain function pointers cannot capture, so the record lives in a global that ReadId and WriteId
// share. Both refuse a field other than "ip" or a size other than 49, which checks the arguments
// the pane passes.
HRESULT ReadId(const char16_t*, const char* field, unsigned n, void* out) {
  if (std::strcmp(field, "ip") || n != 49) return E_INVALIDARG;
  std::memcpy(out, g_camRecord.bytes, 49);
  return S_OK;
}
HRESULT WriteId(const char16_t*, const char* field, unsigned n, const void* in) {
  if (std::strcmp(field, "ip") || n != 49) return E_INVALIDARG;
  ++g_writes;
  std::memcpy(g_camRecord.bytes, in, 49);
  return S_OK;
}

TEST(CameraPaneMenu, NetworkAddressWritesOnlyAChangedRecord) {
  MenuPane f;
  KestrixApi api;
  api.gigeReadId = &ReadId;
  api.gigeWriteId = &WriteId;
  f.pane->MutableEnv().kestrix = &api;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  f.OpenSdk(uint64_t(0x2000) << 32);
  g_camRecord = {};
  g_camRecord.bytes[0] = 2;
  g_camRecord.SetWord(1, 0xC0A80105);   // 192.168.1.5
  g_camRecord.SetWord(33, 0xFFFFFF00);  // 255.255.255.0
  g_writes = 0;
  // This queues act to run once the modal dialog is open, so it must be called before the menu
  // command. The inner lambda copies act, because the parameter is gone by the time the timer
  // fires.
  auto drive = [](std::function<void(CGigenetDlg*)> act) {
    QTimer::singleShot(0, [act] {
      auto* dlg = dynamic_cast<CGigenetDlg*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dlg);
      act(dlg);
    });
  };
  drive([](CGigenetDlg* d) {
    EXPECT_EQ(d->AddressCtrl()->Part(0)->text(), "192");
    EXPECT_EQ(d->MaskCtrl()->Part(3)->text(), "0");
    d->accept();
  });
  f.pane->OnContextMenuCommand(31684);
  EXPECT_EQ(g_writes, 0);
  EXPECT_TRUE(prompter.shown.empty());
  drive([](CGigenetDlg* d) {
    d->MaskCtrl()->Part(2)->setText("0");
    d->accept();
  });
  f.pane->OnContextMenuCommand(31684);
  EXPECT_EQ(g_writes, 1);
  EXPECT_EQ(g_camRecord.Word(33), 0xFFFF0000u);
  EXPECT_EQ(g_camRecord.Word(1), 0xC0A80105u);
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text, LoText("ids_updategige"));
  // No address part filled: the dialog stays open with "ids_inputv".
  drive([&](CGigenetDlg* d) {
    // A refused accept leaves the modal loop running, so reject is needed to end it and let the
    // command return.
    for (int i = 0; i < 4; ++i) d->AddressCtrl()->Part(i)->clear();
    d->accept();
    EXPECT_TRUE(d->isVisible());
    d->reject();
  });
  f.pane->OnContextMenuCommand(31684);
  EXPECT_EQ(g_writes, 1);
  EXPECT_EQ(prompter.shown.back().text, LoText("ids_inputv"));
}

TEST(CameraPaneMenu, TemperatureLogLinesUseLocalTime) {
  const char* old = std::getenv("TZ");
  // The value is copied because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 5 March 2024 14:07:09 CET is 13:07:09 UTC; 2 January 2025 08:00:00 CET.
  const std::string text = FormatTemperatureLog({{1709644029, 305}, {1735801200, -52}});
  // A variable that was not set before is removed again, since an empty TZ is not the same as
  // none.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  // Temperatures are stored in tenths of a degree: 305 prints as 30.5 and -52 as -5.2.
  EXPECT_EQ(text, "\"20240305T14:07:09\", 30.5\n\"20250102T08:00:00\", -5.2\n");
}

TEST(CameraPaneMenu, TemperatureLogExportsAndReportsAFailedWrite) {
  MenuPane f;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  QTemporaryDir dir;
  QString target = dir.filePath("log.csv");
  // target is captured by reference, so the later assignment redirects the second export without a
  // new hook.
  f.pane->MutableEnv().askSavePath = [&](const QString&, const QString&) { return target; };
  f.OpenSdk(0x400);
  f.pane->OnContextMenuCommand(31231);  // empty: nothing
  EXPECT_FALSE(QFile::exists(target));
  f.pane->AppendTemperature(1709644029, 305);
  f.pane->OnContextMenuCommand(31231);
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Just the end of the line is compared, because the time in front depends on the zone of the
  // machine.
  EXPECT_TRUE(file.readAll().endsWith(", 30.5\n"));
  EXPECT_TRUE(prompter.shown.empty());
  target = dir.filePath("missing/folder/log.csv");
  f.pane->OnContextMenuCommand(31231);
  EXPECT_EQ(prompter.shown.size(), 1u);
}

}  // namespace
