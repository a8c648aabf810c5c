// The simulated camera object with scripted answers for the calls that the open-time, focus,
// preset and correction-file operations make of the backend and of the camera object's other
// operations, and a recorder of what they were asked.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/api/Io.h"
#include "sdk/base/Log.h"
#include "sdk/usb/AfEngine.h"
#include "tests/sdk/api/BaseImplFixture.h"
#include "tests/sdk/api/LogTestUtil.h"

struct NamedAnswer {
  HRESULT result = S_OK;
  std::string text;   // copied into the output when both are given
  uint32_t value = 0;  // written when there is no text
};

class ScriptedImpl : public SimImpl {
 public:
  // Built as a factory builds it: the device side is not open yet.
  ScriptedImpl(const DeviceModel* m, CameraConfig* cfg, win::Clock* clock) : SimImpl(m, cfg, clock) {
    openStatus_ = E_UNEXPECTED;
  }

  // The concrete camera builds its pipeline when the device starts.
  HRESULT ApplyResolution(uint8_t resolution, HRESULT) override {
    if (!HasPipeline()) InitPipeLineStep1(resolution);
    ++applies;
    return applyResult;
  }
  HRESULT NewOpen() override {
    ++opens;
    return openResult;
  }
  HRESULT ConfigureLink() override {
    ++links;
    return linkResult;
  }
  HRESULT WriteReg(unsigned address, unsigned short value) override {
    regWrites.emplace_back(address, value);
    return S_OK;
  }
  HRESULT ReadReg(unsigned address, unsigned short* value) override {
    regReads.push_back(address);
    if (value) *value = 0x1234;
    return S_OK;
  }
  HRESULT GetNamedValue(const char* name, void* out, unsigned) override {
    auto it = named.find(name);
    if (it == named.end()) return E_NOTIMPL;
    if (out && !it->second.text.empty()) std::memcpy(out, it->second.text.c_str(), it->second.text.size() + 1);
    else if (out) std::memcpy(out, &it->second.value, sizeof(uint32_t));
    return it->second.result;
  }
  ByteList GetLanes() override { return lanes; }
  IspInfo GetIspInfo() override { return isp; }
  // The camera object's own named values and I/O lines belong to other operations; here
  // they answer from a script and record.
  HRESULT ReadPtr(const char* name, void* out, unsigned) override {
    auto it = ptrTexts.find(name);
    if (it == ptrTexts.end()) return E_NOTIMPL;
    std::memcpy(out, it->second.c_str(), it->second.size() + 1);
    return S_OK;
  }
  HRESULT IoControl(unsigned line, unsigned type, int value, int*) override {
    ioCalls.emplace_back(line, type, value);
    return ioFail && ioFail(line, type) ? E_FAIL : S_OK;
  }
  HRESULT write_EEPROM(unsigned address, const unsigned char* data, unsigned length) override {
    eepromWrites.push_back(address);
    return WriteEEPROM(address, data, length);
  }
  HRESULT read_EEPROM(unsigned address, unsigned char* buffer, unsigned length) override {
    return ReadEEPROM(address, buffer, length);
  }

  HRESULT openResult = S_OK, linkResult = S_OK;
  int opens = 0, links = 0, applies = 0;
  std::vector<std::pair<unsigned, unsigned short>> regWrites;
  std::vector<unsigned> regReads;
  std::map<std::string, NamedAnswer> named;
  std::map<std::string, std::string> ptrTexts;
  ByteList lanes{};
  IspInfo isp{};
  std::vector<std::tuple<unsigned, unsigned, int>> ioCalls;
  std::function<bool(unsigned, unsigned)> ioFail;
  std::vector<unsigned> eepromWrites;
};

struct RecordingIo : CIo {
  HRESULT IoControl(unsigned, unsigned, int, int*) override { return E_NOTIMPL; }
  void SetTriggerSourceQuiet(uint8_t source) override { sources.push_back(source); }
  HRESULT WriteUart(const uint8_t*, unsigned) override { return E_NOTIMPL; }
  HRESULT ReadUart(uint8_t*) override { return E_NOTIMPL; }
  std::vector<int> sources;
};

class ScriptedImplTest : public BaseImplTest {
 protected:
  void SetUp() override {
    BaseImplTest::SetUp();
    LogResetForTest();
  }
  void TearDown() override {
    BaseImplTest::TearDown();
    LogResetForTest();
  }
  // A camera over the simulation, opened as its factory opens it (unless firstOpen is false);
  // tweak adjusts the model, options replace the INI store.
  ScriptedImpl* MakeScripted(uint64_t flags = 0, const std::function<void(DeviceModel&)>& tweak = {},
                             std::string options = "", bool firstOpen = true) {
    model = SimImplModel(flags);
    if (tweak) tweak(model);
    if (options.empty()) options = "ini=" + (dir / "c.ini").string();
    CameraConfig* cfg = Implcfg(&model, std::u16string(options.begin(), options.end()).c_str());
    scripted = new ScriptedImpl(&model, cfg, nullptr);
    impl = scripted;
    cam = impl->cam();
    if (firstOpen) scripted->FirstOpen();
    return scripted;
  }
  // Starts pushing frames to the recorder.
  HRESULT StartPush() {
    return cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0);
  }
  // Sends debug-level log lines to a file; Lines() returns their texts.
  void CaptureLog() {
    logPath = dir / "log.txt";
    const std::string p = logPath.string();
    ASSERT_EQ(Nembra_log_File(std::u16string(p.begin(), p.end()).c_str()), S_OK);
    Nembra_log_Level(2);
  }
  std::vector<std::string> LogLines() {
    std::vector<std::string> out;
    for (const std::string& l : logtest::Lines(logtest::ReadAll(logPath))) out.push_back(logtest::Msg(l));
    return out;
  }
  ScriptedImpl* scripted = nullptr;
  std::filesystem::path logPath;
};
