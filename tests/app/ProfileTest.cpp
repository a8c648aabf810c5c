/*
 * Writes raw values into a temporary settings store and checks what the typed readers make of
 * them. Profile places entries under company and product and keeps their type; the Read functions
 * on top of it clamp numbers, clean texts and fill in defaults that depend on the edition. Most
 * tests take a fresh TempProfile, so that a stored value cannot influence another case. The
 * machine settings test instead opens a real store from a directory named by an environment
 * variable. The last test needs no store, as it checks a plain calculation.
 */
#include "app/shell/Settings.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

TEST(Profile, ValuesLiveUnderCompanyAndProductAndKeepTheirType) {
  TempProfile p;
  EXPECT_TRUE(p->WriteInt("Settings", "FrontEnd", 7));
  EXPECT_TRUE(p->WriteString("Settings", "External", "/usr/bin/gimp"));
  // Reads the store underneath directly. The product appears twice in the path, and the lower-case
  // "frontend" finds the entry written as "FrontEnd", so names ignore case.
  auto v = p.store->Get(reg::Scope::User, "Software\\TestCompany\\TestProduct\\TestProduct\\Settings", "frontend");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, reg::Type::Dword);
  EXPECT_EQ(p->GetInt("settings", "FRONTEND", 0), 7);
  EXPECT_EQ(p->GetString("Settings", "External", ""), "/usr/bin/gimp");
  // A value of another type gives the default.
  EXPECT_EQ(p->GetInt("Settings", "External", 42), 42);
  EXPECT_EQ(p->GetString("Settings", "FrontEnd", "dflt"), "dflt");
}

TEST(Profile, MachineSwitchesAreReadOnlyForTheApplication) {
  QTemporaryDir dir;
  {
    // Fills the machine file through a separate registry object, which is gone before the
    // application store opens the same file.
    reg::Registry setup(dir.filePath("machine.ini").toStdString(), {}, true);
    ASSERT_EQ(setup.Set(reg::Scope::Machine, "SYSTEM", "Magic", reg::Value::Dword(0x5C3E91)), 0);
  }
  // The variable is needed only while the store opens. It is removed at once so that later code in
  // this process does not pick up the temporary directory.
  qputenv("QUARVEL_REGISTRY_DIR", dir.path().toUtf8());
  auto store = Profile::OpenApplicationStore();
  qunsetenv("QUARVEL_REGISTRY_DIR");
  Profile p(*store, "C", "P");
  EXPECT_EQ(p.MachineDword("Magic"), 0x5C3E91u);
  // Set returns 0 on success, so any other value means that the write was refused.
  EXPECT_NE(store->Set(reg::Scope::Machine, "SYSTEM", "Magic", reg::Value::Dword(1)), 0);
}

namespace {

struct ClampCase {
  const char* section;
  const char* entry;
  int stored;
  int expected;
};

// Runs every reader and picks one result by its "section\entry" key, so the tables below need only
// names and numbers. A key that is not in the map makes at() throw, so a new case needs an entry
// here too.
int ReadClamped(const Profile& p, const ClampCase& c, bool astronomy) {
  const std::string key = std::string(c.section) + "\\" + c.entry;
  const StartupSettings s = ReadStartupSettings(p, astronomy, 0, 0);
  const SequenceSettings q = ReadSequenceSettings(p);
  const RecordSettings r = ReadRecordSettings(p, astronomy);
  const ViewSettings v = ReadViewSettings(p);
  const OtherSettings o = ReadOtherSettings(p);
  const CountSettings n = ReadCountSettings(p);
  const std::map<std::string, int> all = {
      {"Settings\\FrontEnd", s.frontEnd},       {"Settings\\BackEnd", s.backEnd},
      {"Settings\\imageInterp", s.imageInterp}, {"Settings\\UIStyle", s.uiStyle},
      {"Settings\\EndPoint", s.endPoint},       {"Settings\\Centigrade", s.centigrade},
      {"CameraSidebar\\button", s.cameraSidebarButton},
      {"Auto\\seqmode", q.seqMode},             {"Record\\LimitFrame", r.limitFrame},
      {"Record\\LimitTime", r.limitTime},       {"Record\\Subdir", r.recordSubdir},
      {"Autoastro\\AutoastroTimes", r.autoastroTimes}, {"Autoastro\\AutoastroInteval", r.autoastroInterval},
      {"Db\\Decimal", r.dbDecimal},             {"Ruler\\GridStyle", v.gridStyle},
      {"imgMouse\\hv", v.mouseMode},            {"Stitch\\Precision", v.stitchPrecision},
      {"Stitch\\Background", v.stitchBackground}, {"Stitch\\Threshold", v.stitchThreshold},
      {"Stitch\\ScrollMode", v.stitchScrollMode},
      {"Settings\\MaxRecentFiles", o.maxRecentFiles}, {"CountGlobal\\os", n.os}};
  return all.at(key);
}

}  // namespace

