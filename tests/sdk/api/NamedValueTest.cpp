// Named values of the camera object: ReadPtr, WritePtr, query_Value, the default frame rates and
// the AD-offset record.
#include <cstring>
#include <string>

#include "tests/sdk/api/BaseImplFixture.h"

namespace {

class NamedValueTest : public BaseImplTest {
 protected:
  // Matches the recorded text exactly. Calls pile up until a test clears them, so a hit may come
  // from any earlier step.
  bool Called(const std::string& call) {
    return std::find(impl->calls.begin(), impl->calls.end(), call) != impl->calls.end();
  }
};

TEST_F(NamedValueTest, ModelRecordsAndNullOutputs) {
  Make();
  model.cls = "SimClass";
  for (int i = 0; i < 9; ++i) model.colormatrix[i] = i * 0.5;
  model.wbgain[0] = 300;
  model.wbgain[2] = 200;
  model.triggertimeout[2] = 77;
  // A null output is refused for each of these names, before any data is copied.
  for (const char* n : {"cls", "stat", "colormatrix", "wbgain", "triggertimeout", "fpgaversion", "productiondate"})
    EXPECT_EQ(cam->ReadPtr(n, nullptr, 0), E_POINTER) << n;
  char cls[64] = {};
  // The length is 0 in these reads and the record is still written in full, so the caller's buffer
  // must be large enough by itself.
  EXPECT_EQ(cam->ReadPtr("cls", cls, 0), S_OK);
  EXPECT_STREQ(cls, "SimClass");
  double m[9] = {};
  EXPECT_EQ(cam->ReadPtr("colormatrix", m, 0), S_OK);
  // Element 8 was set to 8 * 0.5.
  EXPECT_EQ(m[8], 4.0);
  uint32_t g[3] = {};
  EXPECT_EQ(cam->ReadPtr("wbgain", g, 0), S_OK);
  EXPECT_EQ(g[0], 300u);
  EXPECT_EQ(g[2], 200u);
  uint32_t t[3] = {};
  EXPECT_EQ(cam->ReadPtr("triggertimeout", t, 0), S_OK);
  // The first two values were not set above; they are the ones the fixture's model starts with.
  EXPECT_EQ(t[0], 102u);
  EXPECT_EQ(t[1], 4000u);
  EXPECT_EQ(t[2], 77u);
  EXPECT_EQ(cam->ReadPtr(nullptr, t, 0), E_POINTER);
}

TEST_F(NamedValueTest, StatisticsRecord) {
  // A stream of two frames with two lost between them and two empty grabs, ended by a grab
  // error (which ends the grab thread, so the counts stay as they are).
  Make();
  // The third number in a step is the count of sequence numbers skipped before that frame.
  impl->Script({{1, 0}, {0, 0}, {0, 0}, {1, 0, 2}, {-1, 0}});
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  // The error is the script's last step, so once it is counted the other counters are final and
  // can be compared exactly.
  ASSERT_TRUE(Eventually([&] { return impl->FrameStats().grabError.load() == 1; }));
  uint32_t w[16];
  // Filling with 0xFF shows that the unused words are really written as zero and not just left
  // alone.
  std::memset(w, 0xFF, sizeof w);
  EXPECT_EQ(cam->ReadPtr("stat", w, 0), S_OK);
  EXPECT_EQ(w[0], 2u);  // frames
  EXPECT_EQ(w[1], 2u);  // empty grabs
  EXPECT_EQ(w[2], 1u);  // errors
  EXPECT_EQ(w[3], 2u);  // sequence numbers missed
  EXPECT_EQ(w[4], 0u);
  EXPECT_EQ(w[15], 0u);
  cam->Close();

  // Other backends fill a zeroed record themselves.
  Make(FLAG_GIGE_CLASS1);
  // This backend writes word 1 only. Words 0 and 15 must still read 0 although the buffer was
  // refilled with 0xFF, so the record is cleared before the backend is asked.
  impl->namedValue = [](const char*, void* out, unsigned) -> HRESULT {
    static_cast<uint32_t*>(out)[1] = 42;
    return S_OK;
  };
  std::memset(w, 0xFF, sizeof w);
  EXPECT_EQ(cam->ReadPtr("stat", w, 0), S_OK);
  EXPECT_EQ(w[0], 0u);
  EXPECT_EQ(w[1], 42u);
  EXPECT_EQ(w[15], 0u);
}

TEST_F(NamedValueTest, AdOffsetRecord) {
  Make();
  std::vector<uint8_t> v(15);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(0x40 + i);
  // A copy of the whole memory, to prove that a refused write changes nothing in it.
  const std::vector<uint8_t> before = impl->eeprom;
  EXPECT_EQ(cam->WritePtr("adoffset", v.data(), 15), E_INVALIDARG);
  EXPECT_EQ(impl->eeprom, before);
  // 0x10E has the low byte 14, the longest payload accepted. The result is the number of bytes
  // written: 3 for the head, 14 for the data and 3 for the tail.
  EXPECT_EQ(cam->WritePtr("adoffset", v.data(), 0x100 | 14), 20);  // the low byte counts
  std::string rec(impl->eeprom.begin() + 72, impl->eeprom.begin() + 92);
  EXPECT_EQ(rec, "$1A" + std::string(v.begin(), v.begin() + 14) + "#2D");

  struct Case {
    unsigned n;
    HRESULT result;
  };
  // The length asked for must match the stored record. With 13 the tail would have to start at
  // offset 16, where the fourteenth data byte lies, so the read fails; 15 is refused as too long.
  for (const Case& c : {Case{14, S_OK}, Case{13, HRESULT(0x80070017)}, Case{15, E_INVALIDARG}}) {
    uint8_t out[16] = {};
    EXPECT_EQ(cam->ReadPtr("adoffset", out, c.n), c.result) << c.n;
    if (c.result == S_OK) {
      EXPECT_EQ(0, std::memcmp(out, v.data(), c.n));
    }
  }
  // A short record is padded with zeros up to 20 bytes.
  EXPECT_EQ(cam->WritePtr("adoffset", v.data(), 2), 20);
  // 3 + 2 + 3 = 8 bytes of record and 12 zeros, so nothing of the longer record written before
  // survives. The zeros are built with an explicit count because a literal would end at the first
  // one.
  EXPECT_EQ(std::string(impl->eeprom.begin() + 72, impl->eeprom.begin() + 92),
            std::string("$1A@A#2D") + std::string(12, '\0'));
  // "~adoffset": the record, then the backend's apply step for argument 2 (which no backend has).
  EXPECT_EQ(cam->WritePtr("~adoffset", v.data(), 3), S_OK);
  EXPECT_EQ(cam->WritePtr("~adoffset", v.data(), 2), E_NOTIMPL);
  EXPECT_EQ(cam->WritePtr("~adoffset", v.data(), 20), E_INVALIDARG);
  // The record starts at byte 72, beyond the 50 bytes that remain.
  impl->eeprom.resize(50);  // the device refuses the read
  uint8_t out[4];
  EXPECT_EQ(cam->ReadPtr("adoffset", out, 2), E_INVALIDARG);
}

TEST_F(NamedValueTest, BackendNamesAndLists) {
  Make();
  model.defectnum = 2;
  PlBase* pl = impl;
  pl->defectTables[0].index = 1;
  pl->defectTables[0].resolution = 2;
  pl->defectTables[1].index = 3;
  uint16_t reg = 0;
  // Only the low 16 bits of the argument reach the register address, so 0x12345 reads 0x2345. The
  // simulated camera answers with the address XOR 0x5A5A, here 0x791F.
  EXPECT_EQ(cam->ReadPtr("fpga", &reg, 0x12345), S_OK);
  EXPECT_EQ(reg, 0x2345 ^ 0x5A5A);
  // The pair is the register address followed by its value; the argument is not used for either.
  const uint16_t wr[2] = {0x10, 0x20};
  EXPECT_EQ(cam->WritePtr("fpga", wr, 0), S_OK);
  EXPECT_TRUE(Called("WriteReg(16, 32)"));
  EXPECT_EQ(cam->WritePtr("fpga", nullptr, 0), E_POINTER);
  uint8_t buf[64] = {};
  EXPECT_EQ(cam->ReadPtr("defect", buf, 100), S_OK);
  EXPECT_TRUE(Called("ReadDefect(100)"));
  EXPECT_EQ(cam->WritePtr("defect", buf, 50), S_OK);
  EXPECT_TRUE(Called("WriteDefect(50)"));
  uint32_t words[4] = {9, 9, 9, 9};
  EXPECT_EQ(cam->ReadPtr("~defect", words, 0), S_OK);
  // Each table takes one word, with the index in the low half and the resolution in the high half.
  // The model's count of 2 stops the output there, so the third word keeps its 9.
  EXPECT_EQ(words[0], 1u | 2u << 16);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], 9u);

  // Per-resolution format lists.
  EXPECT_EQ(cam->ReadPtr("checkepf", nullptr, 2), S_FALSE);
  EXPECT_EQ(cam->ReadPtr("epf", buf, 0), E_NOTIMPL);
  impl->resPixelFormats = ByteList{{0, 2, 4}, 3};
  // The low byte, 2, is the format looked up.
  EXPECT_EQ(cam->ReadPtr("checkepf", nullptr, 0x102), S_OK);
  EXPECT_EQ(cam->ReadPtr("checkepf", nullptr, 3), S_FALSE);
  std::memset(buf, 0xEE, sizeof buf);
  // Returns the number of entries and writes exactly that many bytes; the 0xEE after them must
  // survive.
  EXPECT_EQ(cam->ReadPtr("epf", buf, 0), 3);
  EXPECT_EQ(buf[2], 4);
  EXPECT_EQ(buf[3], 0xEE);
  EXPECT_EQ(cam->ReadPtr("ispoffset", buf, 0), E_NOTIMPL);
  impl->ispInfo.values[0] = 0x0201;
  impl->ispInfo.count = 4;
  EXPECT_EQ(cam->ReadPtr("ispoffset", buf, 0), 4);
  // 0x0201 comes out low byte first.
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);

  // Everything else goes to the backend.
  impl->calls.clear();
  // The call list was just emptied, so the match below can only come from this read. The error is
  // the backend's own answer, passed on unchanged.
  EXPECT_EQ(cam->ReadPtr("sensorname", buf, 6), E_NOTIMPL);
  EXPECT_TRUE(Called("GetNamedValue(sensorname, 6)"));
  EXPECT_EQ(cam->WritePtr("heartbeattimeout", nullptr, 1), S_OK);
  EXPECT_TRUE(Called("SetNamedValue(heartbeattimeout, 1)"));
  EXPECT_EQ(cam->WritePtr("Framerate", nullptr, 1), S_OK);  // names are exact
  EXPECT_TRUE(Called("SetNamedValue(Framerate, 1)"));
}

