// The nosepiece: its ".jnose" description file, the current objective at start-up, the serial
// protocols spoken to a pseudo-terminal that plays the nosepiece, and the section's buttons.
#include "app/camera/CameraNoseDlg.h"
#include "app/camera/NoseSerialPort.h"
#include "app/camera/NoseDlg.h"
#include "app/camera/NosepieceInfo.h"
#include "app/core/UserDataPath.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/TempDir.h"
#include "tests/app/TestUtil.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// Tests the nosepiece from its description file up to the section and the setup dialog.
// Description, current objective and protocol are globals, so tests that change them hold a
// KeepNosepiece. The protocol functions are checked on plain byte strings first; the section tests
// then send such bytes over a pseudo-terminal, where a click appears on the master side and a
// reply written there moves the current objective once messages are dispatched. Positions count
// from 1 on the wire and from 0 in the program. The explicit length 16 is needed because of the
// zero byte inside.
const std::string kGuid("\x3E\xB3\xDA\xF4\x52\x3B\x26\x4F\xA6\x00\x12\x56\x15\xB2\x73\x51", 16);

std::string BytesHex(const std::string& b) {
  std::string s;
  // The unsigned type matters where char is signed: A5 would otherwise print as FFFFFFA5.
  for (unsigned char c : b) s += QString::asprintf("%02X ", c).toStdString();
  if (!s.empty()) s.pop_back();
  return s;
}

// Keeps the global description and current objective for the length of a test.
struct KeepNosepiece {
  KeepNosepiece() : info(TheNosepieceInfo()), index(CurrentObjectiveIndex()), protocol(CurrentNoseProtocol()) {}
  ~KeepNosepiece() {
    TheNosepieceInfo() = info;
    CurrentObjectiveIndex() = index;
    CurrentNoseProtocol() = protocol;
  }
  NosepieceInfo info;
  int index;
  std::string protocol;
};

NosepieceInfo Described(int objectives, const char* vendor = "generic", const QString& com = "ttyS0") {
  NosepieceInfo info;
  info.com = com;
  info.vendor = vendor;
  for (int i = 0; i < objectives; ++i) info.objectives.push_back({0, QString::asprintf("%dX", 4 << i), "um"});
  return info;
}

TEST(NosepieceFile, RoundTripByteForByte) {
  KeepNosepiece keep;
  NosepieceInfo info;
  info.com = "ttyUSB0";
  info.vendor = "dalvek";
  info.electric = false;
  info.objectives = {{0.5, "10X", "µm"}, {0, "40X", "mm"}};
  const std::string bytes = NosepieceFileBytes(info);
  // The keys come out in alphabetical order whatever order the members have. A calibration is
  // stored as the eight bytes of the double in hex, lowest byte first: 0.5 is 3FE0000000000000 and
  // becomes 000000000000e03f.
  const std::string expected = kGuid +
                               "{\n"
                               "    \"com\": \"ttyUSB0\",\n"
                               "    \"electric\": false,\n"
                               "    \"vec\": [\n"
                               "        {\n"
                               "            \"name\": \"10X\",\n"
                               "            \"unit\": \"µm\",\n"
                               "            \"xy\": \"000000000000e03f\"\n"
                               "        },\n"
                               "        {\n"
                               "            \"name\": \"40X\",\n"
                               "            \"unit\": \"mm\",\n"
                               "            \"xy\": \"0000000000000000\"\n"
                               "        }\n"
                               "    ],\n"
                               "    \"vendor\": \"dalvek\"\n"
                               "}";
  EXPECT_EQ(bytes, expected);
  ASSERT_TRUE(ParseNosepieceFile(bytes));
  EXPECT_EQ(TheNosepieceInfo(), info);
  EXPECT_EQ(NosepieceFileBytes(TheNosepieceInfo()), bytes);
}

