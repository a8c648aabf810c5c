// Correction data through real files, and the configuration store to EEPROM and files.
#include <fstream>

#include "sdk/pipeline/PipelineObject.h"
#include "tests/sdk/api/ScriptedImplFixture.h"

namespace {

// Runs the export and import of three kinds of correction data through real files, then writes the
// configuration to a simulated EEPROM and to files. The kinds table pairs each kind with its two
// ICam member pointers and its sample size, so one loop body covers all three. Correction data is
// either planted directly in the running pipeline or captured with DfcOnce. The pipeline pointer
// is read only after StartPush has succeeded, and results are judged by return code, file size and
// the pipeline's ready flag.
struct Kind {
  const char* name;
  CalCorrection which;
  HRESULT (ICam::*exportTo)(const char16_t*);
  HRESULT (ICam::*importFrom)(const char16_t*);
  size_t elem;  // bytes per sample in the file (8-bit pipeline, one plane)
};
const Kind kKinds[] = {
    {"dfc", CalCorrection::kDark, &ICam::DfcExport, &ICam::DfcImport, 1},
    {"ffc", CalCorrection::kFlat, &ICam::FfcExport, &ICam::FfcImport, 4},
    {"fpnc", CalCorrection::kPattern, &ICam::FpncExport, &ICam::FpncImport, 4},
};

// Widens each char to one char16_t without decoding UTF-8, so the result is right only for ASCII
// paths such as the ones built here.
std::u16string U16(const std::filesystem::path& p) {
  const std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

// Gives the pipeline correction data of one kind for the whole 64 x 48 frame.
void FillCorrection(Pipeline8& pl, CalCorrection which) {
  auto& cal = pl.stage.cal;
  const size_t n = 64 * 48;
  if (which == CalCorrection::kDark) cal.darkFrame.assign(n, 3);
  else if (which == CalCorrection::kFlat) cal.ffcGain.assign(n, 4096);
  else cal.fpncOffset.assign(n, -2);
  // Samples, geometry and ready flag go in together: the export that was refused before this call
  // succeeds after it.
  cal.table[int(which)] = CalGeometry{64, 48, CalKind::kRaw, 1, 0};
  PlCalKindOf(pl, which).ready = 1;
}

class CorrectionFilesTest : public ScriptedImplTest {};

}  // namespace

TEST_F(CorrectionFilesTest, WithoutAPipelineEveryOperationIsUnexpected) {
  MakeScripted(0, {}, "", false);
  const std::u16string path = U16(dir / "x.bin");
  for (const Kind& k : kKinds) {
    EXPECT_EQ((cam->*k.exportTo)(path.c_str()), E_UNEXPECTED) << k.name;
    // x.bin does not exist, yet the answer is E_UNEXPECTED and not the E_INVALIDARG that a missing
    // file gives once a pipeline runs.
    EXPECT_EQ((cam->*k.importFrom)(path.c_str()), E_UNEXPECTED) << k.name;
  }
}

TEST_F(CorrectionFilesTest, ExportAndImportRoundTripThroughFiles) {
  MakeScripted();
  ASSERT_EQ(StartPush(), S_OK);
  Pipeline8* pl = scripted->pipeline8;
  ASSERT_NE(pl, nullptr);
  for (const Kind& k : kKinds) {
    const std::u16string path = U16(dir / (std::string(k.name) + ".bin"));
    EXPECT_EQ((cam->*k.exportTo)(path.c_str()), E_UNEXPECTED) << k.name << ": no data yet";
    EXPECT_EQ((cam->*k.importFrom)(path.c_str()), E_INVALIDARG) << k.name << ": no file";

    FillCorrection(*pl, k.which);
    ASSERT_EQ((cam->*k.exportTo)(path.c_str()), S_OK) << k.name;
    // The file holds 25 bytes besides the samples: 25 + 3072 * 1 = 3097 for dfc, and 25 + 3072 * 4
    // = 12313 for ffc and fpnc.
    EXPECT_EQ(std::filesystem::file_size(dir / (std::string(k.name) + ".bin")), 25 + 64 * 48 * k.elem) << k.name;
    EXPECT_EQ((cam->*k.importFrom)(path.c_str()), S_FALSE) << k.name << ": already on";

    // Only the flag is cleared. Otherwise the import would stop at S_FALSE again, and nothing
    // would show that it can switch the correction on.
    PlCalKindOf(*pl, k.which).ready = 0;
    EXPECT_EQ((cam->*k.importFrom)(path.c_str()), S_OK) << k.name;
    EXPECT_EQ(PlCalKindOf(*pl, k.which).ready, 1) << k.name;

    // The file no longer matches once the region is smaller.
    scripted->roi_ = RECT{0, 0, 32, 24};
    // The correction is on again here, so E_INVALIDARG instead of S_FALSE shows that the file is
    // checked against the region before the already-on shortcut.
    EXPECT_EQ((cam->*k.importFrom)(path.c_str()), E_INVALIDARG) << k.name;
    // The all-zero rectangle brings back the full frame, which the next kind in the loop needs for
    // its 64 x 48 data.
    scripted->roi_ = RECT{0, 0, 0, 0};
  }
  // Another kind's file is refused by its tag.
  EXPECT_EQ(cam->FfcImport(U16(dir / "dfc.bin").c_str()), E_INVALIDARG);
  EXPECT_EQ(cam->DfcImport(nullptr), E_INVALIDARG);
  EXPECT_EQ(cam->DfcExport(U16(dir / "no" / "such" / "dir.bin").c_str()), E_INVALIDARG);
}

// Data captured at one size and exported after the region changed would pair the old rows
// with the new size in the header: the export is refused and no file is written.
TEST_F(CorrectionFilesTest, CapturedDataIsNotExportedUnderAnotherRegion) {
  MakeScripted();
  ASSERT_EQ(StartPush(), S_OK);
  ASSERT_EQ(cam->DfcOnce(), S_OK);
  const std::filesystem::path full = dir / "full.bin", part = dir / "part.bin";
  // DfcOnce returns before the dark frame is complete, so the export is repeated until the data is
  // there.
  ASSERT_TRUE(Eventually([&] { return cam->DfcExport(U16(full).c_str()) == S_OK; }));
  EXPECT_EQ(std::filesystem::file_size(full), 25u + 64 * 48);
  cam->Stop(0);

  ASSERT_EQ(cam->put_Roi(0, 0, 32, 24), S_OK);
  EXPECT_EQ(cam->DfcExport(U16(part).c_str()), E_INVALIDARG);
  EXPECT_FALSE(std::filesystem::exists(part));
  // Back at the size it was captured at, the same data exports and reads back.
  ASSERT_EQ(cam->put_Roi(0, 0, 0, 0), S_OK);
  EXPECT_EQ(cam->DfcExport(U16(part).c_str()), S_OK);
  // S_FALSE means the file passed its checks and the correction was still on; a wrong size would
  // give E_INVALIDARG.
  EXPECT_EQ(cam->DfcImport(U16(part).c_str()), S_FALSE);
}

TEST_F(CorrectionFilesTest, ConfigurationExportTargets) {
  auto twoSizes = [](DeviceModel& m) {
    m.preview = 2;
    m.res[1] = {32, 24};
  };
  MakeScripted(0, twoSizes, "ae=0");  // no store
  EXPECT_EQ(cam->export_Cfg((dir / "none.ini").string().c_str()), E_NOTIMPL);
  cam->Close();

  MakeScripted(0, twoSizes, "eeprom=256");
  EXPECT_EQ(cam->export_Cfg(nullptr), E_POINTER);
  EXPECT_EQ(cam->export_Cfg(""), E_INVALIDARG);
  // "*" takes its address from eeprom=256 and ignores what follows. Hex text is read up to the
  // first other character, so "0X1F0zz" gives 0x1F0 and a bare "0x" gives 0. Nine digits saturate
  // to 0xFFFFFFFF instead of wrapping to 0x23456789.
  struct Target {
    const char* text;
    uint32_t address;
    bool written;
  } targets[] = {{"*", 256, true},         {"*anything", 256, true}, {"0x", 0, true},
                 {"0x400", 0x400, true},   {"0X1F0zz", 0x1F0, true}, {"0x123456789", 0xFFFFFFFF, false}};
  for (const Target& t : targets) {
    scripted->eepromWrites.clear();
    // Wiping the memory for each target ensures that the image unpacked below was written by this
    // export and not by an earlier one.
    std::fill(scripted->eeprom.begin(), scripted->eeprom.end(), 0xFF);
    const HRESULT hr = cam->export_Cfg(t.text);
    // The write is recorded even for the address outside the memory; there the failure shows in
    // the return code.
    ASSERT_EQ(scripted->eepromWrites, std::vector<unsigned>{t.address}) << t.text;
    if (!t.written) {
      EXPECT_LT(hr, 0) << t.text;
      continue;
    }
    // A successful EEPROM export returns a positive value, unlike the file export below, which
    // returns S_OK.
    EXPECT_GT(hr, 0) << t.text;
    const std::string text =
        UnpackConfigImage(scripted->eeprom.data() + t.address, scripted->eeprom.size() - t.address).value_or("");
    EXPECT_NE(text.find("PreviewSize=0"), std::string::npos) << t.text << ": size settings stored first";
  }

  for (const char* name : {"cfg.json", "cfg.ini", "cfg.txt"}) {
    const auto path = dir / name;
    ASSERT_EQ(cam->export_Cfg(path.string().c_str()), S_OK) << name;
    const std::string text = logtest::ReadAll(path);
    const bool json = std::string(name).ends_with(".json");
    // rfind with position 0 tests for a leading brace: only the .json name selects JSON, and .txt
    // gets the same key=value text as .ini.
    EXPECT_EQ(text.rfind("{", 0) == 0, json) << name << ": " << text;
    EXPECT_NE(text.find(json ? "\"PreviewSize\"" : "PreviewSize=0"), std::string::npos) << name << ": " << text;
  }
  EXPECT_LT(cam->export_Cfg((dir / "no" / "dir.ini").string().c_str()), 0);
}