TEST(Profile, StartupValuesAreClampedToTheirRanges) {
  // Most rows store a value just outside a range and expect the nearer end, such as FrontEnd 1 to
  // 2 and 5000 to 1024. EndPoint and Centigrade are switches, where -1 and 5 both become 1.
  // seqmode is not simply capped: 0x107 gives 2, but 0x101 gives 0 because mode 1 needs
  // TriggerSeqNew.
  const ClampCase micro[] = {
      {"Settings", "FrontEnd", 1, 2},          {"Settings", "FrontEnd", 5000, 1024},
      {"Settings", "BackEnd", -7, 2},          {"Settings", "imageInterp", 9, 4},
      {"Settings", "UIStyle", 25, 10},         {"Settings", "EndPoint", -1, 1},
      {"Settings", "Centigrade", 5, 1},        {"CameraSidebar", "button", 3, 2},
      {"Auto", "seqmode", 0x101, 0},           {"Auto", "seqmode", 0x107, 2},
      {"Db", "Decimal", 9, 6},                 {"Ruler", "GridStyle", -3, 0},
      {"imgMouse", "hv", 8, 5},                {"Stitch", "Precision", 7, 4},
      {"Settings", "MaxRecentFiles", 40, 16},  {"CountGlobal", "os", 3, 2},
      {"Stitch", "Precision", -2, 0},          {"Stitch", "Background", 3, 2},
      {"Stitch", "Background", -1, 0},         {"Stitch", "Threshold", 9, 4},
      {"Stitch", "Threshold", -4, 0},          {"Stitch", "ScrollMode", 5, 1},
  };
  for (const ClampCase& c : micro) {
    // A new profile for each row keeps entries stored by earlier rows out of the result.
    TempProfile p;
    p->WriteInt(c.section, c.entry, c.stored);
    EXPECT_EQ(ReadClamped(*p, c, false), c.expected) << c.section << "\\" << c.entry << " = " << c.stored;
  }
  // Zero and negative values part ways here. LimitFrame turns 0 into 1 but -5 into 0, while Subdir
  // and AutoastroTimes take -1 to their upper end, 7 and 99999.
  const ClampCase astro[] = {
      {"Record", "LimitFrame", 0, 1},                {"Record", "LimitFrame", -5, 0},
      {"Record", "LimitFrame", 2000000, 1000000},    {"Record", "LimitTime", 99999, 36000},
      {"Record", "Subdir", -1, 7},                   {"Autoastro", "AutoastroTimes", -1, 99999},
      {"Autoastro", "AutoastroTimes", 0, 1},         {"Autoastro", "AutoastroTimes", 100000, 99999},
      {"Autoastro", "AutoastroInteval", 86401, 86400}, {"Autoastro", "AutoastroInteval", 0, 1},
  };
  for (const ClampCase& c : astro) {
    TempProfile p;
    p->WriteInt(c.section, c.entry, c.stored);
    EXPECT_EQ(ReadClamped(*p, c, true), c.expected) << c.section << "\\" << c.entry << " = " << c.stored;
  }
}

TEST(Profile, DefaultsFollowEditionAndVendorFile) {
  TempProfile p;
  const StartupSettings micro = ReadStartupSettings(*p, false, 3, 2);
  EXPECT_EQ(micro.uiStyle, 3);
  EXPECT_EQ(micro.cameraSidebarButton, 2);
  EXPECT_EQ(micro.frontEnd, 4);
  EXPECT_EQ(micro.backEnd, 3);
  // The vendor's style 3 is passed again, but the astronomy edition starts with 4.
  EXPECT_EQ(ReadStartupSettings(*p, true, 3, 0).uiStyle, 4);
  // The sequence mode 1 survives only with the newer trigger behaviour.
  p->WriteInt("Auto", "seqmode", 0x101);
  // The same 0x101 reads as 0 while this switch is unset.
  p->WriteInt("Settings", "TriggerSeqNew", 1);
  EXPECT_EQ(ReadSequenceSettings(*p).seqMode, 1);
  EXPECT_EQ(ReadOtherSettings(*p).target, "NA");
  p->WriteString("Settings", "Target", "");
  EXPECT_EQ(ReadOtherSettings(*p).target, "NA");
}

TEST(Profile, FileNameSettingsAreCheckedAndTitlesCleaned) {
  TempProfile p;
  // Stands in for the list of formats that can be written; the reader asks it about the stored
  // extension.
  auto savable = [](const QString& e) { return e == "jpg" || e == "png" || e == "tif"; };
  p->WriteString("titleext", "ext", "  jpg ");
  p->WriteString("titleext", "title", "a/b:c*d");
  p->WriteString("titleext", "raw", "RAW");
  FileNameSettings s = ReadFileNameSettings(*p, false, savable);
  EXPECT_EQ(s.ext, "jpg");
  // Characters that file names cannot hold are removed, not replaced, so the letters close up.
  EXPECT_EQ(s.title, "abcd");
  EXPECT_EQ(s.raw, "raw");  // title extensions read in lower case
  EXPECT_EQ(s.filenameFormat, 4);
  p->WriteString("titleext", "ext", "xyz");
  p->WriteString("titleext", "raw", "cr2");
  s = ReadFileNameSettings(*p, false, savable);
  // An extension that cannot be saved falls back to tif here and to png in the astronomy edition,
  // from the same stored text.
  EXPECT_EQ(s.ext, "tif");
  EXPECT_EQ(s.raw, "dng");
  EXPECT_EQ(ReadFileNameSettings(*p, true, savable).ext, "png");
  TempProfile q;
  q->WriteString("Record", "Title", "M31: \"core\"/1");
  EXPECT_EQ(ReadRecordSettings(*q, true).title, "M31 core1");
}

TEST(Profile, DisplayMemoryBudgetSteps) {
  const uint64_t mb = 1ull << 20;
  // The budget moves in steps, and a step begins exactly at its limit: 511 MB gives 128 MB, 512 MB
  // already gives 256 MB. Likewise 1536 MB is still on the 512 MB step, and 2048 MB gets 1 GB.
  EXPECT_EQ(DisplayMemoryBudget(1536 * mb), 512ull << 20);
  EXPECT_EQ(DisplayMemoryBudget(2048 * mb), 1ull << 30);
  EXPECT_EQ(DisplayMemoryBudget(511 * mb), 128ull << 20);
  EXPECT_EQ(DisplayMemoryBudget(512 * mb), 256ull << 20);
}