TEST(NosepieceFile, DamagedFilesAndTheirFields) {
  KeepNosepiece keep;
  auto file = [](const std::string& vec, const std::string& extra = "") {
    return kGuid + "{\"com\":\"ttyS1\",\"vendor\":\"generic\"" + extra + ",\"vec\":[" + vec + "]}";
  };
  const std::string good = R"({"name":"a","unit":"um","xy":"000000000000f03f"})";
  // A row's calibration and electric values count when the file loads. An xy of the wrong length
  // still loads, with calibration 0, while a bad digit or a missing unit rejects the whole file;
  // electric stays true unless it is a JSON false.
  struct Case {
    const char* what;
    std::string image;
    bool loads;
    double calibration;
    bool electric;
  } cases[] = {
      {"the GUID alone", kGuid, false, 0, true},
      {"another GUID", "X" + file(good).substr(1), false, 0, true},
      {"good", file(good), true, 1.0, true},
      {"xy of 15", file(R"({"name":"a","unit":"um","xy":"000000000000f03"})"), true, 0, true},
      {"xy of 17", file(R"({"name":"a","unit":"um","xy":"000000000000f03f0"})"), true, 0, true},
      {"upper-case digits", file(R"({"name":"a","unit":"um","xy":"000000000000F03F"})"), true, 1.0, true},
      {"not a hex digit", file(R"({"name":"a","unit":"um","xy":"000000000000g03f"})"), false, 0, true},
      {"manual", file(good, ",\"electric\":false"), true, 1.0, false},
      {"electric not boolean", file(good, ",\"electric\":0"), true, 1.0, true},
      {"no unit", file(R"({"name":"a","xy":"000000000000f03f"})"), false, 0, true},
      {"vec not an array", kGuid + R"({"com":"c","vendor":"v","vec":{}})", false, 0, true},
      {"not JSON", kGuid + "{\"com\":", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a description that differs from the one in the images, so a rejected file that
    // had changed something on the way would show.
    TheNosepieceInfo() = Described(3, "dalvek", "before");
    EXPECT_EQ(ParseNosepieceFile(c.image), c.loads);
    if (!c.loads) {
      EXPECT_EQ(TheNosepieceInfo(), Described(3, "dalvek", "before"));
      continue;
    }
    ASSERT_EQ(TheNosepieceInfo().objectives.size(), 1u);
    EXPECT_EQ(TheNosepieceInfo().objectives[0].calibration, c.calibration);
    EXPECT_EQ(TheNosepieceInfo().electric, c.electric);
  }
}

TEST(NosepieceFile, StartUpReadsTheFileAndTheCurrentObjective) {
  KeepNosepiece keep;
  testutil::TempDir data;
  // Must come before GetUserDataPath, which then gives a path inside the temporary folder; the
  // user's own file is not touched.
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path.string()));
  std::filesystem::path path;
  ASSERT_TRUE(GetUserDataPath(path, u".jnose"));
  NosepieceInfo info = Described(3, "dalvek");
  info.objectives[1].name.clear();
  std::ofstream(path, std::ios::binary) << NosepieceFileBytes(info);
  TempProfile profile;
  // With three objectives, a stored 7 is past the end and gives 0, a negative value gives -1 for
  // no objective, and 2 is kept.
  for (auto [stored, expected] : {std::pair{7, 0}, std::pair{-3, -1}, std::pair{2, 2}}) {
    profile->WriteInt("Settings", "CurNose", stored);
    LoadCurrentNosepiece(profile.profile.get());
    EXPECT_EQ(CurrentObjectiveIndex(), expected) << stored;
  }
  EXPECT_EQ(CurrentNoseProtocol(), "dalvek");
  // A blank name in the file is replaced by the objective's number counted from 1, so index 1
  // becomes #2.
  EXPECT_EQ(TheNosepieceInfo().objectives[1].name, "#2");
  SaveCurrentObjectiveIndex(profile.profile.get());
  EXPECT_EQ(profile->GetInt("Settings", "CurNose", -9), 2);
  // Applying the same description again writes nothing.
  std::filesystem::remove(path);
  ApplyNosepieceInfo(TheNosepieceInfo());
  EXPECT_FALSE(std::filesystem::exists(path));
  NosepieceInfo edited = TheNosepieceInfo();
  edited.objectives.pop_back();
  ApplyNosepieceInfo(edited);
  EXPECT_TRUE(std::filesystem::exists(path));
  qunsetenv("XDG_DATA_HOME");
}