TEST_F(NamedValueTest, FrameRateBypass) {
  Make();
  // Any nonzero argument switches the limit off, and the backend gets 1, not 5.
  EXPECT_EQ(cam->WritePtr("framerate", nullptr, 5), S_OK);
  EXPECT_EQ(impl->limitOff, 1);
  EXPECT_EQ(cam->WritePtr("framerate", nullptr, 0), S_OK);
  EXPECT_EQ(impl->limitOff, 0);
}

TEST_F(NamedValueTest, QueryValueTable) {
  Make();
  model.defres = 2;
  model.defpixelformat = 3;
  model.deflownoise = 5;
  model.defhighfullwell = 4;
  model.lowpowertime = 600;
  model.defusm = 300;
  model.deffanspeed = 2;
  model.deftectarget = -100;
  model.defectnum = 7;
  model.maxvoltagebias = 0;
  PlBase* pl = impl;
  pl->hdrK = 11;
  pl->voltageBias = 33;
  impl->features = (1ull << 1) | (1ull << 3);
  struct Case {
    const char* name;
    int value;
  };
  // Values and errors share one int, and -100 is a valid target, so a negative result alone
  // doesn't mean failure. A low-noise default of 5 is reduced to 1, while the full-well default
  // keeps its 4. The bias default is not implemented as long as the model's maximum is 0.
  const Case cases[] = {
      {"triggermix", 1},     {"islooptriggersupport", 0}, {"usm", 1},          {"usecpulut", 0},
      {"nosupportbandwidth", 0}, {"supportbandwidth", 1}, {"issupportgain", 1}, {"supportenisp", 0},
      {"is2630", 0},         {"defres", 2},               {"defpixelformat", 3}, {"deflownoise", 1},
      {"defhighfullwell", 4}, {"lowpowertime", 600},      {"defusm", 300},      {"deffanspeed", 2},
      {"defHdrK", 11},       {"deftectarget", -100},      {"defectnum", 7},     {"isepf", 0},
      {"voltagebiasdef", int(E_NOTIMPL)}, {"DefRes", int(E_INVALIDARG)}, {"", int(E_INVALIDARG)},
  };
  for (const Case& c : cases) EXPECT_EQ(cam->query_Value(c.name), c.value) << c.name;
  model.maxvoltagebias = 50;
  EXPECT_EQ(cam->query_Value("voltagebiasdef"), 33);
  // A configured target overrides the model's. It sits in global settings, so putting the not-set
  // mark back both tests the fallback to -100 and keeps the override from later queries.
  g_cfg.DefTecTarget = -2730;
  EXPECT_EQ(cam->query_Value("deftectarget"), -2730);
  g_cfg.DefTecTarget = kTecTargetNotSet;
  EXPECT_EQ(cam->query_Value("deftectarget"), -100);
  impl->resPixelFormats = ByteList{{1}, 1};
  EXPECT_EQ(cam->query_Value("isepf"), 1);
  // An empty gain range means that gain is not supported.
  model.maxgain = model.mingain;
  EXPECT_EQ(cam->query_Value("issupportgain"), 0);
  // The camera is closed before Make replaces it with one of another class, for which the two
  // bandwidth answers swap.
  cam->Close();
  Make(FLAG_GENICAM);
  EXPECT_EQ(cam->query_Value("nosupportbandwidth"), 1);
  EXPECT_EQ(cam->query_Value("supportbandwidth"), 0);
}

TEST_F(NamedValueTest, DefaultFrameRates) {
  Make();
  // The third field is the frame rate. The table is static because the model keeps a pointer to
  // it.
  static const ResolutionEntry table[2] = {{64, 48, 30, 1, 1}, {32, 24, 0, 2, 1}};
  model.restable = table;
  model.preview = 2;
  EXPECT_EQ(impl->get_ResDefaultFrameRate(0), 30);
  EXPECT_EQ(impl->get_ResDefaultFrameRate(1), 25);  // no rate: 25
  EXPECT_EQ(impl->get_ResDefaultFrameRate(9), 30);  // beyond the table: resolution 0
  EXPECT_EQ(impl->get_DefaultFrameRate(), 30);
  model.restable = nullptr;
  // With no table at all the fallback is the same 25 as for an entry without a rate.
  EXPECT_EQ(impl->get_DefaultFrameRate(), 25);
}

}  // namespace