TEST(NosepieceFile, VendorListByCompany) {
  auto keys = [](const std::vector<NoseVendorItem>& l) {
    std::vector<std::string> k;
    for (const auto& i : l) k.push_back(i.key);
    return k;
  };
  EXPECT_EQ(keys(BuildNoseVendorList("Some Other Company")), (std::vector<std::string>{"generic", "dalvek"}));
  EXPECT_EQ(keys(BuildNoseVendorList("Cedar Scientific Works")), std::vector<std::string>{"cedar"});
  // Case counts in the company name: in lower case it gets the general list. The vendor key below
  // is matched the same way, so Generic has no protocol.
  EXPECT_EQ(keys(BuildNoseVendorList("cedar scientific works")), (std::vector<std::string>{"generic", "dalvek"}));
  EXPECT_EQ(GetNoseProtocolForVendor("cedar"), "quenmaris");
  EXPECT_EQ(GetNoseProtocolForVendor("Generic"), std::nullopt);
}

TEST(NoseProtocol, FramesAndReplies) {
  // In both frames the last byte is the sum of those after 5A A5: in hex, 06+83+10+03+01+00+03 is
  // A0.
  EXPECT_EQ(BytesHex(nose::MoveCommand("quenmaris", 3)), "5A A5 06 83 10 03 01 00 03 A0");
  EXPECT_EQ(BytesHex(nose::PositionQuery("quenmaris")), "5A A5 06 84 10 03 01 00 00 9E");
  EXPECT_EQ(nose::MoveCommand("dalvek", 9), "WJTN 9\r");
  EXPECT_EQ(nose::PositionQuery("dalvek"), "WJTN\r");
  EXPECT_EQ(nose::MoveCommand("", 1), "");

  struct Case {
    const char* what;
    const char* protocol;
    std::string in;
    std::vector<int> positions;
    bool query;
    std::string left;
  } cases[] = {
      {"reply after noise", "quenmaris", std::string("\x00\x5A\xA5\x03\x82\x4F\x4B\x02", 8), {1}, false, ""},
      {"last byte missing", "quenmaris", std::string("\x00\x5A\xA5\x03\x82\x4F\x4B", 7), {}, false,
       std::string("\x5A\xA5\x03\x82\x4F\x4B")},
      {"two replies", "quenmaris", std::string("\x5A\xA5\x03\x82\x4F\x4B\x01\x5A\xA5\x03\x82\x4F\x4B\x03", 14), {0, 2},
       false, ""},
      {"noise keeps a header start", "quenmaris", std::string("\x11\x22\x33\x44\x55\x66\x77\x5A\xA5", 9), {}, false,
       std::string("\x5A\xA5")},
      {"noise alone", "quenmaris", std::string(300, '\x11'), {}, false, ""},
      {"dalvek position and query", "dalvek", "3\rRX\r", {2}, true, ""},
      {"dalvek other lines", "dalvek", "OK\r9", {}, false, "9"},
      {"no protocol", "", "3\r", {}, false, "3\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string buffer = c.in;
    // The buffer is passed by reference and loses what was dealt with: whole replies and noise go,
    // while the start of a possible reply stays for the bytes that follow. Without a protocol
    // nothing is taken out.
    const nose::Replies r = nose::ParseReplies(c.protocol, buffer);
    EXPECT_EQ(r.positions, c.positions);
    EXPECT_EQ(r.queryWanted, c.query);
    EXPECT_EQ(BytesHex(buffer), BytesHex(c.left));
  }
}

// A pseudo-terminal: the section opens the slave side, the test plays the nosepiece on the master.
struct Pty {
  Pty() {
    char name[128];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    termios t{};
    tcgetattr(master, &t);
    // Raw mode turns off echo and the change of a carriage return into a newline, either of which
    // would spoil the exchange, as dalvek lines end in a carriage return.
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // Bytes the section sent, waiting up to a second for `n` of them.
  std::string Read(size_t n) {
    std::string got;
    // The wait ends after five seconds and returns what came, so missing bytes show as a failed
    // comparison and not as a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char b[256];
      const ssize_t r = read(master, b, std::min(sizeof b, n - got.size()));
      if (r > 0) got.append(b, size_t(r));
    }
    return got;
  }
  bool Quiet() {
    pollfd p{master, POLLIN, 0};
    // Zero means the poll timed out, so this shows silence for 20 milliseconds and nothing beyond
    // that.
    return poll(&p, 1, 20) == 0;
  }
  void Write(const std::string& s) { ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size())); }
  // Holding a slave descriptor here keeps the terminal's other end open before the section opens
  // the port and after it closes it; -1 marks an end not opened.
  int master = -1, slave = -1;
  std::string path;
};

// Dispatches posted messages until the condition holds (or a few seconds pass).
template <class F>
bool Until(F f) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct NoseSection {
  NoseSection(const char* vendor, int objectives, const QString& com) {
    TheNosepieceInfo() = Described(objectives, vendor, com);
    CurrentNoseProtocol() = GetNoseProtocolForVendor(vendor).value_or("");
    // No current objective to begin with, so the first report, even one for position 1, is a
    // change.
    CurrentObjectiveIndex() = -1;
    nose = std::make_unique<CCameraNoseDlg>(&state);
    nose->CreateSection(545, nullptr);
    nose->resize(400, nose->height());
    nose->show();
  }
  QPushButton* Button(int i) { return qobject_cast<QPushButton*>(nose->Control(kPositionButtonIds[size_t(i)])); }
  // Declared first: it copies the globals before the constructor body overwrites them, and puts
  // them back after the section is destroyed.
  KeepNosepiece keep;
  CameraControlState state;
  std::unique_ptr<CCameraNoseDlg> nose;
};

TEST(NoseSection, QuenmarisOnAPseudoTerminal) {
  Pty pty;
  NoseSection s("generic", 4, QString::fromStdString(pty.path));
  EXPECT_FALSE(s.Button(0)->isEnabled());
  s.nose->OnTimer(1);
  ASSERT_TRUE(s.nose->PortOpen());
  EXPECT_TRUE(s.Button(3)->isEnabled());
  // Opening the port sends a query, which has to be read away before the move command below can be
  // compared.
  EXPECT_EQ(BytesHex(pty.Read(10)), BytesHex(nose::PositionQuery("quenmaris")));
  s.Button(2)->click();
  EXPECT_EQ(BytesHex(pty.Read(10)), "5A A5 06 83 10 03 01 00 03 A0");
  // The reply in two pieces.
  pty.Write(std::string("\x00\x5A\xA5\x03\x82\x4F\x4B", 7));
  // The section has to keep the first seven bytes until this one completes the reply; 2 on the
  // wire is index 1.
  pty.Write("\x02");
  EXPECT_TRUE(Until([&] { return CurrentObjectiveIndex() == 1; }));
  EXPECT_EQ(s.nose->MarkedPosition(), 1);
  // A reported position beyond the objectives is ignored.
  pty.Write(std::string("\x5A\xA5\x03\x82\x4F\x4B\x06", 7));
  // The 06 before would be index 5 of four objectives. This valid report follows it, so waiting
  // for index 0 also shows that the section got past the bad one.
  pty.Write(std::string("\x5A\xA5\x03\x82\x4F\x4B\x01", 7));
  EXPECT_TRUE(Until([&] { return CurrentObjectiveIndex() == 0; }));
  s.nose->ClosePort();
  EXPECT_FALSE(s.nose->PortOpen());
  EXPECT_FALSE(s.Button(0)->isEnabled());
}

TEST(NoseSection, DalvekAnswersAQueryRequest) {
  Pty pty;
  NoseSection s("dalvek", 4, QString::fromStdString(pty.path));
  s.nose->OpenPort(false);
  ASSERT_TRUE(s.nose->PortOpen());
  EXPECT_EQ(pty.Read(5), "WJTN\r");
  s.Button(3)->click();
  EXPECT_EQ(pty.Read(7), "WJTN 4\r");
  // The first line reports position 3, index 2; the second asks for a query, which the section
  // answers with a fresh WJTN.
  pty.Write("3\rRX\r");
  EXPECT_TRUE(Until([&] { return CurrentObjectiveIndex() == 2; }));
  EXPECT_EQ(pty.Read(5), "WJTN\r");
}

TEST(NoseSection, ManualNosepieceSendsNothingButFollowsReports) {
  Pty pty;
  NoseSection s("generic", 3, QString::fromStdString(pty.path));
  TheNosepieceInfo().electric = false;
  s.nose->OpenPort(false);
  EXPECT_EQ(pty.Read(10).size(), 10u);
  // Opening still sent the ten-byte query; with electric off it is the click that sends nothing.
  s.Button(1)->click();
  EXPECT_TRUE(pty.Quiet());
  pty.Write(std::string("\x5A\xA5\x03\x82\x4F\x4B\x02", 7));
  EXPECT_TRUE(Until([&] { return s.nose->MarkedPosition() == 1; }));
}

TEST(NoseSection, SecondMoveReplacesThePendingOneAndAQueryWaits) {
  nose::SerialPort port;  // closed: nothing takes what is queued
  port.SendReplacing("WJTN 2\r");
  // The unsent move to 2 is dropped for this one. SendIfIdle then finds something queued, so it
  // returns false and leaves the queue as it was.
  port.SendReplacing("WJTN 5\r");
  EXPECT_FALSE(port.SendIfIdle("WJTN\r"));
  EXPECT_EQ(port.Pending(), "WJTN 5\r");
}

TEST(NoseSection, ButtonsShareTheWidth) {
  KeepNosepiece keep;
  for (int n : {4, 9, 12}) {
    NoseSection s("generic", n, "");
    const int shown = std::min(n, 9);
    int total = 0;
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(s.Button(i)->isVisibleTo(s.nose.get()), i < shown) << n << " " << i;
      if (i < shown) total += s.Button(i)->width();
    }
    const int L = s.Button(0)->x();
    EXPECT_EQ(s.Button(1)->width(), s.Button(0)->width());
    EXPECT_LE(total + (shown + 1) * L, s.nose->width());
    // L serves as margin and gap, so nine buttons have ten of them. Equal whole-pixel widths leave
    // a remainder smaller than the button count, at most 8 pixels for nine buttons.
    EXPECT_GT(total + (shown + 1) * L, s.nose->width() - shown);
    // A report past the nine buttons is taken but marks none.
    s.nose->SetCurrentPosition(n - 1);
    EXPECT_EQ(s.nose->MarkedPosition(), n <= 9 ? n - 1 : -1);
  }
}

TEST(NoseSection, PortThatDoesNotOpenOrFails) {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  {
    NoseSection s("generic", 2, "/nonexistent/tty");
    // True keeps a failed opening silent, false shows the message; the two calls try the same
    // missing port.
    s.nose->OpenPort(true);
    EXPECT_TRUE(prompter.shown.empty());
    s.nose->OpenPort(false);
    ASSERT_EQ(prompter.shown.size(), 1u);
    // What failed, on which port, and why, one a line.
    const QStringList lines = prompter.shown[0].text.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], LoText("ids_noseerr"));
    EXPECT_EQ(lines[1], QString::asprintf(LoText("ids_opencom").toUtf8().constData(), "/nonexistent/tty"));
    EXPECT_FALSE(lines[2].trimmed().isEmpty());
    EXPECT_EQ(prompter.shown[0].icon, ui::Icon::Warning);
    EXPECT_FALSE(s.nose->PortOpen());
    EXPECT_TRUE(s.nose->Ready());
  }
  prompter.shown.clear();
  {
    // Held by pointer so that the test can close both ends while the section still has the port
    // open.
    auto pty = std::make_unique<Pty>();
    NoseSection s("generic", 2, QString::fromStdString(pty->path));
    s.nose->OpenPort(false);
    ASSERT_TRUE(s.nose->PortOpen());
    EXPECT_EQ(pty->Read(10).size(), 10u);
    pty.reset();  // the nosepiece goes away: the read fails
    EXPECT_TRUE(Until([&] { return !s.nose->PortOpen(); }));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_TRUE(prompter.shown[0].text.startsWith("The nosepiece does not respond."));
  }
}

}  // namespace

namespace {

TEST(NoseSetupDialog, SlotsRenameAndUnchangedOk) {
  KeepNosepiece keep;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  TheNosepieceInfo() = NosepieceInfo{};
  {
    CNoseDlg dlg;
    auto* list = dlg.findChild<QTreeWidget*>("1136");
    ASSERT_EQ(list->topLevelItemCount(), 5);
    for (int i = 0; i < 5; ++i) { EXPECT_EQ(list->topLevelItem(i)->text(0), QString("#%1").arg(i + 1)); }
    auto* slotEdit = dlg.findChild<QLineEdit*>("1039");
    EXPECT_EQ(slotEdit->maxLength(), 1);
    // Setting the text acts like typing: 1 is out of range and a is no number, so each gives its
    // own message and the list keeps five slots.
    slotEdit->setText("1");
    slotEdit->setText("a");
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text, "Please enter an integer between 2 and 9.");
    EXPECT_EQ(prompter.shown[1].text, "Please enter a whole number.");
    EXPECT_EQ(list->topLevelItemCount(), 5);
    slotEdit->setText("3");
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(dlg.Working().objectives.size(), 3u);
  }
  prompter.shown.clear();

  NosepieceInfo info = Described(3);
  TheNosepieceInfo() = info;
  CNoseDlg dlg;
  auto* list = dlg.findChild<QTreeWidget*>("1136");
  list->topLevelItem(1)->setSelected(true);
  EXPECT_TRUE(dlg.findChild<QPushButton*>("1092")->isEnabled());
  // The handler has to be in place before OnRename, which does not return until the dialog closes.
  OnModal([](QDialog* d) {
    d->findChild<QLineEdit*>("1039")->setText("16X");  // objective 3's name
    d->accept();
    // The refused name leaves the dialog open. The check passes over the entry being renamed, so
    // 8X is accepted although the list holds it.
    EXPECT_TRUE(d->isVisible());
    d->findChild<QLineEdit*>("1039")->setText("8X");  // its own name
    d->accept();
  });
  dlg.OnRename();
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_TRUE(prompter.shown[0].text.contains("16X"));
  EXPECT_EQ(dlg.Working().objectives[1].name, "8X");

  // OK without a change writes nothing.
  testutil::TempDir data;
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path.string()));
  std::filesystem::path path;
  ASSERT_TRUE(GetUserDataPath(path, u".jnose"));
  // The rename put back the same name, so the working copy equals the global description and OK
  // has nothing to store.
  dlg.OnOK();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(TheNosepieceInfo(), info);
  qunsetenv("XDG_DATA_HOME");
}

}  // namespace
